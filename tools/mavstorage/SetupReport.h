// What mavstorage setup did with each part of a machine state, in the order it went, and the
// steps left to the administrator; printed as text or JSON once setup has ended.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "platform/WinError.h"

namespace mavstorage {

enum class SetupState { Made, Found, Repaired, Failed };

struct SetupItem {
  SetupState state;
  std::string part;    // "root", "ConfigPath", "libMavSettings.so"
  std::string detail;  // where it is, or what it holds
  std::string was;     // what a repair replaced; empty otherwise
};

class SetupReport {
 public:
  explicit SetupReport(std::string root) : m_root(std::move(root)) {}

  void Add(SetupState state, std::string part, std::string detail, std::string was = {});
  // A step only the administrator can take, printed after the parts.
  void Next(std::string step) { m_next.push_back(std::move(step)); }

  bool Empty() const { return m_items.empty(); }

  void PrintText(std::ostream& out) const;
  // {"root", "result", "parts": [{"state", "part", "detail", "was"?}], "next": [...]}
  void PrintJson(std::ostream& out, HRESULT result) const;

 private:
  std::string m_root;
  std::vector<SetupItem> m_items;
  std::vector<std::string> m_next;
};

const char* SetupStateText(SetupState state);

}  // namespace mavstorage
