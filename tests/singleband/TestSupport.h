#pragma once
// Helpers shared by the single-band test suites.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <clocale>
#include <unistd.h>

namespace sbtest {

// Points XDG_DATA_HOME at a fresh temporary folder for the lifetime of the object.
class TempDataHome {
public:
    TempDataHome()
    {
        char pattern[] = "/tmp/sbtest-XXXXXX";
        const char* dir = ::mkdtemp(pattern);
        root_ = dir != nullptr ? dir : "/tmp";
        const char* old = std::getenv("XDG_DATA_HOME");
        hadOld_ = old != nullptr;
        if (hadOld_)
            old_ = old;
        ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
    }
    ~TempDataHome()
    {
        if (hadOld_)
            ::setenv("XDG_DATA_HOME", old_.c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    const std::string& root() const { return root_; }
    // Preset folder of an edition folder under this data home.
    std::string presetFolder(const std::string& product) const { return root_ + "/TuvoAudio/" + product + "/Presets"; }

private:
    std::string root_;
    std::string old_;
    bool hadOld_ = false;
};

inline void writeFile(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Switches LC_ALL to a locale whose decimal point is a comma for the lifetime of the
// object (building one into a temporary folder when none is installed); ok() tells
// whether that worked.
class CommaLocale {
public:
    CommaLocale()
    {
        const char* old = std::setlocale(LC_ALL, nullptr);
        old_ = old != nullptr ? old : "C";
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"})
            if (tryLocale(name))
                return;
        char pattern[] = "/tmp/sbloc-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            return;
        dir_ = pattern;
        const std::string cmd = "localedef -i de_DE -f UTF-8 " + dir_ + "/de_DE.UTF-8 >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0)
            return;
        ::setenv("LOCPATH", dir_.c_str(), 1);
        tryLocale("de_DE.UTF-8");
    }
    ~CommaLocale()
    {
        std::setlocale(LC_ALL, old_.c_str());
        if (!dir_.empty()) {
            ::unsetenv("LOCPATH");
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }
    bool ok() const { return ok_; }

private:
    bool tryLocale(const char* name)
    {
        if (std::setlocale(LC_ALL, name) == nullptr)
            return false;
        ok_ = std::localeconv()->decimal_point[0] == ',';
        if (!ok_)
            std::setlocale(LC_ALL, old_.c_str());
        return ok_;
    }
    std::string old_;
    std::string dir_;
    bool ok_ = false;
};

} // namespace sbtest
