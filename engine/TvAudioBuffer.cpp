/*
 * Resizes and clears a TvAudioBuffer. resize either reuses the storage already allocated, when
 * asked to avoid reallocating and it is big enough, or grows every allocated channel to one common
 * length. It then rebuilds channelPtrs so that each channel in use points at its storage. Storage
 * never shrinks, so allocatedChannels and allocatedSamples only rise, and the inline fast path in
 * setSize depends on that.
 */
#include "engine/TvAudioBuffer.h"

#include <algorithm>

void TvAudioBuffer::resize(int newChannelsIn, int newSamplesIn, bool keepExistingContent, bool clearExtraSpace,
                           bool avoidReallocating) {
    // Negative requests count as zero.
    const int newChannels = std::max(newChannelsIn, 0);
    const int newSamples = std::max(newSamplesIn, 0);
    const int oldChannels = numChannels;
    const int oldSamples = numSamples;

    // When the existing storage already holds the request, no sample storage is allocated;
    // channelPtrs is rebuilt for the new channel count.
    if (avoidReallocating && allocatedChannels >= newChannels && allocatedSamples >= newSamples) {
        numChannels = newChannels;
        numSamples = newSamples;
        channelPtrs.resize(static_cast<size_t>(newChannels));
        for (int c = 0; c < newChannels; ++c) channelPtrs[static_cast<size_t>(c)] = channels[static_cast<size_t>(c)].data();
        if (clearExtraSpace && newChannelsIn > 0) {
            for (int c = 0; c < newChannels; ++c) {
                // Kept channels are zeroed only past their old length: keeping 512 samples and
                // resizing to 768 clears samples 512..767. New channels, and calls without
                // keepExistingContent, are cleared from 0.
                const int start = (c < oldChannels && keepExistingContent) ? std::min(oldSamples, newSamples) : 0;
                std::fill(channels[static_cast<size_t>(c)].begin() + start,
                          channels[static_cast<size_t>(c)].begin() + newSamples, 0.0f);
            }
        }
        return;
    }

    // Channels grow but never shrink; vectors added here start empty and are sized by the loop
    // below.
    if (allocatedChannels < newChannels) {
        channels.resize(static_cast<size_t>(newChannels));
        allocatedChannels = newChannels;
    }
    // Every allocated channel is kept at the allocated length, so a later fast-path call
    // up to allocatedSamples never runs past the end of any channel.
    const int newAllocated = std::max(allocatedSamples, newSamples);
    for (int c = 0; c < allocatedChannels; ++c) {
        auto& ch = channels[static_cast<size_t>(c)];
        // Growing with kept content copies the first min(old, new) samples into a zeroed vector,
        // so every sample past the old length reads 0. With old 512, allocated 512 and new 1024,
        // 512 samples are kept and 512 zeros follow.
        if (keepExistingContent && c < oldChannels && c < newChannels && allocatedSamples < newSamples) {
            std::vector<float> fresh(static_cast<size_t>(newAllocated), 0.0f);
            const int keep = std::min(oldSamples, newSamples);
            std::copy(ch.begin(), ch.begin() + std::min<int>(keep, static_cast<int>(ch.size())), fresh.begin());
            ch.swap(fresh);
        } else if (static_cast<int>(ch.size()) < newAllocated) {
            // Other channels are only extended with zeros, and their existing samples stay as they
            // were.
            ch.resize(static_cast<size_t>(newAllocated), 0.0f);
        }
    }
    lengthPerChannel = newSamples;
    allocatedSamples = newAllocated;
    numChannels = newChannels;
    numSamples = newSamples;
    channelPtrs.resize(static_cast<size_t>(newChannels));
    for (int c = 0; c < newChannels; ++c) channelPtrs[static_cast<size_t>(c)] = channels[static_cast<size_t>(c)].data();
}

void TvAudioBuffer::clear() {
    // Only the samples in use are zeroed; storage past numSamples and channels past numChannels
    // keep their values.
    for (int c = 0; c < numChannels; ++c)
        std::fill(channelPtrs[static_cast<size_t>(c)], channelPtrs[static_cast<size_t>(c)] + numSamples, 0.0f);
}
