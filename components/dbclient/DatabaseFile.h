// Which file the video database is: the string value "DatabasePath" under
// HKLM\SOFTWARE\Corvex\MVSSuite\7.4 (a Windows-style or native path), else MavVideo.db in
// the configuration folder.
#pragma once

#include <string>

namespace mav::dbclient {

struct DatabaseFile {
  std::u16string configured;  // as the registry or the default names it
  std::string native;         // where it is on this file system
};

// Throws DatabaseError when there is no configuration folder to default to.
DatabaseFile LocateDatabaseFile();

}  // namespace mav::dbclient
