/*
 * Gets the go-ahead for a command, from --yes or from a reply at the terminal; NeedsAsking decides
 * whether AskToGoOn has to be called.
 */
#include "Consent.h"

#include <unistd.h>

#include <cctype>
#include <iostream>

#include "Command.h"

namespace mavstorage {

bool NeedsAsking(bool yes, const std::string& what) {
  if (yes) return false;
  if (isatty(STDIN_FILENO) == 1) return true;
  throw UsageError(what + " asks first, but standard input is not a terminal to ask on: give --yes to go ahead");
}

bool AskToGoOn(const std::string& question) {
  std::cerr << question << " [y/N] " << std::flush;
  std::string reply;
  if (!std::getline(std::cin, reply)) {
    std::cerr << '\n';
    return false;
  }
  std::string word;
  // Drops all whitespace and folds case, so " Yes" and a "y" before a carriage return both count.
  for (char c : reply)
    if (!std::isspace(static_cast<unsigned char>(c)))
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return word == "y" || word == "yes";
}

}  // namespace mavstorage
