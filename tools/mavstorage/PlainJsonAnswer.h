// --json for the commands that have nothing to show but their result (the writers: init,
// reg set, db add-file, ...): what they print for people is kept off standard output and
// the answer is the JSON envelope, with that text as its "lines".
#pragma once

#include <string>
#include <vector>

#include "Command.h"

namespace mavstorage {

// True when the command writes its own JSON: its help lists --json among its options.
bool WritesOwnJson(const Command& command);

// Runs the command on words without their --json (the first before any "--"), its standard
// output held back, and prints the envelope: the result the exit code and the failure it
// reported stand for. Returns the command's exit code.
int RunWithPlainJsonAnswer(const Command& command, const std::vector<std::string>& words);

// The words hold --json before any "--".
bool AsksForJson(const std::vector<std::string>& words);

}  // namespace mavstorage
