// The folders and files that setup and init make: their owner writes them and everyone else
// may only read them, whatever umask the command was started with, since a folder another
// user could write would let that user plant a registry whose servers the next command loads.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

namespace mavstorage {

// For the rest of the process, nothing made gives the group or others the right to write:
// what the components make (the log, the database, lock files) takes its mode from the umask.
void KeepOthersFromWriting();

// Makes the folder and each missing one above it, mode 0755.
std::error_code MakeSiteFolders(const std::string& path);

// Makes the file, or empties the one there, holding text, mode 0644 for a new one.
std::error_code WriteSiteFile(const std::string& path, const std::string& text);

// The same with no bytes written, length bytes long: a sparse file that takes no room.
std::error_code MakeSparseSiteFile(const std::string& path, uint64_t length);

}  // namespace mavstorage
