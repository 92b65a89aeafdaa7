/*
 * Holds the text-entry logic behind the editors' popups without a screen: number formatting and
 * parsing, UTF-8-aware cutting and fitting of text to a width, and a TextLine that keeps a
 * character-indexed caret over UTF-8 bytes. NumericEntry, SaveDialog and RenameBox each wrap a
 * TextLine and filter typed characters before Insert, while DeleteConfirm has no line. All four
 * route keys through lineKey, which maps Escape to cancel, Enter to confirm and hands other keys
 * to the line. Open sets each popup up and Close resets it.
 */
#include "editorkit/TextFields.h"

#include "framework/TvUtf8.h"
#include "platform/TvWindow.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

namespace tvkit {

namespace {

// Byte offset of character n in text (text.size() when n is at or past the end).
std::size_t byteOfChar(const std::string& text, int n)
{
    return tvui::utf8CharOffset(text.data(), text.size(), static_cast<std::size_t>(std::max(n, 0)));
}

// What a key does to a text piece: Escape cancels, Enter confirms, any other key is used up after
// `line` took its editing keys (Home and End only when withHomeEnd).
FieldKey lineKey(TextLine* line, std::uint32_t key, bool withHomeEnd)
{
    if (key == tvui::KeyEscape)
        return FieldKey::kCancel;
    if (key == tvui::KeyEnter)
        return FieldKey::kConfirm;
    // With withHomeEnd false, Home and End are used up without moving the caret, as NumericEntry
    // asks.
    if (line && (withHomeEnd || (key != tvui::KeyHome && key != tvui::KeyEnd)))
        line->EditKey(key);
    return FieldKey::kUsed;
}

// A typed character that may go into a name: one well-formed character, no control character.
bool printable(const char* utf8)
{
    const long cp = DecodeOneChar(utf8);
    // Rejects C0 controls, DEL and C1 controls (0x80 to 0x9F); the -1 of an ill-formed character
    // also fails cp >= 32.
    return cp >= 32 && cp != 127 && !(cp >= 0x80 && cp < 0xA0);
}

} // namespace

std::string FormatDecimal(double value, int decimals)
{
    char buf[64];
    // decimals is clamped to 0..6; e.g. 1.5 with 2 decimals gives 1.50.
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, std::clamp(decimals, 0, 6));
    // A value whose fixed form overflows the 64-byte buffer, such as 1e300, gives an empty string.
    if (r.ec != std::errc())
        return std::string();
    return std::string(buf, r.ptr);
}

std::optional<double> ParseDecimal(const std::string& text)
{
    // Scans an optional minus, digits, then one point and more digits; a lone - or . has no digits
    // and fails, and anything after the number is ignored, so 12abc gives 12.
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-')
        ++i;
    std::size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        ++i;
        ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return std::nullopt;
    double value = 0.0;
    const auto r = std::from_chars(text.data(), text.data() + i, value, std::chars_format::fixed);
    if (r.ec != std::errc())
        return std::nullopt;
    return value;
}

std::string CutAtCharBoundary(const std::string& text, std::size_t maxBytes)
{
    std::string out = text;
    tvui::utf8Truncate(out, maxBytes);
    return out;
}

float TextScrollOffset(const std::string& text, std::size_t caretByte, float fieldWidth, const MeasureText& measure)
{
    const float caretX = measure(text.data(), std::min(caretByte, text.size()));
    return std::max(0.0f, caretX - std::max(fieldWidth, 0.0f));
}

std::string FitText(const std::string& text, float width, const MeasureText& measure)
{
    // Text that fits is returned whole, without an ellipsis.
    if (measure(text.data(), text.size()) <= width)
        return text;
    // Character starts, then the longest start that fits with the ellipsis after it (widths grow
    // with the length: a binary search over the starts).
    std::vector<std::size_t> ends;
    // ends holds the byte just after each character, found by skipping UTF-8 continuation bytes.
    for (std::size_t i = 1; i <= text.size(); ++i)
        if (i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            ends.push_back(i);
    auto cut = [&](std::size_t n) {
        std::size_t end = n == 0 ? 0 : ends[n - 1];
        // Trailing spaces are dropped so no space sits before the ellipsis.
        while (end > 0 && text[end - 1] == ' ')
            --end;
        return text.substr(0, end) + kEllipsis;
    };
    // Example: 10 characters start with lo 0, hi 10; each probe halves the range until lo is the
    // most characters that fit with the ellipsis.
    std::size_t lo = 0, hi = ends.size();  // cut(lo) fits (or lo is 0), cut(hi) does not
    while (hi - lo > 1) {
        const std::size_t mid = (lo + hi) / 2;
        const std::string s = cut(mid);
        (measure(s.data(), s.size()) <= width ? lo : hi) = mid;
    }
    const std::string s = cut(lo);
    // cut(0) is the bare ellipsis; when even that is too wide, nothing is shown.
    return measure(s.data(), s.size()) <= width ? s : std::string();
}

std::string ShownPresetName(const std::string& name, bool modified, float width, const MeasureText& measure)
{
    if (!modified)
        return FitText(name, width, measure);
    const char* mark = "* ";
    // The name gets the width left after the mark, which is prefixed whatever the width.
    return mark + FitText(name, width - measure(mark, 2), measure);
}

float MenuTextWidth(float textX, float rowRight, bool checked, float checkLeft)
{
    // Checked rows end text 3 units before checkLeft, others 4 units before rowRight; e.g. textX
    // 10, rowRight 100 gives 86.
    return std::max(0.0f, (checked ? checkLeft - 3 : rowRight - 4) - textX);
}

long DecodeOneChar(const char* utf8)
{
    if (utf8 == nullptr)
        return -1;
    const std::size_t n = std::strlen(utf8);
    // Empty, longer than 4 bytes or ill-formed UTF-8 cannot be one character.
    if (n == 0 || n > 4 || !tvui::isValidUtf8(utf8, n))
        return -1;
    const auto* s = reinterpret_cast<const unsigned char*>(utf8);
    // len from the lead byte must equal the whole length, so two characters such as ab give -1.
    const std::size_t len = s[0] < 0x80 ? 1 : s[0] < 0xE0 ? 2 : s[0] < 0xF0 ? 3 : 4;
    if (len != n)
        return -1;
    if (len == 1)
        return s[0];
    // 0x7F >> len keeps the lead byte's payload: for a 3-byte lead, 0x0F, its low four bits.
    long cp = s[0] & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i)
        cp = (cp << 6) | (s[i] & 0x3F);
    return cp;
}

// ---- TextLine ----

void TextLine::Set(const std::string& value)
{
    tvui::repairUtf8(value.data(), value.size(), text);
    // The caret lands after the last character of the repaired text.
    caret = Length();
}

bool TextLine::Insert(const char* utf8, std::size_t maxChars, std::size_t maxBytes)
{
    if (DecodeOneChar(utf8) < 0)
        return false;
    const std::size_t add = std::strlen(utf8);
    // Limits apply to the text after the insert; a refused character leaves text and caret as they
    // were and returns false.
    if (static_cast<std::size_t>(Length()) + 1 > maxChars || text.size() + add > maxBytes)
        return false;
    text.insert(CaretByte(), utf8, add);
    ++caret;
    return true;
}

bool TextLine::EditKey(std::uint32_t key)
{
    switch (key) {
    case tvui::KeyBackspace:
        if (caret > 0) {
            // Erases the whole UTF-8 sequence before the caret, not a single byte.
            const std::size_t from = byteOfChar(text, caret - 1);
            text.erase(from, CaretByte() - from);
            --caret;
        }
        return true;
    case tvui::KeyDelete:
        if (caret < Length()) {
            const std::size_t from = CaretByte();
            text.erase(from, byteOfChar(text, caret + 1) - from);
        }
        return true;
    case tvui::KeyLeft: caret = std::max(caret - 1, 0); return true;
    case tvui::KeyRight: caret = std::min(caret + 1, Length()); return true;
    case tvui::KeyHome: caret = 0; return true;
    case tvui::KeyEnd: caret = Length(); return true;
    default: return false;
    }
}

std::size_t TextLine::CaretByte() const
{
    return byteOfChar(text, caret);
}

int TextLine::Length() const
{
    return static_cast<int>(tvui::utf8CharCount(text.data(), text.size()));
}

// ---- NumericEntry ----

void NumericEntry::Open(int parameter, int controlId, double value, int decimals, float px, float py)
{
    open = true;
    param = parameter;
    id = controlId;
    x = px;
    y = py;
    line.Set(FormatDecimal(value, decimals));
}

void NumericEntry::Close()
{
    open = false;
    param = -1;
    id = -1;
    line.Set(std::string());
}

void NumericEntry::Type(const char* utf8)
{
    const long cp = DecodeOneChar(utf8);
    const std::string& t = line.Text();
    // Stops at kMaxChars bytes; only digits, one leading minus and one point pass, all other
    // characters are ignored.
    if (t.size() >= kMaxChars)
        return;
    if (cp >= '0' && cp <= '9') {
        line.Insert(utf8, kMaxChars, kMaxChars);
    } else if (cp == '-') {
        // A minus goes only at the start and only once.
        if (line.Caret() == 0 && (t.empty() || t[0] != '-'))
            line.Insert(utf8, kMaxChars, kMaxChars);
    } else if (cp == '.') {
        if (t.find('.') == std::string::npos)
            line.Insert(utf8, kMaxChars, kMaxChars);
    }
}

FieldKey NumericEntry::Key(std::uint32_t key)
{
    return lineKey(&line, key, false);
}

// ---- SaveDialog ----

std::string ProposedSaveName(const std::string& currentName, bool currentIsFactory,
                             const std::vector<std::string>& userNames, std::size_t maxChars, std::size_t maxBytes)
{
    // The preset lists' own name rule, so that a user preset's listed name is proposed as it is.
    if (!currentIsFactory)
        return appfiles::CleanName(currentName, maxChars, maxBytes);
    // Each mark ends its proposal and no mark ends another, so the proposals differ whatever their
    // names are cut to: among userNames.size() + 1 of them at least one is free.
    for (std::size_t k = 1; k <= userNames.size() + 1; ++k) {
        // Example: if cleaning leaves Pad and Pad (Copy) is taken, k 2 proposes Pad (Copy 2).
        const std::string mark = k == 1 ? std::string(" (Copy)") : " (Copy " + std::to_string(k) + ")";
        // Limits smaller than the mark itself leave no proposal.
        if (maxChars < mark.size() || maxBytes < mark.size())
            return std::string();
        // The base is cut so the name plus mark keeps within both limits.
        const std::string proposal = appfiles::CleanName(currentName, maxChars - mark.size(), maxBytes - mark.size()) + mark;
        if (std::find(userNames.begin(), userNames.end(), proposal) == userNames.end())
            return proposal;
    }
    return std::string();
}

void SaveDialog::Open(const std::string& currentName, bool currentIsFactory, const std::vector<std::string>& userNames)
{
    open = true;
    hover = -1;
    message.clear();
    name.Set(ProposedSaveName(currentName, currentIsFactory, userNames, kProposalMaxChars, kProposalMaxBytes));
}

void SaveDialog::Close()
{
    open = false;
    hover = -1;
    message.clear();
    name.Set(std::string());
}

void SaveDialog::Type(const char* utf8)
{
    // The message clears only when a character was actually inserted.
    if (printable(utf8) && name.Insert(utf8, maxChars, maxBytes))
        message.clear();
}

FieldKey SaveDialog::Key(std::uint32_t key)
{
    return lineKey(&name, key, homeEnd);
}

// ---- DeleteConfirm ----

void DeleteConfirm::Open(int index, const std::string& label)
{
    open = true;
    presetIndex = index;
    presetName = label;
    hover = -1;
    message.clear();
}

void DeleteConfirm::Close()
{
    open = false;
    presetIndex = -1;
    presetName.clear();
    hover = -1;
    message.clear();
}

FieldKey DeleteConfirm::Key(std::uint32_t key)
{
    // With no line Escape and Enter still cancel and confirm; other keys are used up doing
    // nothing.
    return lineKey(nullptr, key, false);
}

// ---- RenameBox ----

void RenameBox::Open(const std::string& currentName)
{
    open = true;
    // Cut at a character boundary so no half character is left.
    line.Set(CutAtCharBoundary(currentName, kMaxBytes));
}

void RenameBox::Close()
{
    open = false;
    line.Set(std::string());
}

void RenameBox::Type(const char* utf8)
{
    if (printable(utf8))
        line.Insert(utf8, kMaxChars, kMaxBytes);
}

FieldKey RenameBox::Key(std::uint32_t key)
{
    return lineKey(&line, key, true);
}

} // namespace tvkit
