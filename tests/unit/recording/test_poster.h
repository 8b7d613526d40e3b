#pragma once
// The shared test helpers live in tests/support.
#include "support/test_poster.h"
