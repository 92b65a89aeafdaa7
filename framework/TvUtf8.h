#pragma once
// UTF-8 checking, repair and character-wise measuring: names read from state chunks and preset
// files, the editors' text fields and the drawing backend.
// A character is one well-formed sequence; each ill-formed span counts as one character, as
// repairUtf8 shows it (one U+FFFD).
#include <cstddef>
#include <cstdint>
#include <string>

namespace tvui {

// True when [text, text + size) is well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool isValidUtf8(const char* text, size_t size);

// Copies [text, text + size) into out, replacing every ill-formed sequence by U+FFFD and
// dropping NUL bytes; out keeps its capacity between calls. Any thread.
void repairUtf8(const char* text, size_t size, std::string& out);

// Number of characters in [text, text + size). Any thread.
size_t utf8CharCount(const char* text, size_t size);

// Byte offset of character n (0-based) in [text, text + size); size when n >= the count. Any thread.
size_t utf8CharOffset(const char* text, size_t size, size_t n);

// Largest length <= maxBytes (and <= size) at which [text, text + size) can be cut without
// splitting a character. Any thread.
size_t utf8CutLength(const char* text, size_t size, size_t maxBytes);

// Shortens s to at most maxBytes bytes at a character boundary. Any thread.
void utf8Truncate(std::string& s, size_t maxBytes);

}  // namespace tvui
