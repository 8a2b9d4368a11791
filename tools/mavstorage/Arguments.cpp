/*
 * Sorts a subcommand's words into an option map and a positional list in one pass, and turns
 * number text into integers. The constructor checks words against the option table alone; missing
 * options, the count of positional words and number ranges come to light when the command calls
 * Required, Positional or the parse functions. Violations are thrown as UsageError.
 */
#include "Arguments.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "Command.h"

namespace mavstorage {

Arguments::Arguments(const std::vector<std::string>& words, std::initializer_list<Option> options) {
  bool optionsEnded = false;
  for (size_t i = 0; i < words.size(); ++i) {
    // A lone "-" is too short to be an option and counts as a positional word.
    const std::string& word = words[i];
    // A negative number is a word, not an option.
    const bool isOption = word.size() >= 2 && word[0] == '-' && !std::isdigit(static_cast<unsigned char>(word[1]));
    if (optionsEnded || !isOption) {
      m_positional.push_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    std::string name = word;
    std::string value;
    bool inlineValue = false;
    // Long options alone are split at the first "=": "--size=5" becomes "--size" and "5", and
    // "--size=" is given with an empty value. "-x=5" is looked up whole.
    if (size_t equals = word.find('='); word.compare(0, 2, "--") == 0 && equals != std::string::npos) {
      name = word.substr(0, equals);
      value = word.substr(equals + 1);
      inlineValue = true;
    }
    const Option* known = nullptr;
    for (const Option& option : options)
      if (name == option.name) known = &option;
    if (!known) throw UsageError("unknown option '" + name + "'");
    if (m_values.count(name)) throw UsageError("option " + name + " given twice");
    if (known->takesValue && !inlineValue) {
      if (i + 1 >= words.size()) throw UsageError("option " + name + " needs a value");
      // The next word is taken whatever it looks like, so "--channel -1" works. Advancing i keeps
      // it from being read again as a word of its own.
      value = words[++i];
    } else if (!known->takesValue && inlineValue) {
      throw UsageError("option " + name + " takes no value");
    }
    m_values[name] = value;
  }
}

std::string Arguments::Value(const std::string& option, const std::string& fallback) const {
  auto found = m_values.find(option);
  return found == m_values.end() ? fallback : found->second;
}

const std::string& Arguments::Required(const std::string& option) const {
  auto found = m_values.find(option);
  if (found == m_values.end()) throw UsageError("missing option " + option);
  return found->second;
}

const std::vector<std::string>& Arguments::Positional(std::initializer_list<const char*> names, size_t required) const {
  // With one word given and two required, index 1 is the first name not filled. This needs
  // required to be no larger than names.size().
  if (m_positional.size() < required) throw UsageError(std::string("missing ") + names.begin()[m_positional.size()]);
  if (m_positional.size() > names.size()) throw UsageError("unexpected argument '" + m_positional[names.size()] + "'");
  return m_positional;
}

const std::vector<std::string>& Arguments::RepeatingPositional(std::initializer_list<const char*> names,
                                                               size_t required) const {
  // The index is held at the last name, which stands for the repeated words as well, so names must
  // not be empty.
  if (m_positional.size() < required)
    throw UsageError(std::string("missing ") + names.begin()[std::min(m_positional.size(), names.size() - 1)]);
  return m_positional;
}

bool AsksForHelp(const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    if (word == "--") return false;
    // Words are compared without knowledge of the options, so an option value that reads "--help"
    // asks for help too.
    if (word == "--help" || word == "-h") return true;
  }
  return false;
}

uint64_t ParseUnsigned(const std::string& text, uint64_t max, const std::string& what) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  // Characters are checked first because strtoull itself skips leading spaces and accepts a sign,
  // turning "-1" into a huge number.
  bool valid = !digits.empty();
  for (char c : digits)
    valid = valid && (hex ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c)));
  if (valid) {
    errno = 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(digits.c_str(), &end, hex ? 16 : 10);
    if (errno != ERANGE && *end == '\0' && value <= max) return value;
  }
  throw UsageError(what + " must be a number from 0 to " + std::to_string(max) + ", not '" + text + "'");
}

int64_t ParseSigned(const std::string& text, int64_t min, int64_t max, const std::string& what) {
  const bool negative = !text.empty() && text[0] == '-';
  // The limit is the largest magnitude for the sign given. Subtracting in unsigned arithmetic
  // avoids overflow at the lowest value: INT32_MIN gives 2147483648, which could not be had by
  // negating it as an int32_t.
  const uint64_t limit = negative ? (min < 0 ? 0 - static_cast<uint64_t>(min) : 0) : static_cast<uint64_t>(max);
  try {
    uint64_t magnitude = ParseUnsigned(negative ? text.substr(1) : text, limit, what);
    return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  } catch (const UsageError&) {
    // The inner message would show the magnitude's range and text without its minus, so it is
    // replaced by one with the signed range.
    throw UsageError(what + " must be a number from " + std::to_string(min) + " to " + std::to_string(max) + ", not '" +
                     text + "'");
  }
}

}  // namespace mavstorage
