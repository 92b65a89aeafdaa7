#pragma once
// Per-user application files: the data folder, folder listing, safe reading of
// small text files, atomic replacement of a file, file names derived from
// user-typed names, and number text that ignores the process locale.
// Nothing here is real-time safe; call it from host or editor threads only.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace appfiles {

// Largest file ReadSmallFile accepts by default (bytes).
constexpr std::size_t kDefaultMaxFileBytes = 64 * 1024;

// Longest preset name and category in characters, in every edition's list and save dialog.
constexpr std::size_t kPresetNameMaxChars = 64;

// Per-user data folder ($XDG_DATA_HOME when absolute, else $HOME/.local/share,
// else the password entry's home + /.local/share); empty when none is known. Any thread.
std::string UserDataFolder();

// UserDataFolder() + "/" + maker + "/" + product + "/" + leaf; empty when no data folder. Any thread.
std::string ProductFolder(const std::string& maker, const std::string& product, const std::string& leaf);

// Creates the folder and every missing parent (mode 0755); true when it exists as a directory afterwards. Any thread.
bool MakeFolders(const std::string& folder);

// Names (not paths) of the regular files in folder whose names end in "." + extension,
// sorted bytewise; symbolic links, directories and devices are left out. Any thread.
std::vector<std::string> ListFiles(const std::string& folder, const std::string& extension);

// Reads a whole regular file of at most maxBytes without following a symbolic link
// and without blocking on a FIFO or device; false (out untouched) otherwise. Any thread.
bool ReadSmallFile(const std::string& path, std::string& out, std::size_t maxBytes = kDefaultMaxFileBytes);

// True when something (file, link, directory...) exists at path, without following links. Any thread.
bool PathExists(const std::string& path);

// Ending of the temporary files WriteFileAtomic creates (path + "." + six letters or digits + this).
constexpr const char* kTempSuffix = ".tmp";

// Writes contents to a new temporary file of a unique name next to path (created exclusively,
// never through an existing file or link), flushes it to disk and renames it over path; on any
// failure the temporary file is removed, path is left as it was and the result is false. Any thread.
bool WriteFileAtomic(const std::string& path, const std::string& contents);

// Removes a file (never a directory); true when it was removed. Any thread.
bool RemoveFile(const std::string& path);

// text without its control bytes (below 32, and 127). Any thread.
std::string StripControlChars(const std::string& text);

// Length of text's longest prefix of at most maxBytes bytes that does not split a UTF-8
// character (the cut falls before a byte that is not a continuation byte). Any thread.
std::size_t Utf8CutBytes(const std::string& text, std::size_t maxBytes);

// A name from outside (a state chunk, a preset file) as it may be kept, shown, saved or sent on:
// valid UTF-8 (each ill-formed sequence becomes one U+FFFD, as the editors draw it), without
// control characters (below 32, and 127), cut after maxChars characters and to at most maxBytes
// bytes without splitting a character. Its cost follows what is kept, not the input's length,
// except for dropped control bytes. Any thread.
std::string CleanName(const char* text, std::size_t size, std::size_t maxChars,
                      std::size_t maxBytes = static_cast<std::size_t>(-1));
std::string CleanName(const std::string& text, std::size_t maxChars,
                      std::size_t maxBytes = static_cast<std::size_t>(-1));

// File name (without extension) for a user-typed name: control bytes removed, cut to
// maxBytes without splitting a character, and each of  " * / : < > ? \ |  replaced by '_', so it can never name
// another folder; empty when nothing is left. Any thread.
std::string FileNameFromName(const std::string& name, std::size_t maxBytes = 64);

// Number text with up to 6 significant digits, in the form of printf's %g, whatever
// the process locale. Any thread.
std::string FormatNumber(double value);

// Result of reading the number at the start of a text.
enum class NumberScan { kNone, kFinite, kNonFinite };

// Reads a decimal number after optional leading blanks, ignoring any text after it,
// with '.' as decimal point whatever the process locale; value is set only for kFinite. Any thread.
NumberScan ReadLeadingNumber(const std::string& text, double& value);

// Splits text into lines at '\n', dropping one '\r' before each line end. Any thread.
std::vector<std::string> SplitLines(const std::string& text);

// Reads a "key=value" text (the preset files of every edition): calls visit(key, value) for each
// line in order, with lines split as by SplitLines; empty lines, lines starting with '#' and lines
// without '=' are skipped, and the key ends at the first '='. Any thread.
void ForEachKeyValue(std::string_view text, const std::function<void(std::string_view key, std::string_view value)>& visit);

// Largest number ChooseFilePath puts after a file name ("name-2" .. "name-99").
constexpr int kMaxFileNameSuffix = 99;

// Where an item named by fileName is written in folder, with one rule for every edition: the
// first of `known` (files already read for this item) inside folder that holds(path) still
// says is this item's, so an item keeps its file whatever its name; else folder/fileName.ext,
// or the first of folder/fileName-2.ext .. fileName-99.ext that is free or holds(path) - a file
// that holds anything else is never replaced. Empty when every candidate is taken. Any thread.
std::string ChooseFilePath(const std::string& folder, const std::string& fileName, const std::string& extension,
                           const std::vector<std::string>& known, const std::function<bool(const std::string&)>& holds);

// What FindStoredPreset returns when the state names nothing usable: the current preset stays.
constexpr int kKeepCurrentPreset = -2;

// Which of `count` presets a restored state names, with one rule for every edition: a non-empty
// `name` is the preset at `index` when that one is so named, else the first so named among the
// presets of index's kind (isFactory(index)); without a name, `index` when it is a factory preset
// or matches(index) says the settings are its own. -1 when none is current (the name is no longer
// listed, a user index now names another preset's settings, or index is -1 without a name: the
// state was saved while none was current); kKeepCurrentPreset when there is no name and index is
// otherwise outside the list. Any thread.
int FindStoredPreset(int index, const std::string& name, int count, const std::function<bool(int)>& isFactory,
                     const std::function<const std::string&(int)>& nameAt, const std::function<bool(int)>& matches);

} // namespace appfiles
