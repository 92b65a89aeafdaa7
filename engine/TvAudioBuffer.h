#pragma once
// Multichannel block of 32-bit float samples passed around every audio path.
#include <vector>

struct TvAudioBuffer {
    std::vector<std::vector<float>> channels;  // storage, one vector per allocated channel
    std::vector<float*> channelPtrs;           // first sample of each channel in use
    int numChannels = 0;                       // channels in use
    int numSamples = 0;                        // samples per channel in use
    int lengthPerChannel = 0;                  // length set by the last resizing call
    int allocatedChannels = 0;                 // high-water mark of channels
    int allocatedSamples = 0;                  // high-water mark of samples per channel

    // Makes the buffer hold numChannels x numSamples; storage only grows. Any thread that owns the buffer.
    void setSize(int newChannels, int newSamples, bool keepExistingContent, bool clearExtraSpace,
                 bool avoidReallocating) {
        // The audio thread's every-block call: same channels, a length the storage holds.
        if (avoidReallocating && !clearExtraSpace && newChannels == numChannels && newSamples >= 0 &&
            newSamples <= allocatedSamples && numChannels <= allocatedChannels) {
            numSamples = newSamples;
            return;
        }
        resize(newChannels, newSamples, keepExistingContent, clearExtraSpace, avoidReallocating);
    }

    // Sets every sample in use to 0. Any thread that owns the buffer.
    void clear();

private:
    void resize(int newChannels, int newSamples, bool keepExistingContent, bool clearExtraSpace,
                bool avoidReallocating);
};
