#include <cstdio>

#include "platform/VolumeMount.h"

namespace mav::platform {

std::string FileSystemTypeName(unsigned long fileSystemType) {
  // The numbers the kernel's file systems put in f_type; written out, since older kernel
  // headers lack some of them.
  static const struct {
    unsigned long number;
    const char* name;
  } kTypes[] = {
      {0xEF53, "ext2/ext3/ext4"}, {0x58465342, "xfs"},   {0x9123683E, "btrfs"}, {0xF2F52010, "f2fs"},
      {0x2FC12FC1, "zfs"},        {0x01021994, "tmpfs"}, {0x858458F6, "ramfs"}, {0x794C7630, "overlay"},
      {0x73717368, "squashfs"},   {0x9660, "iso9660"},   {0x65735546, "fuse"},  {0x6969, "nfs"},
      {0xFF534D42, "cifs"},       {0xFE534D42, "smb3"},  {0x00C36400, "ceph"},  {0x4D44, "vfat"},
      {0x2011BAB0, "exfat"},      {0x5346544E, "ntfs"},  {0x9FA0, "proc"},      {0x62656572, "sysfs"},
  };
  const unsigned long number = fileSystemType & 0xFFFFFFFFul;  // f_type is signed on some ABIs
  for (const auto& type : kTypes)
    if (type.number == number) return type.name;
  char text[24];
  std::snprintf(text, sizeof text, "0x%lx", number);
  return text;
}

}  // namespace mav::platform
