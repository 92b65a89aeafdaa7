#pragma once
// Seed inputs of a fuzz target, defined next to its LLVMFuzzerTestOneInput.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

std::vector<std::string> FuzzSeeds();

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
