#pragma once
// The shared test helpers live in tests/support.
#include "support/sim_test_util.h"
