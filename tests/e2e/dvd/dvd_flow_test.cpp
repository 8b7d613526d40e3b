// Command sequences of the DVD writer on the emulated recorder.

#include "dvd_e2e_util.h"

namespace {
using namespace dvd_e2e;
}  // namespace
