// The volume figures of the locations as one choice of location read them: asked of all the
// locations at once (one hand-over to the helpers, each question under the volume bound), so
// that the event index check and the weighing after it ask each volume once. What a volume
// answered is kept whole, failure and last error included, and is given again in place of a
// second question.
#pragma once

#include <memory>
#include <vector>

#include "storage/VolumeQuestion.h"

namespace mav::storage {

class VolumeReadings {
 public:
  // Asks every location of paths that this choice has not read yet (the same string, not an
  // equal one: the choice's records stay put while it runs), with its volume's identity when
  // withIdentity; before runs on this thread meanwhile, and runs once even when nothing is asked.
  void ReadAll(const std::shared_ptr<const VolumeClaims>& claims, const WCHAR* const* paths, size_t count,
               bool withIdentity, void (*before)(void*) = nullptr, void* context = nullptr);

  // The answer for a location path read this choice, or null.
  const VolumeAnswer* Find(const WCHAR* locationPath) const;

  // The kept answer as QueryLocationVolume gives it: the outputs, or FALSE with the last error.
  // A path not read yet is asked now.
  BOOL Query(const std::shared_ptr<const VolumeClaims>& claims, const WCHAR* locationPath, ULARGE_INTEGER* available,
             ULARGE_INTEGER* total, ULARGE_INTEGER* totalFree);

  // Forgets every answer, for the next choice; the question objects are kept for reuse.
  void Clear() {
    m_paths.clear();
    m_answers.clear();
  }

 private:
  std::vector<const WCHAR*> m_paths;
  std::vector<VolumeAnswer> m_answers;
  std::vector<std::shared_ptr<VolumeQuestion>> m_questions;  // reused while no helper holds one
  std::vector<const WCHAR*> m_asking;
};

}  // namespace mav::storage
