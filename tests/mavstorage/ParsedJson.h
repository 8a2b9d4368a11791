// The tool's --json output read with nlohmann-json, members in the order written. Anything
// that is not exactly one JSON value throws, and so does a name written twice in one object.
#pragma once

#include <nlohmann/json.hpp>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace mav::test {

using Json = nlohmann::ordered_json;

inline Json ParseJson(const std::string& text) {
  std::vector<std::set<std::string>> names;  // of each object open at this point
  return Json::parse(text, [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) {
      names.emplace_back();
    } else if (event == Json::parse_event_t::object_end) {
      names.pop_back();
    } else if (event == Json::parse_event_t::key && !names.back().insert(parsed.get<std::string>()).second) {
      throw std::runtime_error("the name \"" + parsed.get<std::string>() + "\" twice in one object");
    }
    return true;
  });
}

// An object's names in the order written.
inline std::vector<std::string> Keys(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& member : object.items()) keys.push_back(member.key());
  return keys;
}

}  // namespace mav::test
