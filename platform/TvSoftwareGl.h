#pragma once
// Finding and loading the software OpenGL library (libOSMesa.so.8 with its
// companion libglapi.so.0) that ships beside a plug-in module.
#include <string>
#include <vector>

namespace tvui {

// Folders searched for the library, in order: the bundle's Contents/Resources
// (moduleFolder/../Resources), moduleFolder/osmesa-support, moduleFolder.
std::vector<std::string> softwareGlFolders(const std::string& moduleFolder);

// First folder of softwareGlFolders holding a readable regular libOSMesa.so.8; empty when none (then the system's is used).
std::string findSoftwareGlFolder(const std::string& moduleFolder);

// A loaded software OpenGL library with the entry points the presenter needs. Editor thread.
class SoftwareGlLibrary {
public:
    using CreateContextExt = void* (*)(unsigned format, int depthBits, int stencilBits, int accumBits, void* share);
    using MakeCurrent = unsigned char (*)(void* ctx, void* buffer, unsigned type, int width, int height);
    using DestroyContext = void (*)(void* ctx);
    using GetProcAddress = void* (*)(const char* name);

    SoftwareGlLibrary() = default;  // Nothing loaded yet. Editor thread.
    ~SoftwareGlLibrary();  // Forgets the entry points; the library stays loaded for the process. Editor thread.
    SoftwareGlLibrary(const SoftwareGlLibrary&) = delete;
    SoftwareGlLibrary& operator=(const SoftwareGlLibrary&) = delete;

    // Loads from the first candidate folder, else the system; false when missing or an entry point is absent. Editor thread.
    bool load(const std::string& moduleFolder);
    // True after a successful load. Editor thread.
    bool loaded() const { return handle_ != nullptr; }
    // File the library was loaded from (resolved through dladdr). Editor thread.
    const std::string& path() const { return path_; }
    // An OpenGL entry point by name: exported symbol first, else the library's own lookup. Editor thread.
    void* proc(const char* name) const;

    CreateContextExt createContextExt = nullptr;
    MakeCurrent makeCurrent = nullptr;
    DestroyContext destroyContext = nullptr;
    GetProcAddress getProcAddress = nullptr;

private:
    void* handle_ = nullptr;
    std::string path_;
};

}  // namespace tvui
