// A strict JSON reader for checking the tool's --json output: anything that is not exactly
// JSON (trailing commas, raw control characters, bad escapes, text after the value) throws.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mav::test {

class Json {
 public:
  enum class Kind { Null, Bool, Number, String, Array, Object };

  // Throws std::runtime_error naming the offset of the first fault.
  static Json Parse(const std::string& text);

  Kind kind() const { return m_kind; }
  bool IsNull() const { return m_kind == Kind::Null; }
  // Each accessor throws when the value is of another kind.
  bool AsBool() const;
  double AsDouble() const;
  // A number written as a whole number (no fraction, no exponent) that fits.
  uint64_t AsUInt64() const;
  int64_t AsInt64() const;
  const std::string& AsString() const;  // UTF-8
  const std::vector<Json>& AsArray() const;
  size_t size() const { return AsArray().size(); }
  const Json& operator[](size_t index) const;
  // Members in the order written; a name given twice throws at parse time.
  const std::vector<std::pair<std::string, Json>>& Members() const;
  bool Has(const std::string& name) const;
  const Json& operator[](const std::string& name) const;  // throws when missing
  std::vector<std::string> Keys() const;

 private:
  Kind m_kind = Kind::Null;
  bool m_bool = false;
  std::string m_text;  // a string's value, or a number as written
  std::vector<Json> m_items;
  std::vector<std::pair<std::string, Json>> m_members;

  friend class JsonReader;
};

}  // namespace mav::test
