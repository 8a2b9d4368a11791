// Runs a program and reads its standard output through a pipe as it comes, so a benchmark can
// time another program's whole run, its output consumed, from its own process.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Runs argv (argv[0] looked up on PATH), handing every chunk of its standard output to onOutput;
// its standard error stays the caller's. Returns the exit status, or -1 with *error set when it
// could not be run or ended by a signal.
int RunPiped(const std::vector<std::string>& argv, const std::function<void(const char*, size_t)>& onOutput,
             std::string* error);
