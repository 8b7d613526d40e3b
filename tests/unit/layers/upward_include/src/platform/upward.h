#pragma once
// A platform header that reaches up into the control: the layer check must refuse it.
#include "control/orvane2.h"
