// One question about a location's volume, asked on a helper thread under the volume bound, so
// that a file system that stopped answering costs its caller the bound and no more: whether the
// location's folder is there, whether its claim holds, its space figures, which volume it is.
// A question that timed out, or was refused because an earlier one on the same folder is still
// stuck, answers FALSE with ERROR_TIMEOUT.
#pragma once

#include <memory>
#include <string>

#include "platform/BlockingCall.h"
#include "platform/Volume.h"
#include "platform/VolumeIdentity.h"
#include "platform/VolumeMount.h"
#include "storage/LocationReadiness.h"
#include "storage/VolumeClaims.h"

namespace mav::storage {

struct VolumeAnswer {
  BOOL answered = FALSE;
  DWORD error = ERROR_SUCCESS;  // the last error when not answered
  ULARGE_INTEGER available{}, total{}, totalFree{};
  bool identityKnown = false;  // asked for, and the volume told it
  mav::platform::VolumeIdentity identity;
  // kStatus: whether the folder is there (else why not) and whether it is on its disk; its
  // pointers lead into the claims the question was asked with.
  bool exists = false;
  DWORD attributes = 0;  // GetFileAttributesW's, when it is there
  DWORD existsError = ERROR_SUCCESS;
  LocationReadiness readiness;
  // kMount: where the folder is mounted and from what.
  bool mountKnown = false;
  mav::platform::VolumeMount mount;
  // kOwnRoot: the folder (links followed) is the root of a file system of its own: on another
  // device than the folder above it, or a mount point in the mount table (a bind mount); the
  // system's root is not.
  bool ownRoot = false;
};

class VolumeQuestion : public mav::platform::BlockingCall {
 public:
  enum Parts : unsigned {
    kExists = 1,    // the folder's status reads and it is there (a drive: its link leads somewhere)
    kClaim = 2,     // ClaimedVolumeReady
    kFigures = 4,   // GetDiskFreeSpaceExW on the location's root
    kIdentity = 8,  // GetVolumeIdentity, after the figures (a failure there leaves it unknown)
    kStatus = 16,   // exists and readiness told in the answer, neither failing it (for reports)
    kMount = 32,    // GetVolumeMount, told in the answer without failing it
    kOwnRoot = 64,  // whether it is a file system's root, told without failing it
  };

  // What to ask about which location; claims are shared, not copied, and outlive the question
  // however long it stays stuck. Reuses the question's strings.
  void Set(const std::shared_ptr<const VolumeClaims>& claims, const WCHAR* locationPath, unsigned parts);

  // The folder the question reaches, as the system writes it: what a stuck question blocks.
  const std::string& Folder() const { return m_folder; }
  const WCHAR* LocationPath() const { return m_path.c_str(); }

  void Run() override;

  // Written by Run; read once the question is done (AskVolumeQuestions copies it out).
  VolumeAnswer answer;

 private:
  std::shared_ptr<const VolumeClaims> m_claims;
  std::u16string m_path;
  std::u16string m_root;  // the path and one backslash, as a volume is asked about
  std::string m_folder;
  unsigned m_parts = 0;
};

// Asks count questions at once, each under its own bound, and puts their answers in answers;
// before (when given) runs on this thread meanwhile. A question that did not answer in time
// answers FALSE with ERROR_TIMEOUT (and stays the helper's until it returns).
void AskVolumeQuestions(const std::shared_ptr<VolumeQuestion>* questions, size_t count, VolumeAnswer* answers,
                        void (*before)(void*) = nullptr, void* context = nullptr);

// Asks one question and returns its answer; the last error is set when it is not answered.
VolumeAnswer AskVolumeQuestion(const std::shared_ptr<const VolumeClaims>& claims, const WCHAR* locationPath,
                               unsigned parts);

// A question object that may be set again: the one kept in *slot when no helper still holds
// it (a stuck question stays the helper's), else a new one put there.
VolumeQuestion& ReusableQuestion(std::shared_ptr<VolumeQuestion>* slot);

}  // namespace mav::storage
