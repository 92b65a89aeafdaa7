#pragma once
// UTF-8 checking and repair for text handed to the drawing backend.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tvui {

// True when [text, text + size) is well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool isValidUtf8(const char* text, size_t size);

// Copies [text, text + size) into out, replacing every ill-formed sequence by U+FFFD and
// dropping NUL bytes; out keeps its capacity between calls. Any thread.
void repairUtf8(const char* text, size_t size, std::string& out);

}  // namespace tvui
