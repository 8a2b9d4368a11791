// The small command-line parser the subcommands share: named options (--name VALUE or
// --name=VALUE, and flags), positional words (a negative number among them), and "--" to end
// the options.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace mavstorage {

struct Option {
  const char* name;  // with its dashes: "--json"
  bool takesValue;
};

class Arguments {
 public:
  // Throws UsageError for an unknown option, an option given twice or a value missing.
  Arguments(const std::vector<std::string>& words, std::initializer_list<Option> options);

  bool Has(const std::string& option) const { return m_values.count(option) != 0; }
  // The option's value, or fallback when it was not given.
  std::string Value(const std::string& option, const std::string& fallback = {}) const;
  // Throws UsageError when the option was not given.
  const std::string& Required(const std::string& option) const;

  // Checks the count of positional words against their names (the first `required` of them
  // must be there) and returns them.
  const std::vector<std::string>& Positional(std::initializer_list<const char*> names, size_t required) const;
  // The same where the last name may repeat without end: "PATH:TYPE..." takes any number of
  // words after those before it.
  const std::vector<std::string>& RepeatingPositional(std::initializer_list<const char*> names, size_t required) const;

 private:
  std::map<std::string, std::string> m_values;
  std::vector<std::string> m_positional;
};

// True when the words ask for help (--help or -h before any "--").
bool AsksForHelp(const std::vector<std::string>& words);

// Whole-word unsigned numbers: decimal, or hexadecimal with 0x. Throws UsageError naming
// `what` for anything else or a value above max.
uint64_t ParseUnsigned(const std::string& text, uint64_t max, const std::string& what);
// The same with an optional leading minus, within [min, max].
int64_t ParseSigned(const std::string& text, int64_t min, int64_t max, const std::string& what);

}  // namespace mavstorage
