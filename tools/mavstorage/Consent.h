// How a command that cannot be undone gets the go-ahead: --yes on the command line, or a
// "yes" typed at the terminal that standard input is. A script without --yes is refused.
#pragma once

#include <string>

namespace mavstorage {

// Throws UsageError (exit 2) when --yes is missing and standard input is no terminal to ask
// on; what says what would be done ("deleting a key"). Returns whether asking is needed.
bool NeedsAsking(bool yes, const std::string& what);

// Writes question and " [y/N] " on standard error and reads one line from standard input:
// true for "y" or "yes" (any case), false for anything else or the end of the input.
bool AskToGoOn(const std::string& question);

}  // namespace mavstorage
