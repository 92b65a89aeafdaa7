#include "framework/TvUtf8.h"

#include <algorithm>

namespace tvui {
namespace {

// Length of the well-formed sequence starting at p (1..4), or 0 when the bytes
// there do not start one. Sets cp to its code point.
size_t sequenceLength(const unsigned char* p, size_t avail, uint32_t& cp) {
    const unsigned char b0 = p[0];
    if (b0 < 0x80) { cp = b0; return 1; }
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) { n = 2; cp = b0 & 0x1Fu; }
    else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3; cp = b0 & 0x0Fu;
        if (b0 == 0xE0) lo = 0xA0;          // no overlongs
        if (b0 == 0xED) hi = 0x9F;          // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4; cp = b0 & 0x07u;
        if (b0 == 0xF0) lo = 0x90;          // no overlongs
        if (b0 == 0xF4) hi = 0x8F;          // nothing above U+10FFFF
    } else {
        return 0;
    }
    for (size_t i = 1; i < n; ++i) {
        if (i >= avail) return 0;
        const unsigned char b = p[i];
        if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return 0;
        cp = (cp << 6) | (b & 0x3Fu);
    }
    return n;
}

// Bytes of the longest prefix at p that could still begin a valid sequence
// (at least 1), so one replacement character stands for it.
size_t invalidSpan(const unsigned char* p, size_t avail) {
    const unsigned char b0 = p[0];
    size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) n = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF) { n = 3; if (b0 == 0xE0) lo = 0xA0; if (b0 == 0xED) hi = 0x9F; }
    else if (b0 >= 0xF0 && b0 <= 0xF4) { n = 4; if (b0 == 0xF0) lo = 0x90; if (b0 == 0xF4) hi = 0x8F; }
    else return 1;
    size_t i = 1;
    for (; i < n && i < avail; ++i) {
        const unsigned char b = p[i];
        if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) break;
    }
    return i;
}

// Bytes of the character starting at p: a well-formed sequence or one ill-formed span.
size_t charLength(const unsigned char* p, size_t avail) {
    uint32_t cp;
    const size_t n = sequenceLength(p, avail, cp);
    return n != 0 ? n : invalidSpan(p, avail);
}

}  // namespace

size_t utf8CharCount(const char* text, size_t size) {
    if (!text) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t count = 0;
    for (size_t i = 0; i < size; i += charLength(p + i, size - i)) ++count;
    return count;
}

size_t utf8CharOffset(const char* text, size_t size, size_t n) {
    if (!text) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    for (; i < size && n > 0; --n) i += charLength(p + i, size - i);
    return std::min(i, size);
}

size_t utf8CutLength(const char* text, size_t size, size_t maxBytes) {
    if (!text) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < size) {
        const size_t n = charLength(p + i, size - i);
        if (i + n > maxBytes) break;
        i += n;
    }
    return i;
}

void utf8Truncate(std::string& s, size_t maxBytes) { s.resize(utf8CutLength(s.data(), s.size(), maxBytes)); }

bool isValidUtf8(const char* text, size_t size) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < size) {
        uint32_t cp;
        const size_t n = sequenceLength(p + i, size - i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

void repairUtf8(const char* text, size_t size, std::string& out) {
    out.clear();
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < size) {
        uint32_t cp;
        const size_t n = sequenceLength(p + i, size - i, cp);
        if (n == 0) {
            out.append("\xEF\xBF\xBD");
            i += invalidSpan(p + i, size - i);
            continue;
        }
        if (cp != 0) out.append(text + i, n);
        i += n;
    }
}

}  // namespace tvui
