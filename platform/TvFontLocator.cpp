/*
 * Finds a readable font file for the UI: first DejaVuSans.ttf in the given resources folder, and
 * otherwise the file fontconfig matches for the "sans" pattern. It returns an empty string when
 * neither gives a readable regular file. All fontconfig work runs under one process-wide mutex.
 */
#include "platform/TvCanvas.h"

#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace tvui {
namespace {

// Passes only a regular file the process may read, so a directory or a path that stat cannot
// resolve fails.
bool isReadableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

std::mutex& fontconfigMutex() {
    static std::mutex m;
    return m;
}

}  // namespace

std::string findUiFontFile(const std::string& resourcesFolder) {
    if (!resourcesFolder.empty()) {
        const std::string bundled = resourcesFolder + "/DejaVuSans.ttf";
        if (isReadableFile(bundled)) return bundled;
    }
    // Held across loading, matching and destroying the config, so concurrent callers never run
    // fontconfig at the same time.
    std::lock_guard<std::mutex> lock(fontconfigMutex());
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config) return {};
    std::string found;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans"));
    if (pattern) {
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        if (FcPattern* match = FcFontMatch(config, pattern, &result)) {
            FcChar8* file = nullptr;
            if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
                found = reinterpret_cast<const char*>(file);
            }
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
    }
    FcConfigDestroy(config);
    // The matched path gets the same check as the bundled one, and an unreadable match gives an
    // empty result.
    if (!found.empty() && !isReadableFile(found)) found.clear();
    return found;
}

}  // namespace tvui
