#pragma once
// The shared test helpers live in tests/support.
#include "support/memory_source.h"
