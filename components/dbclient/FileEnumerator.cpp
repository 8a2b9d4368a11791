/*
 * Walks the rows of a query one page at a time. Start reads the first page, Current copies out the
 * row at m_position, and MoveNext steps within the page or has ReadPage fetch the next one. The
 * mutex keeps position, page and cursor consistent between concurrent callers.
 */
#include "components/dbclient/FileEnumerator.h"

#include "components/dbclient/MethodGuard.h"
#include "platform/ComPtr.h"

namespace mav::dbclient {

FileEnumerator::FileEnumerator(std::shared_ptr<VideoStore> database, const FileQuery& query)
    : m_database(std::move(database)), m_query(query), m_cursor(VideoStore::FirstCursor(query)), m_page(kPageSize) {}

HRESULT FileEnumerator::Start(std::shared_ptr<VideoStore> database, const FileQuery& query, IMvsFileEnum** files) {
  CComPtr<FileEnumerator> enumerator(new FileEnumerator(std::move(database), query));
  // No lock is needed yet, as no other thread can hold the new object.
  if (!enumerator->ReadPage()) return S_FALSE;
  *files = enumerator.Detach();
  return S_OK;
}

bool FileEnumerator::ReadPage() {
  // The read advances a copy, so one that throws leaves m_cursor in place and a repeated call asks
  // from the same point.
  FileCursor cursor = m_cursor;
  size_t count = m_database->ReadFiles(m_query, cursor, m_page.data(), m_page.size());
  if (count == 0) return false;
  m_cursor = cursor;
  m_count = count;
  m_position = 0;
  return true;
}

HRESULT FileEnumerator::Current(MvsFileInfo* fileInfo) {
  if (!fileInfo) return E_POINTER;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_finished) {
    *fileInfo = MvsFileInfo{};
    return HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS);
  }
  *fileInfo = m_page[m_position];
  return S_OK;
}

HRESULT FileEnumerator::MoveNext(VARIANT_BOOL* more) {
  if (!more) return E_POINTER;
  *more = VARIANT_FALSE;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_finished) return S_FALSE;
  if (m_position + 1 < m_count) {
    ++m_position;
    *more = VARIANT_TRUE;
    return S_OK;
  }
  // A short page was the last one; a full one may have more behind it. A failed read leaves
  // the enumerator where it was, so the call can be repeated.
  bool moved = false;
  HRESULT result = Guarded(m_database->Name(), [&] {
    // With 300 files the first page holds 256 and the second 44, which ends the walk without a
    // third read; with exactly 256, a second read finds nothing.
    moved = m_count == m_page.size() && ReadPage();
    return S_OK;
  });
  if (FAILED(result)) return result;
  if (!moved) {
    m_finished = true;
    return S_FALSE;
  }
  *more = VARIANT_TRUE;
  return S_OK;
}

}  // namespace mav::dbclient
