#include "components/dbclient/ServerText.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

namespace mav::dbclient {

namespace {

constexpr char kElided[] = "\xE2\x80\xA6";  // …
// Shorter pieces ("-c", a port, "on") are everywhere in a message and say nothing secret.
constexpr size_t kShortestHidden = 3;
constexpr char kDefaultPort[] = "5432";

bool IsShownOption(const char* keyword) {
  for (const char* shown : {"host", "hostaddr", "port", "dbname"})
    if (std::strcmp(keyword, shown) == 0) return true;
  return false;
}

std::string Lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::vector<std::string> Split(const std::string& text, const char* separators) {
  std::vector<std::string> pieces;
  std::string piece;
  for (char c : text) {
    if (std::strchr(separators, c)) {
      pieces.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  pieces.push_back(piece);
  return pieces;
}

// Marks in mask each place where needle occurs in haystack, but not one that lies wholly in
// what keep marks.
void MarkOccurrences(const std::string& haystack, const std::string& needle, std::vector<bool>& mask,
                     const std::vector<bool>& keep) {
  if (needle.empty()) return;
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) {
    const size_t end = at + needle.size();
    bool kept = true;
    for (size_t i = at; i < end && kept; ++i) kept = keep[i];
    if (kept) continue;
    for (size_t i = at; i < end; ++i) mask[i] = true;
  }
}

}  // namespace

ServerText::ServerText(const std::string& connection) {
  char* parseError = nullptr;
  std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(PQconninfoParse(connection.c_str(), &parseError),
                                                                       &PQconninfoFree);
  PQfreemem(parseError);
  std::vector<std::string> values;
  std::vector<std::string> hosts, ports;
  if (!options) {
    // Nothing is known to be a host or a database: every piece of the string is hidden.
    values.push_back(connection);
  } else {
    for (const PQconninfoOption* option = options.get(); option->keyword; ++option) {
      if (!option->val || !*option->val) continue;
      const std::string value = option->val;
      if (!IsShownOption(option->keyword)) {
        values.push_back(value);
        continue;
      }
      m_shown.push_back(value);
      for (const std::string& piece : Split(value, ",")) {
        if (!piece.empty()) m_shown.push_back(piece);
        if (std::strcmp(option->keyword, "host") == 0) hosts.push_back(piece);
        if (std::strcmp(option->keyword, "port") == 0) ports.push_back(piece);
      }
    }
  }
  // libpq names a socket by its folder and port: "/run/postgresql/.s.PGSQL.5432".
  if (ports.empty()) ports.emplace_back(kDefaultPort);
  for (const std::string& host : hosts) {
    if (host.empty() || (host[0] != '/' && host[0] != '@')) continue;
    for (const std::string& port : ports) m_shown.push_back(host + "/.s.PGSQL." + (port.empty() ? kDefaultPort : port));
  }
  for (const std::string& value : values) {
    std::vector<std::string> pieces = Split(value, " \t\n=,'\"");
    pieces.push_back(value);
    for (const std::string& piece : pieces)
      if (piece.size() >= kShortestHidden && std::find(m_shown.begin(), m_shown.end(), piece) == m_shown.end())
        m_hidden.push_back(Lowered(piece));
  }
  // The longest first, so that a value holding another is hidden whole.
  std::sort(m_hidden.begin(), m_hidden.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string ServerText::Clean(const char* text) const {
  std::string line = text ? text : "";
  line.resize(std::min({line.find('\n'), line.find('\r'), line.size()}));
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  if (line.empty()) return "no reason given";

  std::vector<bool> hidden(line.size(), false);
  // Quoted parts first: libpq quotes what it took from the string.
  for (size_t open = line.find('"'); open != std::string::npos; open = line.find('"', open + 1)) {
    size_t close = line.find('"', open + 1);
    if (close == std::string::npos) close = line.size();
    const std::string quoted = line.substr(open + 1, close - open - 1);
    if (!quoted.empty() && std::find(m_shown.begin(), m_shown.end(), quoted) == m_shown.end())
      for (size_t i = open + 1; i < close; ++i) hidden[i] = true;
    open = close;
    if (open == line.size()) break;
  }
  // Then the values wherever they stand, except inside a shown one (a user "db1" inside the
  // host "db1.site" says nothing the host does not).
  const std::string folded = Lowered(line);
  std::vector<bool> shown(line.size(), false);
  const std::vector<bool> nothing(line.size(), false);
  for (const std::string& value : m_shown) MarkOccurrences(folded, Lowered(value), shown, nothing);
  for (const std::string& value : m_hidden) MarkOccurrences(folded, value, hidden, shown);

  std::string clean;
  for (size_t i = 0; i < line.size(); ++i) {
    if (!hidden[i])
      clean += line[i];
    else if (i == 0 || !hidden[i - 1])
      clean += kElided;
  }
  return clean;
}

}  // namespace mav::dbclient
