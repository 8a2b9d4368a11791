// The columns of file records waiting for the statement that inserts them, as the array texts
// ("{1,2}") it binds: a batch is one statement, whatever its size.
#pragma once

#include <cstddef>
#include <string>

#include "components/dbclient/PendingFiles.h"
#include "components/dbclient/ServerConnection.h"

namespace mav::dbclient {

class ServerFileRows {
 public:
  void Add(LONG track, LONG location, const WaitingFile& waiting) {
    const NewFile& file = waiting.file;
    Append(m_columns[0], std::to_string(track));
    Append(m_columns[1], std::to_string(location));
    Append(m_columns[2], std::to_string(file.start));
    Append(m_columns[3], std::to_string(file.end));
    Append(m_columns[4], std::to_string(file.size));
    Append(m_columns[5], file.isProtected ? "1" : "0");
    Append(m_columns[6], waiting.origin);
    ++m_count;
  }
  size_t Count() const { return m_count; }
  ServerParams Params(int64_t recorder) const {
    ServerParams params;
    params.Add(recorder);
    for (const std::string& column : m_columns) params.Add(column + "}");
    return params;
  }
  void Clear() {
    for (std::string& column : m_columns) column.clear();
    m_count = 0;
  }

 private:
  static void Append(std::string& column, const std::string& value) {
    column += column.empty() ? '{' : ',';
    column += value;
  }
  std::string m_columns[7];
  size_t m_count = 0;
};

}  // namespace mav::dbclient
