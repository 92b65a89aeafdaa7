#pragma once
// Growable little-endian byte buffer for plug-in state. Puts append; gets read at a position and
// return the next position, or -1 when the read does not fit (all bounds in 64-bit arithmetic).
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace iplug {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "state chunks are little-endian");

class IByteChunk {
public:
    // Largest chunk the class will hold (bytes).
    static constexpr int64_t kMaxSize = 0x7FFFFFF0;

    // Appends the bytes of *pVal; returns the new size, or -1 when it would exceed kMaxSize. Owning thread.
    template <class T>
    int Put(const T* pVal) {
        static_assert(std::is_trivially_copyable<T>::value, "Put needs a trivially copyable type");
        return PutBytes(pVal, static_cast<int>(sizeof(T)));
    }
    // Appends an int32 length and the string's bytes (no NUL); returns the new size or -1. Owning thread.
    int PutStr(const char* str);
    // Same for a std::string. Owning thread.
    int PutStr(const std::string& str);
    // Appends size raw bytes; returns the new size, or -1 (size < 0, null data, too large). Owning thread.
    int PutBytes(const void* pData, int size);

    // Reads a T at startPos into *pVal; returns startPos + sizeof(T), or -1 (pVal untouched). Any thread.
    template <class T>
    int Get(T* pVal, int startPos) const {
        static_assert(std::is_trivially_copyable<T>::value, "Get needs a trivially copyable type");
        return GetBytes(pVal, static_cast<int>(sizeof(T)), startPos);
    }
    // Reads an int32 length and that many bytes into str; returns the next position, or -1 when
    // the position is negative, the length is negative or runs past the end (str untouched). Any thread.
    int GetStr(std::string& str, int startPos) const;
    // Reads size raw bytes; returns the next position or -1 (pData untouched). Any thread.
    int GetBytes(void* pData, int size, int startPos) const;
    // Looks at the 32-bit little-endian word at startPos without consuming it; false when it does not fit. Any thread.
    bool PeekInt32(int startPos, int32_t& value) const { return Get(&value, startPos) >= 0; }
    // True when the 32-bit word at startPos equals tag. Any thread.
    bool HasTagAt(int startPos, uint32_t tag) const {
        int32_t v = 0;
        return PeekInt32(startPos, v) && static_cast<uint32_t>(v) == tag;
    }

    // Number of bytes held. Any thread.
    int Size() const { return static_cast<int>(mBytes.size()); }
    // First byte (nullptr when empty). Owning thread.
    uint8_t* GetData() { return mBytes.empty() ? nullptr : mBytes.data(); }
    // First byte (nullptr when empty). Any thread.
    const uint8_t* GetData() const { return mBytes.empty() ? nullptr : mBytes.data(); }
    // Sets the size (new bytes are 0); returns the new size or -1 for a bad size. Owning thread.
    int Resize(int newSize);
    // Drops every byte. Owning thread.
    void Clear() { mBytes.clear(); }
    // Same size and bytes. Any thread.
    bool IsEqual(const IByteChunk& other) const { return mBytes == other.mBytes; }

private:
    std::vector<uint8_t> mBytes;
};

} // namespace iplug
