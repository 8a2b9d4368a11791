/*
 * Win32 critical sections kept as a pthread mutex inside the caller's structure, which must be
 * initialised before any other call; a null section is ignored, and trying to enter one yields
 * FALSE.
 */
#include "platform/CriticalSection.h"

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  if (!section) return;
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  // A thread may re-enter a section it already owns, where a default mutex could deadlock; two
  // enters need two leaves before another thread gets in.
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&section->mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
  if (section) pthread_mutex_lock(&section->mutex);
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  return section && pthread_mutex_trylock(&section->mutex) == 0 ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
  if (section) pthread_mutex_unlock(&section->mutex);
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
  if (section) pthread_mutex_destroy(&section->mutex);
}
