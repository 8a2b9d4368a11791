/*
 * Collects the outcome of setup in memory and prints it in one go, as a table or as JSON. Add and
 * Next append to two lists that both printers read in insertion order and leave unchanged, so a
 * step recorded after printing is not shown. The text form escapes strings before laying them out,
 * while the JSON form hands them to JsonWriter as they are.
 */
#include "SetupReport.h"

#include "JsonWriter.h"
#include "Results.h"
#include "TextOutput.h"

namespace mavstorage {

// Failed leaves the switch for the final return, which also answers a value outside the enum.
const char* SetupStateText(SetupState state) {
  switch (state) {
    case SetupState::Made:
      return "made";
    case SetupState::Found:
      return "found";
    case SetupState::Repaired:
      return "repaired";
    case SetupState::Failed:
      break;
  }
  return "failed";
}

void SetupReport::Add(SetupState state, std::string part, std::string detail, std::string was) {
  m_items.push_back({state, std::move(part), std::move(detail), std::move(was)});
}

void SetupReport::PrintText(std::ostream& out) const {
  out << "machine state " << PrintableText(m_root) << ":\n";
  std::vector<std::vector<std::string>> rows = {{"state", "part", "detail"}};
  for (const SetupItem& item : m_items)
    rows.push_back({SetupStateText(item.state), PrintableText(item.part),
                    PrintableText(item.detail) + (item.was.empty() ? "" : " (was " + PrintableText(item.was) + ")")});
  PrintTable(out, rows, "  ");
  if (m_next.empty()) return;
  out << "\nNext:\n";
  for (const std::string& step : m_next) out << "  " << PrintableText(step) << '\n';
}

void SetupReport::PrintJson(std::ostream& out, HRESULT result) const {
  JsonWriter json(out);
  BeginJsonAnswer(json, result).Key("root").String(m_root).Key("parts").BeginArray();
  for (const SetupItem& item : m_items) {
    json.BeginObject().Key("state").String(SetupStateText(item.state)).Key("part").String(item.part);
    json.Key("detail").String(item.detail);
    // A reader must treat this key as optional, whereas next is written even when it holds no
    // steps.
    if (!item.was.empty()) json.Key("was").String(item.was);
    json.EndObject();
  }
  json.EndArray().Key("next").BeginArray();
  for (const std::string& step : m_next) json.String(step);
  json.EndArray().EndObject();
}

}  // namespace mavstorage
