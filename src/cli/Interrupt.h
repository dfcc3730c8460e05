#pragma once
#include "line/StopToken.h"

namespace kivo::cli {

// Ctrl-C and SIGTERM: the stop token every port's station is given.
using Interrupt = StopToken;

}  // namespace kivo::cli
