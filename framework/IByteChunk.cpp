/*
 * Encodes and decodes the state buffer. Puts check the requested size against kMaxSize before the
 * vector is touched, so a refused put leaves the buffer as it was. Gets work out where their read
 * ends in 64-bit arithmetic and copy only when the whole range fits. Strings are stored as an
 * int32 length followed by their raw bytes, with no terminator.
 */
#include "framework/IByteChunk.h"

namespace iplug {

int IByteChunk::PutBytes(const void* pData, int size) {
    if (size < 0 || (size > 0 && !pData)) return -1;
    // Widened to 64 bits so that a size near INT_MAX added to the current size cannot wrap past
    // the check.
    if (static_cast<int64_t>(mBytes.size()) + size > kMaxSize) return -1;
    const auto* p = static_cast<const uint8_t*>(pData);
    mBytes.insert(mBytes.end(), p, p + size);
    return Size();
}

int IByteChunk::PutStr(const char* str) {
    const size_t len = str ? std::strlen(str) : 0;
    if (static_cast<int64_t>(len) > kMaxSize) return -1;
    // The length word and the text are checked together before the length is put. A string that
    // does not fit therefore leaves no stray length behind.
    if (static_cast<int64_t>(mBytes.size()) + 4 + static_cast<int64_t>(len) > kMaxSize) return -1;
    const int32_t n = static_cast<int32_t>(len);
    Put(&n);
    return PutBytes(str, n);
}

int IByteChunk::PutStr(const std::string& str) {
    if (static_cast<int64_t>(str.size()) + 4 + static_cast<int64_t>(mBytes.size()) > kMaxSize) return -1;
    const int32_t n = static_cast<int32_t>(str.size());
    Put(&n);
    return PutBytes(str.data(), n);
}

int IByteChunk::GetBytes(void* pData, int size, int startPos) const {
    if (startPos < 0 || size < 0 || (size > 0 && !pData)) return -1;
    const int64_t end = static_cast<int64_t>(startPos) + size;
    if (end > static_cast<int64_t>(mBytes.size())) return -1;
    if (size > 0) std::memcpy(pData, mBytes.data() + startPos, static_cast<size_t>(size));
    return static_cast<int>(end);
}

int IByteChunk::GetStr(std::string& str, int startPos) const {
    int32_t len = 0;
    const int pos = Get(&len, startPos);
    // A negative stored length is refused here rather than being cast to a huge size_t below.
    if (pos < 0 || len < 0) return -1;
    const int64_t end = static_cast<int64_t>(pos) + len;
    if (end > static_cast<int64_t>(mBytes.size())) return -1;
    str.assign(reinterpret_cast<const char*>(mBytes.data()) + pos, static_cast<size_t>(len));
    return static_cast<int>(end);
}

int IByteChunk::Resize(int newSize) {
    if (newSize < 0 || newSize > kMaxSize) return -1;
    mBytes.resize(static_cast<size_t>(newSize), 0);
    return Size();
}

} // namespace iplug
