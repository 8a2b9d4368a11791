// A registry key and everything below it as the JSON file that `reg export --json` writes and
// `reg import` reads back: every key, also an empty one, and every value with its type and its
// bytes exactly as stored.
#pragma once

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "RegistryData.h"
#include "RegistryKeyName.h"

namespace mavstorage {

// Names the file as what it is; a later layout of the file gets another.
extern const char kRegistryFileFormat[];

struct RegistryFileKey {
  std::u16string path;  // below the file's key, components joined by backslashes; "" for the key
  std::vector<RegistryValue> values;
};

struct RegistryFile {
  RegistryKeyName key;
  std::vector<RegistryFileKey> keys;  // a key before the keys below it
};

// Reads the key and its subtree; the caller holds a read transaction of the key's hive so that
// the file is one state of the registry.
LSTATUS ReadRegistryFile(const RegistryKeyName& key, RegistryFile& file);

void WriteRegistryFile(std::ostream& out, const RegistryFile& file);

// Reads in to its end. Throws std::invalid_argument saying what is wrong, and where, at the
// first thing out of place; a read error of in looks like a file cut short.
RegistryFile ParseRegistryFile(std::FILE* in);

// Makes the keys and sets the values; the first failure ends it, with where naming the key or
// value it came from. Values already there and not in the file stay.
LSTATUS WriteRegistryKeys(const RegistryFile& file, std::string& where);

}  // namespace mavstorage
