#pragma once
// The shared test helpers live in tests/support.
#include "support/fake_transport.h"
