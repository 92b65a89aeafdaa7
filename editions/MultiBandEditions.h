#pragma once
// Identity of the two multiband deliverables.
#include "editions/Edition.h"

namespace editions {

constexpr Edition kZavJoxQel{"ZavJoxQel", FourCC('T', 'q', 'z', 'a'), "ZavJoxQel", "zavjoxpreset",
                             FourCC('K', 'W', 'D', 'H'), true};
constexpr Edition kZavJox{"ZavJox", FourCC('T', 'q', 'z', 'c'), "ZavJox", "zavjoxpreset", FourCC('K', 'W', 'D', 'B'),
                          false};

} // namespace editions
