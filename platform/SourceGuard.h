#pragma once
// Nothing the system reads is ever written. Every source opened through ReadOnlyFile is noted
// here while it is open, and whatever is about to be written is first checked against them:
//
// - a file that is a source (by device and inode, so a hard or symbolic link is caught), or
//   the file behind a loop device that is a source or that a source is built on;
// - a block device that a source is built on (the whole disk of a member partition, the
//   disks under a member md or device-mapper device) or that is built on a source (a
//   partition of a member disk, an md or device-mapper device over a member), from
//   /sys/dev/block: `partition`, `slaves` and `loop/backing_file`, followed from both the
//   source and the target (so a holder is found as the device whose slave the other is);
// - a folder whose file system lives on such a device, or on a loop device behind which
//   lies a source file: files made there would be written into the source.
//
// Each check returns why the write would reach a source, naming it, or an empty text.

#include <string>

namespace quenlow::platform {

// Called by ReadOnlyFile when it opens and closes a source.
void noteOpenSource(int fd, const std::string& path);
void forgetOpenSource(int fd);

// Writing to `path`: the file there (replaced, or written into when it is a block device),
// or a new file of that name when nothing is there (then its folder's file system counts).
// Links are followed, as opening the path would.
std::string sourceConflictAt(const std::string& path);
// Writing to the open file or block device `fd` (checked again once a file is open, so a
// name swapped in between is caught too).
std::string sourceConflictOfOpen(int fd);
// Making files in the open folder `folderFd`.
std::string sourceConflictOfFolder(int folderFd);

}  // namespace quenlow::platform
