// A recorder's storage folder made up for the migration benchmark: channel, day and hour
// folders holding content (.mav) and index (.mvi, .mei) files of varied sizes, all sparse, so
// a million files take inodes but no data blocks. Made once and reused while its shape holds.
#pragma once

#include <cstdint>
#include <string>

struct MigrationTreeShape {
  int channels = 16;
  int days = 30;
  int hours = 24;
  int filesPerHour = 88;  // every other one content, the rest .mvi and .mei in turn

  uint64_t Files() const;
  uint64_t ContentFiles() const;
  // One line naming the shape; the marker holds it, so a tree of another shape is made anew.
  std::string Text() const;
};

// The sizes the generator gives the files: sparse, so any size costs nothing.
struct MigrationTreeBytes {
  uint64_t content = 0;
  uint64_t index = 0;
};

class MigrationBenchTree {
 public:
  // The tree is <parent>/<name>, its marker <parent>/<name>.shape.
  MigrationBenchTree(const std::string& parent, const std::string& name, MigrationTreeShape shape);

  const std::string& Folder() const { return m_folder; }
  const MigrationTreeShape& Shape() const { return m_shape; }

  // Reuses the tree when its marker names this shape, else (re)makes it. A folder without a
  // marker was not made here and is left alone: false with *error saying so.
  // *made tells whether it was generated now.
  bool Prepare(bool* made, std::string* error);

  // Removes the tree and its marker; a missing tree is no failure.
  bool Remove(std::string* error);

  // What the files of this shape add up to, computed without touching the disk.
  MigrationTreeBytes Expected() const;

 private:
  bool Generate(std::string* error);

  std::string m_folder;
  std::string m_marker;
  MigrationTreeShape m_shape;
};
