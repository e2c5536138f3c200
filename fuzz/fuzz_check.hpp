#pragma once

// What a fuzzer does when a property does not hold: it says which, with the input's size, and
// aborts, so that libFuzzer saves the input that broke it.

#include <cstdio>
#include <cstdlib>

namespace wrenly::fuzz {

inline void require(bool holds, const char* property) {
    if (holds) return;
    std::fprintf(stderr, "property violated: %s\n", property);
    std::abort();
}

}  // namespace wrenly::fuzz
