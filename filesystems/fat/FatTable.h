#pragma once
// The first FAT of a volume, looked up entry by entry as if each lookup read its sector,
// but read in large blocks kept in a bounded cache (a walk or a save costs one read per
// block instead of one per cluster). Sectors whose read fails are taken from the second
// FAT when it is given and can be read; otherwise they hold what the read left (zeros where
// it left nothing), exactly as a failed sector read would, and are counted.

#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

#include "disk/VolumeView.h"
#include "filesystems/VolumeHealth.h"

namespace quenlow::fs {

class FatTable {
public:
    static constexpr uint64_t kBlockBytes = 256 * 1024;
    static constexpr size_t kMaxBlocks = 64;  // 16 MiB at most

    // `entryBytes` is 2 (FAT16) or 4 (FAT32); the FAT starts at volume offset `start` and
    // holds `bytes` bytes.
    FatTable() = default;
    FatTable(disk::VolumeView view, int64_t start, uint64_t bytes, unsigned entryBytes);

    // The number of entries the FAT holds.
    uint64_t entryCount() const { return entryBytes_ == 0 ? 0 : bytes_ / entryBytes_; }
    // Entry `index` (0 when it lies outside the FAT).
    uint32_t entry(uint64_t index);
    // How many blocks were read so far (for the tests of the cache).
    uint64_t blockReads() const { return reads_; }
    // Sectors of the FAT that fail are read from the copy at volume offset `mirror` (none
    // when negative); those that fail there too go into `account` (when not null).
    void onFailure(int64_t mirror, UnreadableMetadata* account) {
        mirror_ = mirror;
        account_ = account;
    }

private:
    const uint8_t* block(uint64_t number);
    void recover(int64_t at, uint8_t* bytes, const disk::VolumeView::ReadReport& report);

    disk::VolumeView view_;
    int64_t start_ = 0;
    uint64_t bytes_ = 0;
    unsigned entryBytes_ = 0;
    struct Cached {
        std::vector<uint8_t> bytes;
        std::list<uint64_t>::iterator age;
    };
    std::unordered_map<uint64_t, Cached> blocks_;
    std::list<uint64_t> ages_;  // most recently used first
    uint64_t lastNumber_ = UINT64_MAX;
    const uint8_t* last_ = nullptr;
    uint64_t reads_ = 0;
    int64_t mirror_ = -1;
    UnreadableMetadata* account_ = nullptr;
};

}  // namespace quenlow::fs
