#pragma once
// Compiled-in identity of one deliverable: names, codes, preset files, state tag
// and whether the sidechain sharing bus is built in.
#include <cstdint>

namespace editions {

// Four-character code as a 32-bit integer, first character in the most significant byte. Any thread.
constexpr std::uint32_t FourCC(char a, char b, char c, char d)
{
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(a)) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d));
}

constexpr const char* kMakerName = "TuvoAudio";

// Marks the last section of a state chunk that holds the current preset by index: the marker,
// then the current preset's name (int32 length and bytes; empty when none is current), so that
// a restore finds the preset again after the preset folder changed. Readers that predate it stop
// before it, and readers meet chunks without it; both read as before.
constexpr std::uint32_t kPresetNameMarker = FourCC('P', 'N', 'a', 'm');
constexpr std::uint32_t kMakerCode = FourCC('T', 'u', 'v', 'o');
constexpr int kVendorVersion = 0x00010700;
constexpr const char* kVersionText = "1.7.0";

struct Edition {
    const char* name;            // plug-in and product name
    std::uint32_t uniqueCode;    // four-character plug-in code
    const char* presetFolder;    // folder under the maker folder, also in preset file headers
    const char* presetExtension; // user preset file extension (without the dot)
    std::uint32_t stateTag;      // tag of the plug-in's state chunk
    bool sharing;                // sidechain sharing bus built in
};

} // namespace editions
