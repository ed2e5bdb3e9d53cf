// The entry point every fuzz target defines: libFuzzer calls it, and so does
// the seed replay of the everyday build.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
