// Whether the migration manager could read the stored layout. It opens the layout's key for
// writing as well, so where the key exists but may only be read, the manager reads an empty
// layout without a word; the commands that show what it made of it say so.
#pragma once

#include <string>

#include "platform/WinError.h"

namespace mavstorage {

// ERROR_SUCCESS when the stored layout's key opens with the rights the read asks for, or does
// not exist at all; otherwise the code that refused it, the key being there to read.
LONG StoredLayoutRefusal();

// When the key was refused: one line on standard error, "mavstorage <command>: warning: ...",
// saying that what (such as "the plan below") was made as if no layout were stored.
void WarnWhenStoredLayoutUnread(const std::string& command, const std::string& what);

}  // namespace mavstorage
