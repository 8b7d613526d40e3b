#pragma once
// The shared test helpers live in tests/support.
#include "support/drive_test_support.h"
