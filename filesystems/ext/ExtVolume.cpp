/*
 * Finds the ext superblock, loads the group descriptor table and turns inode numbers into byte
 * offsets, all through the volume view. findSuperblock must succeed first: it sets the superblock,
 * its offset and the inode limit that the other methods rely on. readDescriptors must then fill
 * the group list before usedInodes, inodeOffset or readInode can give anything but 0, -1 or
 * nothing. readAt lets callers read at any byte offset by widening the read to whole sectors and
 * shifting the failure ranges back to the offset asked for.
 */
#include "filesystems/ext/ExtVolume.h"

#include <algorithm>

namespace quenlow::fs {

bool ExtVolume::findSuperblock(int64_t volumeBytes, WorkControl& control) {
    // Candidates are examined in memory from 1 MiB reads (each with the 1024 bytes the last
    // candidate needs), so the search costs a read per MiB, not per step.
    constexpr int64_t kChunk = 1 << 20;
    // Both loops stop once base + at + 512 reaches end. With a 3000-byte volume, the first chunk
    // tries 1024 (1536 < 3000), 1536 and 2048, then stops at 2560 (3072). The first plausible
    // candidate wins, and later ones are never looked at.
    const int64_t end = std::min(volumeBytes, kSearchLimit);
    // The extra kSize bytes let the candidate at the chunk's last step (at = kChunk - 512) parse a
    // whole superblock without a second read.
    std::vector<uint8_t> buffer(kChunk + ExtSuperblock::kSize);
    for (int64_t base = 1024; base + 512 < end; base += kChunk) {
        if (control.poll()) return false;
        view_.readQuiet(base, buffer.data(), buffer.size());
        for (int64_t at = 0; at < kChunk && base + at + 512 < end; at += 512) {
            ExtSuperblock s = ExtSuperblock::parse(std::span<const uint8_t>(buffer.data() + at, ExtSuperblock::kSize));
            if (!s.plausible()) continue;
            super_ = s;
            superOffset_ = base + at;
            // The limit is the least of the superblock's count, groups × inodes per group and
            // INT32_MAX, so keys (number - 1) fit the int32 fields of ExtNamed. For example, 10
            // groups of 8192 with a count of 100000 give 81920.
            uint64_t byGroups = s.groupCount() * s.inodesPerGroup;
            inodeLimit_ = static_cast<uint32_t>(std::min<uint64_t>({s.inodesCount, byGroups, uint64_t{INT32_MAX}}));
            return true;
        }
    }
    return false;
}

bool ExtVolume::readDescriptors(UnreadableMetadata* account) {
    const uint64_t bs = blockSize();
    const uint64_t count = super_.groupCount();
    // The table starts in the block after the superblock's. With 1024-byte blocks and the
    // superblock at 1024, that is block 2 at 2048. With 4096-byte blocks, it is block 1 at 4096.
    const uint64_t position = (static_cast<uint64_t>(superOffset_) / bs + 1) * bs;
    const uint64_t bytes = count * super_.descSize;
    const int64_t source = view_.sourceLength();
    // A negative source length skips the check. Otherwise the table must end inside the source,
    // and the subtraction is done only after position is known to be within it.
    if (source >= 0 && (position > static_cast<uint64_t>(source) || bytes > static_cast<uint64_t>(source) - position))
        return false;
    groups_.clear();
    groups_.reserve(count);
    // In pieces of up to 1 MiB: a large volume's table is megabytes.
    constexpr uint64_t kPiece = 1 << 20;
    std::vector<uint8_t> buffer;
    for (uint64_t done = 0; done < bytes; done += kPiece) {
        size_t n = static_cast<size_t>(std::min(kPiece, bytes - done));
        buffer.assign(n, 0);
        const disk::VolumeView::ReadReport report = view_.read(static_cast<int64_t>(position + done), buffer.data(), n);
        // Each descriptor lost hides its group's inodes.
        if (account != nullptr)
            account->addFailures(MetadataKind::GroupDescriptors, static_cast<int64_t>(position + done), report, bs,
                                 super_.descSize == 0 ? 0 : bs / super_.descSize * super_.inodesPerGroup);
        // Only whole descriptors are parsed, and they are pushed whether or not their bytes were
        // read, so groups_[g] stays group g. A 1 MiB piece holds whole 32- or 64-byte descriptors.
        for (size_t at = 0; at + super_.descSize <= n; at += super_.descSize)
            groups_.push_back(ExtGroupDescriptor::parse(std::span<const uint8_t>(buffer.data() + at, super_.descSize),
                                                        super_.descSize >= 64));
    }
    return true;
}

uint32_t ExtVolume::usedInodes(size_t g) const {
    if (g >= groups_.size()) return 0;
    const ExtGroupDescriptor& d = groups_[g];
    if (!super_.groupChecksums()) return super_.inodesPerGroup;
    if (d.flags & ExtGroupDescriptor::InodeUninit) return 0;
    // For example, with checksums, 8192 inodes per group and itableUnused 8000 give 192. An unused
    // count at or above the group size gives 0 rather than wrapping.
    return d.itableUnused >= super_.inodesPerGroup ? 0 : super_.inodesPerGroup - d.itableUnused;
}

// Inode n is entry (n - 1) % inodesPerGroup in the table of group (n - 1) / inodesPerGroup. With
// 8192 per group, 256-byte inodes and 4096-byte blocks, inode 8195 is index 2 of group 1, at table
// × 4096 + 512. The whole table, here 512 blocks, must lie below blocksCount, and a table at block
// 0 is refused.
int64_t ExtVolume::inodeOffset(uint32_t number) const {
    if (number == 0 || number > inodeLimit_) return -1;
    const uint32_t index = number - 1;
    const size_t g = index / super_.inodesPerGroup;
    if (g >= groups_.size()) return -1;
    const uint64_t table = groups_[g].inodeTable;
    const uint64_t tableBlocks = (static_cast<uint64_t>(super_.inodesPerGroup) * super_.inodeSize + blockSize() - 1) /
                                 blockSize();
    if (table == 0 || table >= super_.blocksCount || super_.blocksCount - table < tableBlocks) return -1;
    return static_cast<int64_t>(table * blockSize() + static_cast<uint64_t>(index % super_.inodesPerGroup) * super_.inodeSize);
}

std::optional<ExtInode> ExtVolume::readInode(uint32_t number) const {
    int64_t at = inodeOffset(number);
    if (at < 0) return std::nullopt;
    std::vector<uint8_t> bytes(super_.inodeSize);
    // A report that is not ok gives nothing rather than a partly read inode.
    if (!readAt(at, bytes.data(), bytes.size()).ok()) return std::nullopt;
    return ExtInode::parse(bytes);
}

disk::VolumeView::ReadReport ExtVolume::readAt(int64_t offset, uint8_t* out, size_t bytes) const {
    // Suppose offset is 1280 and 256 bytes are asked for. lead is then 256, so 512 bytes are read
    // from 1024 and the last 256 are copied out. A failed range 0..512 of that read is clipped to
    // 256..512 and reported as 0..256. Ranges ending inside the lead lie before offset and are
    // dropped.
    const size_t lead = static_cast<size_t>(offset % 512);
    if (lead == 0) return view_.read(offset, out, bytes);
    std::vector<uint8_t> buffer(lead + bytes);
    disk::VolumeView::ReadReport sectors = view_.read(offset - static_cast<int64_t>(lead), buffer.data(), buffer.size());
    std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(lead), buffer.end(), out);
    disk::VolumeView::ReadReport report;
    for (auto [from, to] : {std::pair{&sectors.failed, &report.failed}, std::pair{&sectors.pastSource, &report.pastSource}})
        for (const disk::ByteRange& r : *from)
            if (r.end() > lead) {
                uint64_t start = std::max<uint64_t>(r.offset, lead);
                disk::addRange(*to, start - lead, r.end() - start);
            }
    return report;
}

}  // namespace quenlow::fs
