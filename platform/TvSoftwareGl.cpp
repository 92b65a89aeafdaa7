/*
 * Locates and loads the software OpenGL library. Candidate folders derived from the module folder
 * are checked in order for a readable regular file. The first folder that has one gets its
 * companions loaded globally before the library itself; with no such folder, the bare library name
 * goes to the dynamic loader's own search. Loading resolves four required entry points and records
 * the loaded file's path, and proc then serves further GL functions.
 */
#include "platform/TvSoftwareGl.h"
#include "platform/TvWindow.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tvui {
namespace {

constexpr const char* kLibraryName = "libOSMesa.so.8";
constexpr const char* kCompanions[] = {"libglapi.so.0"};

// stat follows symbolic links, so a link to a regular file passes; access checks read permission.
bool isReadableFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::access(path.c_str(), R_OK) == 0;
}

}  // namespace

// An empty module folder yields no candidates, so load falls back to the loader's search.
std::vector<std::string> softwareGlFolders(const std::string& moduleFolder) {
    if (moduleFolder.empty()) return {};
    return {bundleResourcesFolder(moduleFolder), moduleFolder + "/osmesa-support", moduleFolder};
}

std::string findSoftwareGlFolder(const std::string& moduleFolder) {
    for (const std::string& folder : softwareGlFolders(moduleFolder)) {
        if (isReadableFile(folder + "/" + kLibraryName)) return folder;
    }
    return {};
}

// The library stays loaded for the life of the process (like its companions): Mesa does
// not support being unloaded, and a later editor reuses the loaded copy.
SoftwareGlLibrary::~SoftwareGlLibrary() = default;

// After one success, later calls return true without loading again, keeping the copy from the
// first folder found.
bool SoftwareGlLibrary::load(const std::string& moduleFolder) {
    if (handle_) return true;
    const std::string folder = findSoftwareGlFolder(moduleFolder);
    void* handle = nullptr;
    if (!folder.empty()) {
        // Companions first, from the same folder, so the library binds to them; they stay loaded.
        for (const char* companion : kCompanions) {
            const std::string path = folder + "/" + companion;
            if (isReadableFile(path)) ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
        }
        handle = ::dlopen((folder + "/" + kLibraryName).c_str(), RTLD_NOW | RTLD_LOCAL);
    } else {
        handle = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    }
    if (!handle) return false;

    auto create = reinterpret_cast<CreateContextExt>(::dlsym(handle, "OSMesaCreateContextExt"));
    auto make = reinterpret_cast<MakeCurrent>(::dlsym(handle, "OSMesaMakeCurrent"));
    auto destroy = reinterpret_cast<DestroyContext>(::dlsym(handle, "OSMesaDestroyContext"));
    auto gpa = reinterpret_cast<GetProcAddress>(::dlsym(handle, "OSMesaGetProcAddress"));
    // All four symbols are required. On failure the handle is closed and no member changes, so
    // loaded() stays false.
    if (!create || !make || !destroy || !gpa) {
        ::dlclose(handle);
        return false;
    }
    Dl_info info {};
    // Falls back to the bare library name when dladdr cannot name the file.
    path_ = (::dladdr(reinterpret_cast<void*>(create), &info) && info.dli_fname) ? info.dli_fname : kLibraryName;
    handle_ = handle;
    createContextExt = create;
    makeCurrent = make;
    destroyContext = destroy;
    getProcAddress = gpa;
    return true;
}

// Takes an exported symbol first; names the library does not export go through its own lookup.
void* SoftwareGlLibrary::proc(const char* name) const {
    if (!handle_) return nullptr;
    if (void* p = ::dlsym(handle_, name)) return p;
    return getProcAddress ? getProcAddress(name) : nullptr;
}

}  // namespace tvui
