// Test fixtures of the units tests: a log manager writing to a file in a
// temporary folder and installed in the application context.
#pragma once

#include "common/app/app_context.h"
#include "common/app/conversion.h"
#include "common/app/log_mgr.h"
#include "tests/applog/log_to_file.h"

namespace unitstest {

using LogToFile = q7test::LogToFile;

}  // namespace unitstest
