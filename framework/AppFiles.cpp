/*
 * Implements the per-user file helpers on POSIX calls: finding the data folder from XDG_DATA_HOME,
 * HOME or the password entry, listing and bounded reading of regular files without following
 * links, and atomic saves through an exclusively created temporary file. It also cleans names of
 * UTF-8 text and file names, formats and reads numbers without the process locale, and splits
 * lines and key=value text. The rules that pick a preset's file and index live here too. The only
 * shared state is a cached C locale and the temporary-name counter.
 */
#include "framework/AppFiles.h"

#include "framework/TvUtf8.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <memory>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace appfiles {

namespace {

// Returns empty for an empty or relative home, so the caller falls back to the next source.
// Trailing slashes are trimmed: "/home/u//" gives "/home/u/.local/share", and a home of "/" gives
// "/.local/share" rather than "//.local/share".
std::string dataFolderFromHome(const std::string& home)
{
    if (home.empty() || home[0] != '/')
        return {};
    std::string folder = home;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (folder == "/")
        folder.clear();
    return folder + "/.local/share";
}

std::string passwdHome()
{
    // Looks up the home of the real user id. When sysconf gives no size hint, a 16384-byte buffer
    // is used; a failed lookup or a missing entry gives an empty string.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384u);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr)
        return {};
    return found->pw_dir;
}

locale_t cLocale()
{
    // Built once on the first call and kept for the process. It is (locale_t)0 when newlocale
    // fails, which ReadLeadingNumber treats as no number.
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

// Closes a descriptor when it goes out of scope (also when an allocation throws).
struct FdCloser {
    int fd;
    ~FdCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

bool writeAll(int fd, const char* data, std::size_t size)
{
    // Retries after EINTR and after short writes, moving past what was written; any other write
    // error gives false.
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::string UserDataFolder()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored. An absolute one is returned with its trailing slashes
    // trimmed, keeping a lone "/".
    if (xdg != nullptr && xdg[0] == '/') {
        std::string folder = xdg;
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        return folder;
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr) {
        std::string folder = dataFolderFromHome(home);
        if (!folder.empty())
            return folder;
    }
    // Reached when HOME is unset, not absolute or empty.
    return dataFolderFromHome(passwdHome());
}

std::string ProductFolder(const std::string& maker, const std::string& product, const std::string& leaf)
{
    std::string base = UserDataFolder();
    if (base.empty())
        return {};
    // base is "/" only when XDG_DATA_HOME is "/"; in that case no second slash is added.
    if (base != "/")
        base += '/';
    return base + maker + "/" + product + "/" + leaf;
}

bool MakeFolders(const std::string& folder)
{
    if (folder.empty())
        return false;
    // The search starts at index 1, so the leading '/' of an absolute path gives no empty prefix.
    // Each prefix, such as /a and then /a/b, is created in turn, and one that already exists
    // (EEXIST) is accepted.
    for (std::size_t pos = folder.find('/', 1); pos != std::string::npos; pos = folder.find('/', pos + 1)) {
        std::string part = folder.substr(0, pos);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    // An existing non-directory also gives EEXIST, so the stat check afterwards is what refuses
    // it.
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> ListFiles(const std::string& folder, const std::string& extension)
{
    std::vector<std::string> names;
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir)
        return names;
    const std::string suffix = "." + extension;
    const int dfd = ::dirfd(dir.get());
    while (struct dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        // A name must be longer than the suffix, so a file named just ".ext" is skipped.
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        struct stat st;
        // fstatat relative to the open directory with AT_SYMLINK_NOFOLLOW classifies the entry
        // itself, so links to regular files are left out.
        if (::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        names.push_back(name);
    }
    dir.reset();
    std::sort(names.begin(), names.end()); // std::string compares bytewise
    return names;
}

bool ReadSmallFile(const std::string& path, std::string& out, std::size_t maxBytes)
{
    // O_NOFOLLOW makes open fail on a symbolic link, and O_NONBLOCK keeps it from waiting on a
    // FIFO. FdCloser closes the descriptor on every return path.
    const FdCloser file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    const int fd = file.fd;
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
              static_cast<unsigned long long>(st.st_size) <= maxBytes;
    std::string text;
    if (ok) {
        // Read one byte past the cap so a file that grew since fstat is refused too.
        text.resize(maxBytes + 1);
        std::size_t used = 0;
        // Reads until end of file or until the maxBytes + 1 buffer is full. With maxBytes 10 and a
        // file that has grown to 12 bytes, 11 bytes are read and the file is refused.
        while (used < text.size()) {
            ssize_t n = ::read(fd, &text[used], text.size() - used);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                ok = false;
                break;
            }
            if (n == 0)
                break;
            used += static_cast<std::size_t>(n);
        }
        if (used > maxBytes)
            ok = false;
        text.resize(used);
    }
    // out is replaced only on success, so a failed read leaves it untouched.
    if (ok)
        out.swap(text);
    return ok;
}

bool PathExists(const std::string& path)
{
    struct stat st;
    // lstat reports a dangling symbolic link as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

namespace {

// Six letters or digits that make a temporary name unique with high probability; every call
// differs even when the system's random source is unavailable.
std::string tempTag()
{
    // 62 symbols; each of the six letters uses up one base-62 digit of bits.
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t bits = 0;
    // Falls back to a mix of the monotonic clock and the process id when getrandom returns fewer
    // than 8 bytes. With GRND_NONBLOCK it does not wait for entropy.
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        struct timespec ts {};
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        bits = static_cast<std::uint64_t>(ts.tv_nsec) ^ (static_cast<std::uint64_t>(ts.tv_sec) << 30) ^
               (static_cast<std::uint64_t>(::getpid()) << 40);
    }
    // The shared counter adds a different multiple of a fixed step on each call, so two calls that
    // obtain the same bits still get different sums.
    bits += counter.fetch_add(0x9E3779B97F4A7C15ull, std::memory_order_relaxed);
    std::string tag;
    for (int i = 0; i < 6; ++i) {
        tag += kDigits[bits % (sizeof kDigits - 1)];
        bits /= sizeof kDigits - 1;
    }
    return tag;
}

} // namespace

bool WriteFileAtomic(const std::string& path, const std::string& contents)
{
    if (path.empty())
        return false;
    // The temporary file is always one this call creates: a name nobody else uses, created
    // exclusively (never an existing file, hard link or symbolic link), so a stale temporary
    // file can neither receive the text nor block the save.
    std::string tmp;
    int fd = -1;
    // Up to 64 names are tried. A name that exists (EEXIST) or an interrupted open leads to
    // another try with a new tag, and any other error ends the save at once.
    for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
        tmp = path + "." + tempTag() + kTempSuffix;
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST && errno != EINTR)
            return false;
    }
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ok = ok && writeAll(fd, contents.data(), contents.size());
    // fsync comes before the rename so that the renamed file holds the whole contents on disk. An
    // error from close also counts as failure.
    ok = ok && ::fsync(fd) == 0;
    if (::close(fd) != 0)
        ok = false;
    // The temporary file sits in path's folder, so rename replaces path in one step: readers see
    // either the old file or the whole new one.
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0)
        ok = false;
    // Also reached when the rename fails, so no temporary file is left behind.
    if (!ok)
        ::unlink(tmp.c_str());
    return ok;
}

bool RemoveFile(const std::string& path)
{
    // unlink refuses directories, and an empty path is refused before the call.
    return !path.empty() && ::unlink(path.c_str()) == 0;
}

std::string StripControlChars(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Bytes of 128 and above are kept, so multi-byte UTF-8 characters pass through unchanged.
        if (u >= 32 && u != 127)
            out += c;
    }
    return out;
}

namespace {

bool continuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

std::size_t Utf8CutBytes(const std::string& text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text.size();
    // n starts at the first byte past the allowed prefix and moves back over continuation bytes to
    // a character start. "aé" (61 C3 A9) with maxBytes 2 looks at A9, steps back to C3 and returns
    // 1.
    std::size_t n = maxBytes;
    while (n > 0 && continuationByte(text[n]))
        --n;
    return n;
}

std::string CleanName(const char* text, std::size_t size, std::size_t maxChars, std::size_t maxBytes)
{
    static constexpr char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD
    std::string out;
    if (text == nullptr)
        return out;
    std::size_t chars = 0;
    std::size_t i = 0;
    while (i < size && chars < maxChars) {
        const std::size_t n = tvui::utf8CharOffset(text + i, size - i, 1); // one character or ill-formed span
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        // Single control bytes are dropped without counting toward maxChars.
        if (n == 1 && (lead < 32 || lead == 127)) {
            ++i;
            continue;
        }
        const bool valid = tvui::isValidUtf8(text + i, n);
        // An ill-formed span is charged the 3 bytes of U+FFFD against maxBytes, not its own
        // length.
        const std::size_t width = valid ? n : sizeof kReplacement - 1;
        // A character that does not fit ends the name instead of being skipped, so no later,
        // shorter character is appended after it.
        if (out.size() + width > maxBytes)
            break;
        out.append(valid ? text + i : kReplacement, width);
        ++chars;
        i += n;
    }
    return out;
}

std::string CleanName(const std::string& text, std::size_t maxChars, std::size_t maxBytes)
{
    return CleanName(text.data(), text.size(), maxChars, maxBytes);
}

std::string FileNameFromName(const std::string& name, std::size_t maxBytes)
{
    // Control bytes are removed first, so the byte cut counts only the bytes that are kept.
    std::string out = StripControlChars(name);
    out.resize(Utf8CutBytes(out, maxBytes));
    for (char& c : out) {
        // strchr also finds the terminating '\0' of its set, hence the c != '\0' test; NUL bytes
        // have already been removed by StripControlChars.
        if (std::strchr("\"*/:<>?\\|", c) != nullptr && c != '\0')
            c = '_';
    }
    return out;
}

std::string FormatNumber(double value)
{
    char buffer[64];
    // std::to_chars ignores the locale, and general format with precision 6 matches %g: 0.1 gives
    // "0.1" and 1234567 gives "1.23457e+06".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    if (result.ec != std::errc())
        return "0";
    return std::string(buffer, result.ptr);
}

NumberScan ReadLeadingNumber(const std::string& text, double& value)
{
    const locale_t loc = cLocale();
    if (loc == static_cast<locale_t>(0))
        return NumberScan::kNone;
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    // strtod_l skips leading blanks and also accepts forms such as "inf" and "nan". Infinities,
    // NaN and results that overflow to infinity give kNonFinite and leave value unchanged.
    const double v = strtod_l(begin, &end, loc);
    if (end == begin)
        return NumberScan::kNone;
    if (!std::isfinite(v))
        return NumberScan::kNonFinite;
    value = v;
    return NumberScan::kFinite;
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // An empty text gives no lines, and a text ending in '\n' gives no empty last line; "\n\n"
    // gives two empty lines.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool last = end == std::string::npos;
        if (last)
            end = text.size();
        std::size_t stop = end;
        if (stop > start && text[stop - 1] == '\r')
            --stop;
        lines.emplace_back(text, start, stop - start);
        // After the last line, end is text.size(), so start passes the end and the loop stops.
        start = end + 1;
    }
    return lines;
}

void ForEachKeyValue(std::string_view text, const std::function<void(std::string_view, std::string_view)>& visit)
{
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // Only one '\r' is removed. A line "=x" is visited with an empty key, and "k=" with an
        // empty value.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line[0] == '#')
            continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        visit(line.substr(0, eq), line.substr(eq + 1));
    }
}

std::string ChooseFilePath(const std::string& folder, const std::string& fileName, const std::string& extension,
                           const std::vector<std::string>& known, const std::function<bool(const std::string&)>& holds)
{
    // The prefix test uses folder + "/", so a known path in a sibling folder such as "/p/ab" does
    // not match folder "/p/a".
    for (const std::string& path : known)
        if (path.compare(0, folder.size() + 1, folder + "/") == 0 && holds(path))
            return path;
    // Suffix 1 stands for the bare name, so the candidates are name, name-2 .. name-99. A path
    // that exists is taken only when holds says it belongs to this item.
    for (int suffix = 1; suffix <= kMaxFileNameSuffix; ++suffix) {
        const std::string base = suffix == 1 ? fileName : fileName + "-" + std::to_string(suffix);
        const std::string path = folder + "/" + base + "." + extension;
        if (!PathExists(path) || holds(path))
            return path;
    }
    return {};
}

int FindStoredPreset(int index, const std::string& name, int count, const std::function<bool(int)>& isFactory,
                     const std::function<const std::string&(int)>& nameAt, const std::function<bool(int)>& matches)
{
    const bool inList = index >= 0 && index < count;
    if (name.empty()) {
        // A state saved while none was current stays so: keeping the preset now current would
        // let SAVE write the restored settings into that preset's file.
        if (index == -1)
            return -1;
        // The factory list never moves, but a user preset's index may now name another preset.
        if (!inList)
            return kKeepCurrentPreset;
        // Without a name, a factory index is kept as it is, while a user index is kept only when
        // matches confirms the settings are that preset's own.
        return isFactory(index) || matches(index) ? index : -1;
    }
    // The stored index wins while its name still matches, so among presets of the same name the
    // saved one is chosen.
    if (inList && nameAt(index) == name)
        return index;
    // Only presets of the stored index's kind are searched; an index outside the list searches
    // user presets (factory false).
    const bool factory = inList ? isFactory(index) : false;
    for (int i = 0; i < count; ++i)
        if (isFactory(i) == factory && nameAt(i) == name)
            return i;
    return -1;
}

} // namespace appfiles
