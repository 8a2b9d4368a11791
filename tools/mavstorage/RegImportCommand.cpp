// mavstorage reg import: a file of `reg export --json` written back into the registry, all of
// it in one transaction of its hive or nothing.
#include <cstdio>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "Arguments.h"
#include "Command.h"
#include "RegistryFile.h"
#include "Results.h"
#include "TextOutput.h"
#include "platform/RegistryTransaction.h"

namespace mavstorage {

namespace {

// Closes a file the command opened; standard input stays open.
struct InputCloser {
  void operator()(std::FILE* file) const {
    if (file != stdin) std::fclose(file);
  }
};

int RunImport(const std::vector<std::string>& words) {
  Arguments args(words, {});
  const std::string path = args.Positional({"FILE"}, 1)[0];
  // Read as it streams by: a file of many keys is never held twice.
  const std::unique_ptr<std::FILE, InputCloser> in(path == "-" ? stdin : std::fopen(path.c_str(), "rbe"));
  if (!in) {
    std::cerr << "mavstorage reg import: cannot read " << PrintableText(path) << '\n';
    return kExitFailure;
  }
  RegistryFile file;
  try {
    file = ParseRegistryFile(in.get());
  } catch (const std::invalid_argument& error) {
    if (std::ferror(in.get())) {
      std::cerr << "mavstorage reg import: cannot read " << PrintableText(path)
                << "\nmavstorage reg import: nothing was imported\n";
      return kExitFailure;
    }
    std::cerr << "mavstorage reg import: " << PrintableText(path) << ": " << PrintableText(error.what())
              << "\nmavstorage reg import: nothing was imported\n";
    return kExitUsage;
  }
  if (file.key.root == HKEY_CLASSES_ROOT) {
    std::cerr << "mavstorage reg import: " << PrintableText(path)
              << ": HKEY_CLASSES_ROOT is a view of two hives: import into HKLM\\Software\\Classes or "
                 "HKCU\\Software\\Classes\nmavstorage reg import: nothing was imported\n";
    return kExitUsage;
  }

  std::string where;
  bool began = false;
  const LSTATUS status = RegRunTransaction(file.key.root, [&] {
    began = true;
    return WriteRegistryKeys(file, where);
  });
  if (status != ERROR_SUCCESS) {
    PrintFailure("reg import", began ? PrintableText(where) : "opening " + file.key.rootName + " for writing",
                 HRESULT_FROM_WIN32(static_cast<unsigned long>(status)));
    std::cerr << "mavstorage reg import: nothing was imported\n";
    return kExitFailure;
  }
  size_t values = 0;
  for (const RegistryFileKey& key : file.keys) values += key.values.size();
  std::cout << "imported " << PrintableText(file.key.Text()) << ": " << file.keys.size()
            << (file.keys.size() == 1 ? " key, " : " keys, ") << values << (values == 1 ? " value\n" : " values\n");
  return kExitSuccess;
}

}  // namespace

const Command kRegImportCommand = {
    "reg import", "reg import FILE", "write back a key that reg export saved to a file",
    R"(Reads FILE ("-" for standard input), as 'reg export KEY --json FILE' wrote it, and makes
every key in it with every value: the same types and bytes, empty keys and empty values
included, under the key the file names. Values and keys that are there already and not in
the file stay; a value of the same name is replaced. To bring a key back exactly as it was
saved, delete it first ('reg delete KEY').

All of it is one transaction of the hive: a file that is not such a file, or a write that
fails, changes nothing, and standard error ends with "nothing was imported".

Exit: 0 imported, 2 FILE is not a file of reg export --json, 3 FILE cannot be read or the
registry failed.)",
    RunImport};

}  // namespace mavstorage
