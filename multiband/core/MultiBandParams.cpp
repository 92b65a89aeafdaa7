/*
 * Formats a parameter's host-visible name from its table row, prefixing band rows with "B" and
 * their one-based band.
 */
#include "multiband/core/MultiBandParams.h"

#include <cstdio>

namespace zavcore {

const char* ParamDisplayName(int idx, char* buf, std::size_t size) {
    if (!buf || size == 0) return "";
    buf[0] = '\0';
    if (idx < 0 || idx >= kNumMultiBandParams) return buf;
    const ParamRow& row = kParamTable[static_cast<std::size_t>(idx)];
    // Never writes past 64 bytes, even when the buffer is larger.
    const std::size_t cap = size < 64 ? size : 64;
    if (row.band >= 0)
        std::snprintf(buf, cap, "B%d %s", row.band + 1, row.name);
    else
        std::snprintf(buf, cap, "%s", row.name);
    return buf;
}

} // namespace zavcore
