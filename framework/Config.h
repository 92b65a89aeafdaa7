#pragma once
// Construction record of a plug-in and the per-edition entry points of a module.
#include <cstdint>
#include <string>

namespace iplug {

class IPlugVST3;

// Kind of plug-in a module builds.
enum EIPlugPluginType { kEffect = 0, kInstrument = 1, kMIDIEffect = 2 };

// Everything the framework needs to know about an edition, handed to the IPlugVST3 constructor.
// The min/max editor sizes are informational: ConstrainEditorResize decides the real limits.
struct Config {
    int nParams = 0;                   // plug-in parameters (the framework's bypass is extra)
    int nPresets = 1;                  // preset slots offered to the framework
    std::string channelIOStr;          // e.g. "2-2 2.2-2"
    std::string pluginName;            // class name shown by hosts
    std::string productName;
    std::string mfrName;               // maker name
    int vendorVersion = 0;             // major << 16 | minor << 8 | patch
    uint32_t uniqueID = 0;             // four-character edition code
    uint32_t mfrID = 0;                // four-character maker code
    int latency = 0;                   // samples
    bool plugDoesMidiIn = false;
    bool plugDoesMidiOut = false;
    bool plugDoesMPE = false;
    bool plugDoesChunks = true;
    int plugType = kEffect;
    bool plugHasUI = false;
    int plugWidth = 0;                 // initial editor size
    int plugHeight = 0;
    int plugMinWidth = 0;
    int plugMaxWidth = 0;
    int plugMinHeight = 0;
    int plugMaxHeight = 0;
    bool plugHostResize = false;
    std::string bundleID;
    std::string appGroupID;

    Config() = default;
    // Builds the record with every field in declaration order. Any thread.
    Config(int nParams_, int nPresets_, const char* channelIO, const char* pluginName_,
           const char* productName_, const char* mfrName_, int vendorVersion_, uint32_t uniqueID_,
           uint32_t mfrID_, int latency_, bool midiIn, bool midiOut, bool mpe, bool doesChunks,
           int plugType_, bool hasUI, int width, int height, int minWidth, int maxWidth,
           int minHeight, int maxHeight, bool hostResize, const char* bundleID_,
           const char* appGroupID_)
        : nParams(nParams_), nPresets(nPresets_), channelIOStr(channelIO ? channelIO : ""),
          pluginName(pluginName_ ? pluginName_ : ""), productName(productName_ ? productName_ : ""),
          mfrName(mfrName_ ? mfrName_ : ""), vendorVersion(vendorVersion_), uniqueID(uniqueID_),
          mfrID(mfrID_), latency(latency_), plugDoesMidiIn(midiIn), plugDoesMidiOut(midiOut),
          plugDoesMPE(mpe), plugDoesChunks(doesChunks), plugType(plugType_), plugHasUI(hasUI),
          plugWidth(width), plugHeight(height), plugMinWidth(minWidth), plugMaxWidth(maxWidth),
          plugMinHeight(minHeight), plugMaxHeight(maxHeight), plugHostResize(hostResize),
          bundleID(bundleID_ ? bundleID_ : ""), appGroupID(appGroupID_ ? appGroupID_ : "") {}
};

// Per-instance information from the host side at creation; nothing is needed on this platform.
struct InstanceInfo {};

// Four-character code as a 32-bit word, first character in the most significant byte.
constexpr uint32_t FourCC(char a, char b, char c, char d) {
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) |
           uint32_t(uint8_t(d));
}

// ---- Defined once by each edition (the module's factory calls them) ----

// Returns the edition's construction record; the factory reads the name, unique code and version
// from it (with nParams = nPresets = 0). Host thread.
Config MakeConfig(int nParams, int nPresets);

// Builds one plug-in object with plain `new` (alignment of the class is honoured). The factory
// calls it under the module's creation mutex and catches anything it throws. Host thread.
IPlugVST3* MakePlug(const InstanceInfo& info);

} // namespace iplug
