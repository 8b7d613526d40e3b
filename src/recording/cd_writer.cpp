#include "recording/cd_writer.h"
