#pragma once
// The loaded module: where it lives and the lock around instance creation.
#include <mutex>
#include <string>

namespace iplug {

// Folder holding the module's shared object (.../<Name>.vst3/Contents/x86_64-linux), empty when
// unknown. Any thread.
std::string GetModuleFolder();
// The bundle's Resources folder (.../<Name>.vst3/Contents/Resources), empty when unknown. Any thread.
std::string GetBundleResourcesFolder();
// The module-wide mutex held while the factory builds an instance. Host thread.
std::mutex& GetCreationMutex();

} // namespace iplug
