#pragma once
// Identity of the two single-band deliverables.
#include "editions/Edition.h"

namespace editions {

constexpr Edition kJoxQel{"JoxQel", FourCC('T', 'q', 'z', 'b'), "JoxQel", "joxqelpreset", FourCC('K', 'W', 'D', 'H'),
                          true};
constexpr Edition kJox{"Jox", FourCC('T', 'q', 'z', 'd'), "Jox", "joxpreset", FourCC('K', 'W', 'D', 'J'), false};

} // namespace editions
