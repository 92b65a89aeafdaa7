#pragma once
// State chunk of the single-band edition without sharing: the 25 values, the tag,
// a version, the current preset by index and by name, its modified mark and the
// editor size. Little-endian; the framework appends its bypass flag after it.
#include <cstdint>

#include "framework/IByteChunk.h"
#include "framework/IPlugVST3.h"
#include "singleband/core/PresetManager.h"

namespace joxcore {

constexpr std::int32_t kJoxChunkVersion = 1;
constexpr int kDefaultEditorWidth = 920;
constexpr int kDefaultEditorHeight = 580;
constexpr int kMinStoredEditorSize = 100;
constexpr int kMaxStoredEditorSize = 8000;

// True when the plug-in's parameters hold the values a recall of preset would send (parameters
// 1 .. kNumPresetValues-1, compared in normalized form). Host thread.
bool PresetMatchesParams(const iplug::IPlugVST3& plug, const Preset& preset);

// Appends the chunk with tag; false (after the values) when the values could not be written. Host thread.
bool WriteJoxStateChunk(const iplug::IPlugVST3& plug, const PresetManager& presets, std::uint32_t tag,
                        iplug::IByteChunk& chunk);

// Reads a chunk written by WriteJoxStateChunk (or any shorter form of it) from startPos into
// the parameters (each followed by OnParamChange), the preset list and the editor size.
// Returns the position after the last field read, -1 when startPos is at or past the end,
// startPos when it is negative (both refusals change nothing). Host thread.
int ReadJoxStateChunk(iplug::IPlugVST3& plug, PresetManager& presets, std::uint32_t tag,
                      const iplug::IByteChunk& chunk, int startPos);

} // namespace joxcore
