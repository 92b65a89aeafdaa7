// Application files: data folder, listing, hostile files, atomic writes, file-name rule, numbers.
#include "framework/AppFiles.h"
#include "tests/singleband/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using sbtest::readFile;
using sbtest::writeFile;

// Saves one environment variable's state when constructed and puts it back when destroyed, so a
// test can change XDG_DATA_HOME or HOME without the change reaching later tests. name_ is kept as
// a pointer, so the string passed in must outlive the guard; the tests pass literals.
class EnvGuard {
public:
    explicit EnvGuard(const char* name) : name_(name)
    {
        // The value is copied into value_ at once because later setenv calls may overwrite the
        // storage that getenv returned.
        const char* v = std::getenv(name);
        // had_ tells "unset" apart from "set to the empty string", which the destructor must
        // restore in different ways.
        had_ = v != nullptr;
        if (had_)
            value_ = v;
    }
    ~EnvGuard()
    {
        // Overwrite flag 1 puts the saved value back even if the test changed it, and an
        // originally unset variable is removed again.
        if (had_)
            ::setenv(name_, value_.c_str(), 1);
        else
            ::unsetenv(name_);
    }
    // A null argument unsets the variable, which lets the case tables below write "(unset)" as
    // nullptr.
    void set(const char* v)
    {
        if (v)
            ::setenv(name_, v, 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::string value_;
    bool had_ = false;
};

// An absolute XDG_DATA_HOME wins, with any trailing slash trimmed. A relative or empty one is
// ignored and HOME plus "/.local/share" is used, again with HOME's trailing slash trimmed. With
// HOME unset or relative, the password entry's home is used.
TEST(AppFiles, UserDataFolderFollowsXdgThenHomeThenPasswd)
{
    EnvGuard xdg("XDG_DATA_HOME");
    EnvGuard home("HOME");
    struct Case {
        const char* xdg;
        const char* home;
        const char* expected; // nullptr: the password entry's home is used
    };
    // Trace of the third row: "relative/x" is not absolute, so it is skipped and HOME gives
    // "/home/u" + "/.local/share".
    const Case cases[] = {
        {"/data/x", "/home/u", "/data/x"},
        {"/data/x/", "/home/u", "/data/x"},
        {"relative/x", "/home/u", "/home/u/.local/share"},
        {"", "/home/u/", "/home/u/.local/share"},
        {nullptr, "/home/u", "/home/u/.local/share"},
        {nullptr, nullptr, nullptr},
        {nullptr, "not/absolute", nullptr},
    };
    for (const Case& c : cases) {
        xdg.set(c.xdg);
        home.set(c.home);
        const std::string folder = appfiles::UserDataFolder();
        if (c.expected != nullptr) {
            EXPECT_EQ(folder, c.expected) << (c.xdg ? c.xdg : "(unset)") << " / " << (c.home ? c.home : "(unset)");
        } else {
            // For password-entry rows only the shape can be checked, since the account's home
            // differs from machine to machine: absolute, and containing "/.local/share".
            ASSERT_FALSE(folder.empty());
            EXPECT_EQ(folder[0], '/');
            EXPECT_NE(folder.find("/.local/share"), std::string::npos) << folder;
        }
    }
    // With XDG set, the result is exact: the data folder followed by the three parts as path
    // segments.
    xdg.set("/data/x");
    EXPECT_EQ(appfiles::ProductFolder("TuvoAudio", "Jox", "Presets"), "/data/x/TuvoAudio/Jox/Presets");
}

TEST(AppFiles, FileNameRuleKeepsNamesInsideTheFolder)
{
    struct Case {
        std::string name;
        std::string expected;
    };
    // One byte over the 64-byte limit, so the cut is visible.
    const std::string sixtyFive(65, 'x');
    const Case cases[] = {
        {"My/Preset", "My_Preset"},
        {"a\"b*c/d:e<f>g?h\\i|j", "a_b_c_d_e_f_g_h_i_j"},
        {"Line\nBreak\r\x7f\t", "LineBreak"},
        {std::string("nul\0byte", 8), "nulbyte"},
        {"\x01\x02\x1f", ""},
        {"", ""},
        {sixtyFive, std::string(64, 'x')},
        {"\n" + sixtyFive, std::string(64, 'x')},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"..", ".."},
        {"Ümlaut ok", "Ümlaut ok"},
    };
    for (const Case& c : cases) {
        const std::string got = appfiles::FileNameFromName(c.name);
        EXPECT_EQ(got, c.expected) << c.name;
        // These checks hold for every row. "..", for example, becomes the single component
        // "...ext" under "/folder", so its parent stays "/folder".
        EXPECT_EQ(got.find('/'), std::string::npos);
        // An empty result has no file to place, so only non-empty names get the path check.
        if (!got.empty()) {
            const fs::path full = fs::path("/folder") / (got + ".ext");
            EXPECT_EQ(full.parent_path(), fs::path("/folder")) << got;
        }
    }
}

// Each test gets its own fresh directory, which is removed recursively afterwards. Tests can plant
// files, FIFOs and links there without seeing one another's leftovers.
class AppFilesDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array rather
        // than a literal. On success it holds the created path.
        char pattern[] = "/tmp/appfiles-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    // Joins with "/" and nothing more; callers pass plain names or relative sub-paths such as
    // "a/b/c".
    std::string path(const std::string& name) const { return dir + "/" + name; }
    // Names in the folder, sorted.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        // directory_iterator's order is unspecified, so the names are sorted to allow exact
        // comparison with a list.
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string dir;
};

// Only regular files no larger than the limit are read. The 100-byte file at limit 100 passes, and
// the 1000-byte file fails. A read-only open of a FIFO with no writer blocks, so this test would
// hang rather than fail if the FIFO were opened plainly.
TEST_F(AppFilesDir, ReadsOnlySmallRegularFilesWithoutFollowingOrBlocking)
{
    writeFile(path("ok.txt"), "hello\n");
    writeFile(path("big.txt"), std::string(1000, 'a'));
    writeFile(path("exact.txt"), std::string(100, 'b'));
    fs::create_directory(path("dir.txt"));
    ASSERT_EQ(::mkfifo(path("fifo.txt").c_str(), 0644), 0);
    // The link points at a readable file, so refusing it shows that links are not followed, not
    // that the target is bad.
    fs::create_symlink(path("ok.txt"), path("link.txt"));

    struct Case {
        const char* name;
        bool readable;
    };
    const Case cases[] = {{"ok.txt", true},    {"exact.txt", true}, {"big.txt", false},  {"dir.txt", false},
                          {"fifo.txt", false}, {"link.txt", false}, {"missing.txt", false}};
    for (const Case& c : cases) {
        // The sentinel shows that a refused read leaves the output string untouched.
        std::string out = "untouched";
        EXPECT_EQ(appfiles::ReadSmallFile(path(c.name), out, 100), c.readable) << c.name;
        if (!c.readable) {
            EXPECT_EQ(out, "untouched") << c.name;
        }
    }
    std::string out;
    ASSERT_TRUE(appfiles::ReadSmallFile(path("ok.txt"), out, 100));
    EXPECT_EQ(out, "hello\n");
}

// A name counts only if it is a regular file ending in ".pre" with something before that ending.
// This rules out both ".tmp" names, ".pre" itself, the directory, the link and the FIFO. Bytewise
// order puts 'C' (0x43) before '_' (0x5F), then the lowercase letters, then the UTF-8 lead byte
// 0xC3.
TEST_F(AppFilesDir, ListsRegularFilesOfTheExtensionInBytewiseOrder)
{
    for (const char* name : {"b.pre", "\xc3\xa9.pre", "a.pre", "C.pre", "_x.pre", "a.pre.tmp", "a.pre.Xy12Ab.tmp", "other.txt", ".pre"})
        writeFile(path(name), "x");
    fs::create_directory(path("d.pre"));
    fs::create_symlink(path("a.pre"), path("l.pre"));
    ASSERT_EQ(::mkfifo(path("f.pre").c_str(), 0644), 0);
    const std::vector<std::string> expected = {"C.pre", "_x.pre", "a.pre", "b.pre", "\xc3\xa9.pre"};
    EXPECT_EQ(appfiles::ListFiles(dir, "pre"), expected);
    // A missing folder gives an empty list, not an error.
    EXPECT_TRUE(appfiles::ListFiles(path("missing"), "pre").empty());
}

TEST_F(AppFilesDir, AtomicWriteReplacesOrLeavesEverythingAsItWas)
{
    const std::string target = path("p.pre");
    ASSERT_TRUE(appfiles::WriteFileAtomic(target, "one"));
    ASSERT_TRUE(appfiles::WriteFileAtomic(target, "two"));
    EXPECT_EQ(readFile(target), "two");
    // After a successful save, no temporary file under the ".tmp" name remains.
    EXPECT_FALSE(appfiles::PathExists(target + ".tmp"));

    // A directory in the way makes the rename fail: no temporary file may stay behind.
    const std::string blocked = path("blocked.pre");
    fs::create_directory(blocked);
    writeFile(blocked + "/inside", "keep");
    // Renaming onto a non-empty directory fails, so the save must report failure and leave the
    // directory's content as it was.
    EXPECT_FALSE(appfiles::WriteFileAtomic(blocked, "data"));
    EXPECT_FALSE(appfiles::PathExists(blocked + ".tmp"));
    EXPECT_EQ(readFile(blocked + "/inside"), "keep");

    // A missing folder fails before anything is written.
    EXPECT_FALSE(appfiles::WriteFileAtomic(path("no/such/p.pre"), "x"));
    EXPECT_FALSE(appfiles::WriteFileAtomic("", "x"));
    // This listing shows that none of the failed calls created anything; only the two names made
    // on purpose exist.
    EXPECT_EQ(entries(), (std::vector<std::string>{"blocked.pre", "p.pre"}));
}

// Temporary files left by a crash (or planted) under the old fixed name: a hard link to a file
// outside the folder, a symbolic link to one, a link to nowhere, a directory. Saving writes none
// of them and nothing outside the folder, and every save succeeds.
TEST_F(AppFilesDir, StaleTemporaryFilesAreNeitherWrittenNorInTheWay)
{
    // The file sits next to the test directory, not inside it, so TearDown's remove_all does not
    // delete it; the last line of the test does.
    const std::string outside = dir + "-outside";
    writeFile(outside, "outside text");
    const std::string names[] = {"hard.pre", "soft.pre", "dangling.pre", "dir.pre"};
    // A hard link shares the file's data, so writing through "hard.pre.tmp" would change the
    // outside file.
    ASSERT_EQ(::link(outside.c_str(), path("hard.pre.tmp").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), path("soft.pre.tmp").c_str()), 0);
    ASSERT_EQ(::symlink(path("nowhere").c_str(), path("dangling.pre.tmp").c_str()), 0);
    fs::create_directory(path("dir.pre.tmp"));
    // Each name is saved twice, so the second save replaces a file the first one made while the
    // stale entry is still present.
    for (const std::string& name : names) {
        ASSERT_TRUE(appfiles::WriteFileAtomic(path(name), "preset " + name)) << name;
        ASSERT_TRUE(appfiles::WriteFileAtomic(path(name), "again " + name)) << name;
        EXPECT_EQ(readFile(path(name)), "again " + name) << name;
    }
    EXPECT_EQ(readFile(outside), "outside text");
    EXPECT_EQ(fs::hard_link_count(outside), 2u); // the stale link itself is left alone
    // The dangling link's target was never created, so nothing was written through that link.
    EXPECT_FALSE(fs::exists(path("nowhere")));
    // Every stale ".tmp" entry is still there, and no other temporary name is left behind by the
    // eight saves.
    EXPECT_EQ(entries(), (std::vector<std::string>{"dangling.pre", "dangling.pre.tmp", "dir.pre", "dir.pre.tmp",
                                                   "hard.pre", "hard.pre.tmp", "soft.pre", "soft.pre.tmp"}));
    fs::remove(outside);
}

// Every missing level is created, and a second call on an existing folder still succeeds. The call
// fails when the path, or any component above it, is a regular file.
TEST_F(AppFilesDir, MakeFoldersCreatesEveryLevel)
{
    const std::string deep = path("a/b/c");
    EXPECT_TRUE(appfiles::MakeFolders(deep));
    EXPECT_TRUE(appfiles::MakeFolders(deep));
    EXPECT_TRUE(fs::is_directory(deep));
    writeFile(path("file"), "x");
    EXPECT_FALSE(appfiles::MakeFolders(path("file")));
    EXPECT_FALSE(appfiles::MakeFolders(path("file/sub")));
}

// Runs under a locale whose decimal separator is a comma, when one is available, and checks that
// numbers are still written and read with '.'.
TEST(AppFiles, NumbersIgnoreTheProcessLocale)
{
    sbtest::CommaLocale comma;
    if (!comma.ok())
        GTEST_SKIP() << "no locale with a decimal comma available";

    struct Out {
        double value;
        const char* text;
    };
    // The outputs match printf's %g with six significant digits: 1234567 gives "1.23457e+06", 1e-5
    // gives "1e-05" and 0.30000000000000004 gives "0.3".
    const Out outs[] = {{2.5, "2.5"},         {-20, "-20"},     {0.1, "0.1"},     {1234567, "1.23457e+06"},
                        {0.0001, "0.0001"},   {1e-5, "1e-05"},  {100, "100"},     {0.30000000000000004, "0.3"}};
    for (const Out& o : outs)
        EXPECT_EQ(appfiles::FormatNumber(o.value), o.text);

    struct In {
        const char* text;
        appfiles::NumberScan scan;
        double value;
    };
    // Leading spaces are skipped and trailing text is ignored, so "2.5abc" reads 2.5. "2,5" reads
    // 2 because the comma ends the number. NaN, infinities and the overflowing 1e999 are reported
    // as kNonFinite rather than returned as values.
    const In ins[] = {
        {"2.5", appfiles::NumberScan::kFinite, 2.5},
        {"  -12.5", appfiles::NumberScan::kFinite, -12.5},
        {"2.5abc", appfiles::NumberScan::kFinite, 2.5},
        {"1e+06", appfiles::NumberScan::kFinite, 1e6},
        {"2,5", appfiles::NumberScan::kFinite, 2.0},
        {"abc", appfiles::NumberScan::kNone, 0},
        {"", appfiles::NumberScan::kNone, 0},
        {"nan", appfiles::NumberScan::kNonFinite, 0},
        {"-inf", appfiles::NumberScan::kNonFinite, 0},
        {"1e999", appfiles::NumberScan::kNonFinite, 0},
    };
    for (const In& in : ins) {
        // The sentinel shows that the output is written only for kFinite.
        double v = -777;
        EXPECT_EQ(appfiles::ReadLeadingNumber(in.text, v), in.scan) << in.text;
        if (in.scan == appfiles::NumberScan::kFinite) {
            EXPECT_DOUBLE_EQ(v, in.value) << in.text;
        } else {
            EXPECT_EQ(v, -777) << in.text;
        }
    }
}

TEST(AppFiles, SplitLinesAcceptsCrLfAndAMissingFinalNewline)
{
    const std::vector<std::string> expected = {"a", "", "b", "c\r"};
    // Trace: "a\r\n" gives "a", "\n" gives "", "b\n" gives "b", and "c\r\r\n" loses only the "\r"
    // next to its newline, giving "c\r". The final newline adds no empty line.
    EXPECT_EQ(appfiles::SplitLines("a\r\n\nb\nc\r\r\n"), expected);
    EXPECT_EQ(appfiles::SplitLines("x\ny"), (std::vector<std::string>{"x", "y"}));
    EXPECT_TRUE(appfiles::SplitLines("").empty());
    // The literal is split so that 'c' is not read as a further hex digit of \x7f. Tab, DEL and
    // ESC are removed.
    EXPECT_EQ(appfiles::StripControlChars("a\tb\x7f" "c\x1b"), "abc");
}

} // namespace
