#pragma once
// The shared test helpers live in tests/support.
#include "support/dvd_e2e_util.h"
