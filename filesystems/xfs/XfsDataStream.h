#pragma once
// A file's data on an XFS volume: its data fork's extents as runs of the volume, blocks no
// extent maps (sparse parts) and unwritten extents as holes, parts of extents past their
// group and, when the block map could not be read whole, every unmapped part as holes
// reported damaged. Data kept in the inode (a short symbolic link) is served from it; a
// longer link's target is gathered from its blocks (on version 5 volumes each block has a
// header of its own).

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "filesystems/DataStream.h"
#include "filesystems/xfs/XfsInode.h"
#include "filesystems/xfs/XfsVolume.h"

namespace quenlow::fs {

class XfsDataStream : public RunStream {
public:
    // The data of an inode (`bytes`: the whole inode) cut at `size`; `problem` gets what of
    // its block map could not be read (empty when all could).
    static std::unique_ptr<DataStream> open(const XfsVolume& volume, std::span<const uint8_t> bytes,
                                            const XfsInode& inode, uint64_t size, std::string& problem);

private:
    XfsDataStream(disk::VolumeView view, std::vector<Run> runs, uint64_t size) : RunStream(view, std::move(runs), size) {}
    static std::unique_ptr<DataStream> linkTarget(const XfsVolume& volume, std::unique_ptr<DataStream> blocks,
                                                  uint64_t size);
};

}  // namespace quenlow::fs
