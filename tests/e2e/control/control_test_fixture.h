#pragma once
// The shared test helpers live in tests/support.
#include "support/control_test_fixture.h"
