#pragma once
#include "station/QuietViews.h"

namespace kivo::test {
using kivo::CountingCurves;
using kivo::QuietCalibrationView;
using kivo::QuietProgramView;
}  // namespace kivo::test
