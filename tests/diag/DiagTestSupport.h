// What the diagnostics tests share: the video log file of the test machine (the test
// environment points "LogFilePath" at $MAV_ROOT/logs).
#pragma once

#include <string>
#include <vector>

#include "support/AppLogRecorder.h"

namespace mav::test {

std::string LogFolder();
std::string LogFile();
std::vector<std::string> LogLines();  // the file's lines, each with its line end
void StartFreshLog();                 // the log folder exists, the file does not

}  // namespace mav::test
