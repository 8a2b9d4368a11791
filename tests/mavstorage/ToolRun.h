// Runs the built mavstorage program as a script would: its words, extra environment, and
// what it printed on each stream with its exit code.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "support/TestSupport.h"

namespace mav::test {

struct ToolResult {
  int exitCode = -1;  // 128 + signal when a signal ended it
  std::string out;
  std::string err;
};

// The test process's environment with env's variables set over it; cwd, when given, is the
// working folder of the program.
ToolResult RunTool(const std::vector<std::string>& words,
                   const std::vector<std::pair<std::string, std::string>>& env = {}, const std::string& cwd = {});

// The same with standard input a terminal at which typed has been typed ("\x04" ends the
// input as Ctrl-D does).
ToolResult RunToolOnTerminal(const std::vector<std::string>& words, const std::string& typed);

// The same for another copy of the program (an installed tree elsewhere).
ToolResult RunProgram(const std::string& program, const std::vector<std::string>& words,
                      const std::vector<std::pair<std::string, std::string>>& env = {});

// Starts the program with its standard output on a pipe whose reading end *output receives
// (the caller closes it), its other streams on /dev/null, and returns at once.
pid_t StartToolReading(const std::vector<std::string>& words, int* output);

// Starts the program with its streams on /dev/null and returns at once; the caller waits
// for it (WaitChild).
pid_t StartTool(const std::vector<std::string>& words,
                const std::vector<std::pair<std::string, std::string>>& env = {});

// A test with a machine state root of its own, shared by the test and the programs it runs,
// so that tests never see each other's registry even when run in one process.
class PrivateRootTest : public ::testing::Test {
 protected:
  const std::string& RootPath() const { return m_root.path(); }

 private:
  TempFolder m_root;
  ScopedEnv m_rootVariable{"MAV_ROOT", m_root.path().c_str()};
};

}  // namespace mav::test
