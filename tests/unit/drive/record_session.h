#pragma once
// The shared test helpers live in tests/support.
#include "support/record_session.h"
