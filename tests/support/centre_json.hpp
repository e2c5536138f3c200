#pragma once

// The JSON library, for the tests that read the centre as `wrenly-centre list` prints it
// (Sandbox::listCentre). Kept out of test_support.hpp: it is the costliest header to compile, and
// most of what the harness offers does not need it.

#include <nlohmann/json.hpp>

#include "tests/support/test_support.hpp"
