// IMvsFileEnum over the file rows of a query, read a page at a time so that a million files
// never sit in memory, and no read lock is held between calls. Rows that change while it
// walks show in the pages it has not read yet. It keeps its database alive.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "components/dbclient/VideoStore.h"
#include "components/server/ComponentServer.h"

namespace mav::dbclient {

class FileEnumerator : public mav::component::ComObject<IMvsFileEnum> {
 public:
  // S_OK with *files standing on the first file; S_FALSE and null when there is none.
  // Throws DatabaseError.
  static HRESULT Start(std::shared_ptr<VideoStore> database, const FileQuery& query, IMvsFileEnum** files);

  HRESULT STDMETHODCALLTYPE Current(MvsFileInfo* fileInfo) override;
  HRESULT STDMETHODCALLTYPE MoveNext(VARIANT_BOOL* more) override;

  static constexpr size_t kPageSize = 256;

 private:
  FileEnumerator(std::shared_ptr<VideoStore> database, const FileQuery& query);
  // Replaces the page with the rows after the cursor; false when there are none.
  bool ReadPage();

  std::mutex m_mutex;
  const std::shared_ptr<VideoStore> m_database;
  const FileQuery m_query;
  FileCursor m_cursor;
  std::vector<MvsFileInfo> m_page;
  size_t m_count = 0;     // rows in the page
  size_t m_position = 0;  // the row it stands on
  bool m_finished = false;
};

}  // namespace mav::dbclient
