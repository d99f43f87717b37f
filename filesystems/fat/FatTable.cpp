/*
 * Reads FAT entries through a cache of fixed-size blocks that evicts the least recently used
 * block. entry turns an index into a byte offset and asks block for the block holding it. block
 * answers from a one-block shortcut, moves a cached block to the front of ages_, or reads a new
 * one, evicting the oldest once kMaxBlocks are held. A failed read goes to recover, which refills
 * the gaps from the mirror copy when one is set and zeroes and counts what stays lost.
 */
#include "filesystems/fat/FatTable.h"

#include <algorithm>

namespace quenlow::fs {

FatTable::FatTable(disk::VolumeView view, int64_t start, uint64_t bytes, unsigned entryBytes)
    : view_(view), start_(start), bytes_(bytes), entryBytes_(entryBytes) {}

const uint8_t* FatTable::block(uint64_t number) {
    // The shortcut is only replaced on a miss, which is also the only time a block can be evicted,
    // so last_ never points at an evicted block.
    if (number == lastNumber_) return last_;
    auto it = blocks_.find(number);
    if (it != blocks_.end()) {
        ages_.splice(ages_.begin(), ages_, it->second.age);
    } else {
        if (blocks_.size() >= kMaxBlocks) {
            blocks_.erase(ages_.back());
            ages_.pop_back();
        }
        uint64_t offset = number * kBlockBytes;
        // The last block is cut at the FAT's end and the rest left zero; a 300 KiB FAT reads 45056
        // bytes for block 1.
        uint64_t length = std::min(kBlockBytes, bytes_ - offset);
        Cached c;
        c.bytes.assign(kBlockBytes, 0);
        const int64_t at = start_ + static_cast<int64_t>(offset);
        const disk::VolumeView::ReadReport report = view_.read(at, c.bytes.data(), static_cast<size_t>(length));
        if (!report.ok()) recover(at, c.bytes.data(), report);
        ++reads_;
        ages_.push_front(number);
        c.age = ages_.begin();
        it = blocks_.emplace(number, std::move(c)).first;
    }
    lastNumber_ = number;
    last_ = it->second.bytes.data();
    return last_;
}

void FatTable::recover(int64_t at, uint8_t* bytes, const disk::VolumeView::ReadReport& report) {
    disk::VolumeView::ReadReport lost;
    for (const auto* list : {&report.failed, &report.pastSource}) {
        for (const disk::ByteRange& r : *list) {
            disk::VolumeView::ReadReport again;
            // The mirror read is skipped when the offset would overflow int64_t.
            if (mirror_ >= 0 && r.offset <= static_cast<uint64_t>(INT64_MAX - at - mirror_)) {
                // The copy's sectors are read on their own: what the first FAT lacks, and no more.
                std::vector<uint8_t> copy(static_cast<size_t>(r.length));
                again = view_.read(mirror_ + (at - start_) + static_cast<int64_t>(r.offset), copy.data(), copy.size());
                std::copy(copy.begin(), copy.end(), bytes + r.offset);
                if (again.ok()) continue;
            } else {
                // Without a mirror, the whole failed range stays lost.
                disk::addRange(again.failed, 0, r.length);
            }
            for (const auto* still : {&again.failed, &again.pastSource})
                for (const disk::ByteRange& s : *still) {
                    // Bytes still unread are zeroed and recorded by their offset from the block's
                    // start at.
                    std::fill_n(bytes + r.offset + s.offset, s.length, 0);
                    disk::addRange(lost.failed, r.offset + s.offset, s.length);
                }
        }
    }
    if (account_ != nullptr) account_->addFailures(MetadataKind::FatSectors, at, lost, 512, 0);
}

uint32_t FatTable::entry(uint64_t index) {
    if (entryBytes_ == 0 || index >= entryCount()) return 0;
    uint64_t at = index * entryBytes_;
    const uint8_t* b = block(at / kBlockBytes) + at % kBlockBytes;
    // Entries are little-endian.
    if (entryBytes_ == 2) return static_cast<uint32_t>(b[0] | (b[1] << 8));
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
           (static_cast<uint32_t>(b[3]) << 24);
}

}  // namespace quenlow::fs
