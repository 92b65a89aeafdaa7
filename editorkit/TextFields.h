#pragma once
// The editors' small text pieces as plain models without a screen: the numeric entry box, a
// one-line UTF-8 text with a caret counted in characters, the "Save Preset" dialog, the delete
// confirmation and the instance rename box. An editor routes keys and typed text here and acts
// on what they return. Everything runs on the editor thread.
#include "framework/AppFiles.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tvkit {

// Short texts a dialog shows when its action failed (it stays open with the typed name).
constexpr const char* kSaveFailedText = "Could not save the preset";
constexpr const char* kDeleteFailedText = "Could not delete the preset";

// What a key did to an open text piece.
enum class FieldKey {
    kUsed,     // edited the text, moved the caret or did nothing; the piece stays open
    kCancel,   // Escape: close without a change
    kConfirm,  // Enter: the editor acts (send, save, delete, rename)
};

// Locale-free decimal text of value with `decimals` digits after the point ("%.*f" in the C locale). Any thread.
std::string FormatDecimal(double value, int decimals);
// Value of entry text: an optional minus, digits and an optional point with digits, read from the
// start (trailing junk ignored), whatever the process locale. Empty when no digit was converted
// ("", "-", ".", "-.", "--5", "abc"). Any thread.
std::optional<double> ParseDecimal(const std::string& text);

// Cuts text to at most maxBytes bytes without splitting a UTF-8 character. Any thread.
std::string CutAtCharBoundary(const std::string& text, std::size_t maxBytes);

// One line of UTF-8 text with a caret between characters.
class TextLine {
public:
    // Replaces the text (ill-formed UTF-8 repaired) and puts the caret at its end. Editor thread.
    void Set(const std::string& text);
    // Inserts one character's UTF-8 at the caret when the result keeps within maxChars characters
    // and maxBytes bytes; true when inserted. Editor thread.
    bool Insert(const char* utf8, std::size_t maxChars, std::size_t maxBytes);
    // Handles Backspace, Delete, Left, Right, Home and End (whole characters); true when the key is one of them. Editor thread.
    bool EditKey(std::uint32_t key);

    // The text. Editor thread.
    const std::string& Text() const { return text; }
    // Caret position in characters. Editor thread.
    int Caret() const { return caret; }
    // Byte offset of the caret in Text(). Editor thread.
    std::size_t CaretByte() const;
    // Number of characters. Editor thread.
    int Length() const;

private:
    std::string text;
    int caret = 0;
};

// Width in canvas units of the first `bytes` bytes of text, as the drawing's loaded font measures it.
using MeasureText = std::function<float(const char* text, std::size_t bytes)>;
// How far a field scrolls its text left so that the caret at caretByte stays visible in a field
// whose text area is fieldWidth wide: 0 while the caret fits, else the caret sits at the right
// edge. The drawing draws the text and the caret that much to the left, clipped to the field. Editor thread.
float TextScrollOffset(const std::string& text, std::size_t caretByte, float fieldWidth, const MeasureText& measure);

// The ellipsis that ends a name cut to fit its place.
constexpr const char* kEllipsis = "\xE2\x80\xA6";
// text when it is at most width wide, else its longest start (whole characters, trailing spaces
// dropped) followed by "\u2026" that is; "\u2026" alone, or nothing, when even that is too wide.
// measure gives widths in the font the text is drawn with. Editor thread.
std::string FitText(const std::string& text, float width, const MeasureText& measure);
// A preset name as a top bar shows it: "* " before the name while it is modified, the name cut by
// FitText so that the whole is at most width wide; the mark is never cut away. Editor thread.
std::string ShownPresetName(const std::string& name, bool modified, float width, const MeasureText& measure);

// Width a menu row's text has from textX: it ends 3 units short of the check mark (left edge
// checkLeft) on the checked row, else 4 units inside the row's right edge rowRight. Any thread.
float MenuTextWidth(float textX, float rowRight, bool checked, float checkLeft);

// The code point of one character's UTF-8, or -1 when utf8 is not exactly one well-formed character. Any thread.
long DecodeOneChar(const char* utf8);

// The numeric entry box: typed digits for one parameter.
class NumericEntry {
public:
    static constexpr std::size_t kMaxChars = 12;

    // Opens on param (control id) with value printed with `decimals` digits, drawn at (x, y). Editor thread.
    void Open(int param, int id, double value, int decimals, float x, float y);
    // Closes and drops the text. Editor thread.
    void Close();
    // Takes one typed character: digits; a minus sign only at the start; one point. Editor thread.
    void Type(const char* utf8);
    // Handles a key press. Editor thread.
    FieldKey Key(std::uint32_t key);
    // The value to send on Enter, when the text converts (clamped by the caller). Editor thread.
    std::optional<double> Value() const { return ParseDecimal(line.Text()); }

    bool open = false;
    int param = -1;
    int id = -1;
    float x = 0.0f;
    float y = 0.0f;
    TextLine line;
};

// The name a save dialog proposes for the current preset, kept as the preset lists keep names
// (appfiles::CleanName: ill-formed UTF-8 repaired, control characters below 32 and 127 dropped, C1
// characters kept): a user preset's own name (saving it again updates that preset); else the name
// with " (Copy)" after it or, when a user preset in userNames is already named so, the first of
// " (Copy 2)", " (Copy 3)", ... that names none, so that the proposal never replaces a preset the
// user did not name. The name is cut at a character boundary so that the whole keeps within
// maxChars characters and maxBytes bytes; the copy mark is never cut. Any thread.
std::string ProposedSaveName(const std::string& currentName, bool currentIsFactory,
                             const std::vector<std::string>& userNames, std::size_t maxChars, std::size_t maxBytes);

// The "Save Preset" dialog's name and outcome. Each edition gives the limits of what typing inserts;
// the proposal the dialog opens with keeps within the preset names' own limits instead.
class SaveDialog {
public:
    // Limits of a proposed name: the longest preset name the lists hold, whole.
    static constexpr std::size_t kProposalMaxChars = appfiles::kPresetNameMaxChars;
    static constexpr std::size_t kProposalMaxBytes = 4 * kProposalMaxChars;

    // A closed dialog where typing inserts a character only while the name keeps within maxChars
    // characters and maxBytes bytes; Home and End move its caret when homeEnd is set (else they
    // are used up). Editor thread.
    SaveDialog(std::size_t maxChars, std::size_t maxBytes, bool homeEnd = false)
        : maxChars(maxChars), maxBytes(maxBytes), homeEnd(homeEnd)
    {
    }

    // Opens with the name ProposedSaveName gives for the current preset within the proposal
    // limits (a long name is kept whole even where typing stops earlier); userNames are the user
    // presets' names. Editor thread.
    void Open(const std::string& currentName, bool currentIsFactory, const std::vector<std::string>& userNames = {});
    // Closes and drops name and message. Editor thread.
    void Close();
    // Takes one typed character (no control characters; the name keeps within its limits). Editor thread.
    void Type(const char* utf8);
    // Handles a key press. Editor thread.
    FieldKey Key(std::uint32_t key);

    const std::size_t maxChars;
    const std::size_t maxBytes;
    const bool homeEnd;
    bool open = false;
    int hover = -1;       // 0 Save, 1 Cancel, -1 none
    std::string message;  // short failure text shown in the dialog, empty when none
    TextLine name;
};

// The delete confirmation of a user preset.
class DeleteConfirm {
public:
    // Opens for the preset at index named name. Editor thread.
    void Open(int index, const std::string& name);
    // Closes. Editor thread.
    void Close();
    // Handles a key press (Escape cancels, Enter confirms, others are used up). Editor thread.
    FieldKey Key(std::uint32_t key);

    bool open = false;
    int presetIndex = -1;
    std::string presetName;
    int hover = -1;  // 0 Delete, 1 Cancel, -1 none
    std::string message;
};

// The instance rename box: typed text (capitals, symbols and any language), at most 60 characters
// and 63 bytes, which the bus's name field holds.
class RenameBox {
public:
    static constexpr std::size_t kMaxChars = 60;
    static constexpr std::size_t kMaxBytes = 63;

    // Opens with the instance's current name (cut to the limit). Editor thread.
    void Open(const std::string& currentName);
    // Closes. Editor thread.
    void Close();
    // Takes one typed character (no control characters). Editor thread.
    void Type(const char* utf8);
    // Handles a key press. Editor thread.
    FieldKey Key(std::uint32_t key);
    // The name to store: the text cut at a character boundary within 63 bytes. Editor thread.
    std::string Name() const { return CutAtCharBoundary(line.Text(), kMaxBytes); }

    bool open = false;
    TextLine line;
};

} // namespace tvkit
