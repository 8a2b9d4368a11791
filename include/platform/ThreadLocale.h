// The thread locale: the locale identifier each thread carries for its formatting and
// messages. A thread starts with en-US (0x0409), standing for the user default.
#pragma once

#include "platform/WinTypes.h"

#define LOCALE_USER_DEFAULT ((LCID)0x0400)
#define LOCALE_SYSTEM_DEFAULT ((LCID)0x0800)

LCID GetThreadLocale();
// Stores the identifier as given for the calling thread only. 0 is refused: FALSE with
// ERROR_INVALID_PARAMETER as the last error.
BOOL SetThreadLocale(LCID locale);
