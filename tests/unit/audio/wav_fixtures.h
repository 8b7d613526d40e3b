#pragma once
// The shared test helpers live in tests/support.
#include "support/wav_fixtures.h"
