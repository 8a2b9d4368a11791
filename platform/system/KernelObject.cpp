/*
 * Lists kernel objects in one table shared by all kinds, and turns its failures into last-error
 * codes.
 */
#include "KernelObject.h"

#include "core/HandleTable.h"
#include "platform/WinError.h"

namespace mav::platform {

namespace {

using KernelHandles = HandleTable<HANDLE, KernelObject>;

}  // namespace

HANDLE RegisterHandle(std::shared_ptr<KernelObject> object) {
  HANDLE handle = KernelHandles::Instance().Add(std::move(object));
  if (!handle) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return handle;
}

// The kind check makes the cast in FindHandleOf valid; a listed handle of another kind fails just
// like an unlisted one.
std::shared_ptr<KernelObject> FindHandle(HANDLE handle, KernelObject::Kind kind) {
  std::shared_ptr<KernelObject> object = KernelHandles::Instance().Find(handle);
  if (object && object->kind() == kind) return object;
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

BOOL CloseListedHandle(HANDLE handle) {
  if (KernelHandles::Instance().Remove(handle)) return TRUE;
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

}  // namespace mav::platform
