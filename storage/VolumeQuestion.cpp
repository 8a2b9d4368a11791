/*
 * Sets up volume questions, runs them and collects their answers. Set fixes the location, the
 * claims and the parts beforehand; Run makes the calls that may block and puts everything, the
 * last error included, into the question's answer. AskVolumeQuestions hands a batch to
 * RunBlockingCalls and copies an answer out only when its call is Done, so a question that a
 * helper may still be writing is not read. ReusableQuestion goes by the share count to tell
 * whether an object may be set again.
 */
#include "storage/VolumeQuestion.h"

#include <limits.h>
#include <sys/stat.h>

#include <vector>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/SystemCalls.h"
#include "platform/WideString.h"
#include "storage/LocationVolume.h"

namespace mav::storage {

namespace {

// Links are resolved first, so the parent compared is that of the real folder: "/mnt/a" gives
// "/mnt", and "/mnt" gives "/", because a slash at index 0 is kept.
bool IsOwnFileSystemRoot(const std::string& folder) {
  char resolved[PATH_MAX];
  if (!mav::platform::Sys().realpath(folder.c_str(), resolved) || std::string(resolved) == "/") return false;
  const std::string own = resolved;
  const std::string parent = own.substr(0, own.rfind('/') == 0 ? 1 : own.rfind('/'));
  struct stat ownStatus {
  }, aboveStatus{};
  if (mav::platform::Sys().stat(own.c_str(), &ownStatus) != 0 ||
      mav::platform::Sys().stat(parent.c_str(), &aboveStatus) != 0)
    return false;
  // Equal devices do not settle it: a bind mount within one file system has its parent's device
  // number, so the mount table is asked.
  if (ownStatus.st_dev != aboveStatus.st_dev) return true;
  mav::platform::VolumeMount mount;
  return mav::platform::GetVolumeMount(mav::platform::Utf8ToUtf16(own).c_str(), &mount) && mount.mountPoint == own;
}

}  // namespace

void VolumeQuestion::Set(const std::shared_ptr<const VolumeClaims>& claims, const WCHAR* locationPath, unsigned parts) {
  m_claims = claims;
  m_parts = parts;
  // A choice asks the same locations through the same questions each time: the translation is
  // kept while the path stays.
  if (!locationPath) locationPath = u"";
  if (!m_folder.empty() && m_path == locationPath) return;
  m_path.assign(locationPath);
  m_root.assign(m_path);
  m_root.push_back(u'\\');
  m_folder = mav::platform::TranslatePath(m_root.c_str());
}

void VolumeQuestion::Run() {
  // The object is reused, so what an earlier run answered must go first.
  answer = VolumeAnswer{};
  const auto failed = [this] {
    answer.answered = FALSE;
    // The last error belongs to the thread that ran the call, so it is taken here, before another
    // call can change it.
    answer.error = GetLastError();
  };
  // Static because the readiness points into the claims it was read with, and the answer outlives
  // this call.
  static const VolumeClaims kNoClaims;
  if (m_parts & kStatus) {
    answer.attributes = GetFileAttributesW(m_path.c_str());
    answer.exists = answer.attributes != INVALID_FILE_ATTRIBUTES;
    answer.existsError = answer.exists ? ERROR_SUCCESS : GetLastError();
    answer.readiness = ReadLocationReadiness(m_claims ? *m_claims : kNoClaims, m_path.c_str());
  }
  // From here to the figures the first failing part ends the run; the parts after it keep their
  // defaults.
  if ((m_parts & kExists) && GetFileAttributesW(m_path.c_str()) == INVALID_FILE_ATTRIBUTES) return failed();
  if ((m_parts & kClaim) && !ClaimedVolumeReady(m_claims ? *m_claims : kNoClaims, m_path.c_str())) return failed();
  if ((m_parts & kFigures) && !GetDiskFreeSpaceExW(m_root.c_str(), &answer.available, &answer.total, &answer.totalFree))
    return failed();
  if (m_parts & kIdentity)
    answer.identityKnown = mav::platform::GetVolumeIdentity(m_root.c_str(), &answer.identity) != FALSE;
  if (m_parts & kOwnRoot) answer.ownRoot = IsOwnFileSystemRoot(m_folder);
  if (m_parts & kMount) answer.mountKnown = mav::platform::GetVolumeMount(m_path.c_str(), &answer.mount) != FALSE;
  answer.answered = TRUE;
}

void AskVolumeQuestions(const std::shared_ptr<VolumeQuestion>* questions, size_t count, VolumeAnswer* answers,
                        void (*before)(void*), void* context) {
  // Kept from call to call on each thread: a choice asks every location each time.
  thread_local std::vector<mav::platform::BlockingCallSlot> slots;
  slots.resize(count);
  for (size_t i = 0; i < count; ++i) {
    slots[i].folder.assign(questions[i]->Folder());
    slots[i].call = questions[i];
  }
  mav::platform::RunBlockingCalls(slots.data(), count, before, context);
  for (size_t i = 0; i < count; ++i) {
    if (slots[i].outcome == mav::platform::CallOutcome::Done) {
      answers[i] = questions[i]->answer;
    } else {
      answers[i] = VolumeAnswer{};
      answers[i].error = ERROR_TIMEOUT;
    }
    // The slots live as long as the thread; a share left in one would make ReusableQuestion give
    // up the object each time.
    slots[i].call.reset();
  }
}

VolumeAnswer AskVolumeQuestion(const std::shared_ptr<const VolumeClaims>& claims, const WCHAR* locationPath,
                               unsigned parts) {
  thread_local std::shared_ptr<VolumeQuestion> kept;
  VolumeQuestion& question = ReusableQuestion(&kept);
  question.Set(claims, locationPath, parts);
  VolumeAnswer answer;
  AskVolumeQuestions(&kept, 1, &answer);
  if (!answer.answered) SetLastError(answer.error);
  return answer;
}

VolumeQuestion& ReusableQuestion(std::shared_ptr<VolumeQuestion>* slot) {
  // A count of one is the slot's own share; a helper still holding the question makes it more.
  if (!*slot || slot->use_count() != 1) *slot = std::make_shared<VolumeQuestion>();
  return **slot;
}

}  // namespace mav::storage
