/*
 * Keeps the answers of one choice, looked up by the path's pointer until Clear. m_paths and
 * m_answers run in step: ReadAll asks in one batch for the paths Find does not know and appends to
 * both, and Query serves from them, reading a missing path first. A pointer from Find holds only
 * until the next ReadAll or Clear, since m_answers may move as it grows.
 */
#include "storage/VolumeReadings.h"

namespace mav::storage {

void VolumeReadings::ReadAll(const std::shared_ptr<const VolumeClaims>& claims, const WCHAR* const* paths, size_t count,
                             bool withIdentity, void (*before)(void*), void* context) {
  m_asking.clear();
  for (size_t i = 0; i < count; ++i)
    if (!Find(paths[i])) m_asking.push_back(paths[i]);
  const size_t asked = m_asking.size();
  if (m_questions.size() < asked) m_questions.resize(asked);
  unsigned parts = VolumeQuestion::kClaim | VolumeQuestion::kFigures;
  if (withIdentity) parts |= VolumeQuestion::kIdentity;
  for (size_t i = 0; i < asked; ++i) ReusableQuestion(&m_questions[i]).Set(claims, m_asking[i], parts);

  const size_t first = m_answers.size();
  m_answers.resize(first + asked);
  if (asked == 0) {
    if (before) before(context);
  } else {
    AskVolumeQuestions(m_questions.data(), asked, m_answers.data() + first, before, context);
  }
  // Added only after the asking, so that a Find made from before does not meet an answer that is
  // still unfilled.
  m_paths.insert(m_paths.end(), m_asking.begin(), m_asking.end());
}

const VolumeAnswer* VolumeReadings::Find(const WCHAR* locationPath) const {
  for (size_t i = 0; i < m_paths.size(); ++i)
    if (m_paths[i] == locationPath) return &m_answers[i];
  return nullptr;
}

BOOL VolumeReadings::Query(const std::shared_ptr<const VolumeClaims>& claims, const WCHAR* locationPath,
                           ULARGE_INTEGER* available, ULARGE_INTEGER* total, ULARGE_INTEGER* totalFree) {
  const VolumeAnswer* answer = Find(locationPath);
  if (!answer) {
    ReadAll(claims, &locationPath, 1, false);
    // Not null now: ReadAll has appended this very pointer, whether its question was answered or
    // not.
    answer = Find(locationPath);
  }
  if (!answer->answered) {
    SetLastError(answer->error);
    return FALSE;
  }
  if (available) *available = answer->available;
  if (total) *total = answer->total;
  if (totalFree) *totalFree = answer->totalFree;
  return TRUE;
}

}  // namespace mav::storage
