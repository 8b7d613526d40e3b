#pragma once
// The shared test helpers live in tests/support.
#include "support/interop_util.h"
