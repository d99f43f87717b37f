/*
 * A sparse in-memory disk for tests, plus builders for the partition tables and boot sectors a
 * volume finder looks for. SparseDisk holds only the 512-byte sectors put into `data` and reads
 * zeros everywhere else. It logs every read, counts reads that run past its size, and fails reads
 * that touch a listed bad sector. The builder functions return a Sector or fill sectors through
 * `at`, so a test composes a disk by assigning their results to sector numbers.
 */
#pragma once
// Test disks for the volume finder: a sparse disk of any size (zeros except the sectors put
// into it, optionally with unreadable sectors) that logs every read, and builders of the
// tables and boot sectors the finder looks for.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "disk/Feedback.h"
#include "support/RecordingFeedback.h"
#include "disk/readWriteInterface.h"

namespace quenlow::test {

using Sector = std::array<unsigned char, 512>;

class SparseDisk : public disk::readWriteInterface {
public:
    // `sectors` is the size in 512-byte sectors, so an 8-sector disk reports 4096 bytes.
    explicit SparseDisk(uint64_t sectors) : sectors_(sectors) {}
    bool open(const std::string&) override { return true; }
    // The position is offset plus baseOffset(), and a negative result is refused with the position
    // unchanged. The second parameter is ignored.
    bool seek(int64_t offset, int32_t = 0) override {
        if (offset + baseOffset() < 0) return false;
        pos_ = offset + baseOffset();
        return true;
    }
    // The buffer is zeroed first, then stored sectors overlapping [pos_, end) are copied over it
    // byte by byte. A read from 100 with count 1000 starts at sector 0 and stops before sector 2
    // (2*512 = 1024 ≥ 1100 is false, so sectors 0, 1 and 2 are visited).
    bool read(void* buffer, uint32_t count) override {
        reads.push_back({pos_, count});
        auto* out = static_cast<unsigned char*>(buffer);
        std::memset(out, 0, count);
        uint64_t end = static_cast<uint64_t>(pos_) + count;
        // A read that runs past the end still gets its in-range bytes and still advances the
        // position, but it counts here and returns false below.
        if (end > sectors_ * 512) outsideReads++;
        uint64_t first = static_cast<uint64_t>(pos_) / 512;
        for (auto it = data.lower_bound(first); it != data.end() && it->first * 512 < end; ++it) {
            uint64_t from = it->first * 512;
            for (int i = 0; i < 512; ++i)
                if (from + i >= static_cast<uint64_t>(pos_) && from + i < end) out[from + i - pos_] = it->second[i];
        }
        // A bad sector overlapping the range fails the read after the copy. The position is left
        // where the read began.
        for (uint64_t bad : badSectors)
            if (bad * 512 < end && bad * 512 + 512 > static_cast<uint64_t>(pos_)) return false;
        pos_ += count;
        return end <= sectors_ * 512;
    }
    int64_t sizeBytes() const override { return static_cast<int64_t>(sectors_ * 512); }

    // `std::map::operator[]` inserts a zero-filled sector on first use, so a builder can write
    // part of a sector without preparing it.
    Sector& at(uint64_t sector) { return data[sector]; }

    struct Read { int64_t offset; uint32_t count; };
    // Keyed by sector number, so lower_bound in read() finds the first stored sector at or after
    // the read's start.
    std::map<uint64_t, Sector> data;
    std::vector<uint64_t> badSectors;
    // Every read() call in order, including failed ones, so tests can check which offsets a finder
    // touched.
    std::vector<Read> reads;
    int outsideReads = 0;

private:
    uint64_t sectors_;
    int64_t pos_ = 0;
};

inline void put16(unsigned char* p, uint16_t v) { p[0] = v & 0xFF; p[1] = v >> 8; }
inline void put32(unsigned char* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = (v >> (8 * i)) & 0xFF; }
inline void put64(unsigned char* p, uint64_t v) { for (int i = 0; i < 8; ++i) p[i] = (v >> (8 * i)) & 0xFF; }
inline void putBe32(unsigned char* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = (v >> (24 - 8 * i)) & 0xFF; }

// One 16-byte MBR (or EBR) entry.
inline void mbrEntry(Sector& s, int index, unsigned char type, uint32_t lba, uint32_t count) {
    // Entries start at byte 446, 16 bytes apart. Each call also sets the 0x55AA signature.
    unsigned char* e = s.data() + 446 + 16 * index;
    e[4] = type;
    put32(e + 8, lba);
    put32(e + 12, count);
    s[510] = 0x55, s[511] = 0xAA;
}

inline Sector ntfsBoot(uint64_t totalSectors) {
    Sector s{};
    s[0] = 0xEB, s[1] = 0x52, s[2] = 0x90;
    std::memcpy(&s[3], "NTFS    ", 8);
    put16(&s[11], 512);
    s[13] = 8;
    put64(&s[40], totalSectors);
    s[510] = 0x55, s[511] = 0xAA;
    return s;
}

inline Sector exfatBoot(uint64_t length) {
    Sector s{};
    s[0] = 0xEB, s[1] = 0x76, s[2] = 0x90;
    std::memcpy(&s[3], "EXFAT   ", 8);
    put64(&s[72], length);
    s[510] = 0x55, s[511] = 0xAA;
    return s;
}

// A FAT boot sector with a consistent parameter block.
struct FatGeometry {
    const char* oem = "mkfs.fat";
    uint16_t bytesPerSector = 512;
    uint8_t perCluster = 4;
    uint16_t reserved = 4;
    uint8_t fats = 2;
    uint16_t rootEntries = 512;
    uint16_t total16 = 0;
    uint32_t total32 = 0;
    uint16_t perFat16 = 0;
    uint32_t perFat32 = 0;
    unsigned char jump1 = 0x3C;
    uint8_t media = 0xF8;
    bool signature = true;
};

inline Sector fatBoot(const FatGeometry& g) {
    Sector s{};
    s[0] = 0xEB, s[1] = g.jump1, s[2] = 0x90;
    // At most 8 bytes are copied. A shorter name leaves the remaining bytes zero, not spaces.
    std::memcpy(&s[3], g.oem, std::min<size_t>(8, std::strlen(g.oem)));
    put16(&s[11], g.bytesPerSector);
    s[13] = g.perCluster;
    put16(&s[14], g.reserved);
    s[16] = g.fats;
    put16(&s[17], g.rootEntries);
    put16(&s[19], g.total16);
    s[21] = g.media;
    put16(&s[22], g.perFat16);
    put32(&s[32], g.total32);
    // The FAT32 fields are written only when no 16-bit FAT size is set.
    if (g.perFat16 == 0) {
        put32(&s[36], g.perFat32);
        put32(&s[44], 2);  // root cluster
    }
    if (g.signature) s[510] = 0x55, s[511] = 0xAA;
    return s;
}

// mkfs.fat-like FAT16 of `total` sectors (4 sectors per cluster).
inline FatGeometry fat16Geometry(uint32_t total) {
    FatGeometry g;
    if (total < 65536) g.total16 = static_cast<uint16_t>(total); else g.total32 = total;
    // One 2-byte entry per 4-sector cluster plus two, rounded up to whole sectors. For total
    // 20000: (5000+2)*2/512 = 19, plus 1 gives 20 sectors.
    g.perFat16 = static_cast<uint16_t>((total / 4 + 2) * 2 / 512 + 1);
    return g;
}

// mkfs.fat-like FAT32 of `total` sectors (1 sector per cluster).
inline FatGeometry fat32Geometry(uint32_t total) {
    FatGeometry g;
    g.jump1 = 0x58;
    g.perCluster = 1;
    g.reserved = 32;
    g.rootEntries = 0;
    g.total32 = total;
    // One 4-byte entry per sector plus two. For total 100000: 100002*4/512 = 781, plus 1 gives
    // 782.
    g.perFat32 = (total + 2) * 4 / 512 + 1;
    return g;
}

inline Sector hfsHeader(uint32_t blockSize, uint32_t blocks) {
    Sector s{};
    s[0] = 'H', s[1] = '+', s[2] = 0, s[3] = 4;
    putBe32(&s[40], blockSize);
    putBe32(&s[44], blocks);
    return s;
}

// The first half of an ext superblock as mke2fs writes it: `blocks` blocks of 1024 <<
// `logBlockSize` bytes in groups of `perGroup`, 256-byte inodes; `group` 0 is the primary.
inline Sector extSuper(uint32_t blocks, uint32_t logBlockSize, uint32_t perGroup, uint16_t group = 0) {
    Sector s{};
    // With 1024-byte blocks (logBlockSize 0) the first data block is 1, otherwise 0.
    const uint32_t firstData = logBlockSize == 0 ? 1 : 0;
    // A rounded-up group count. For blocks 8192 with perGroup 8192 and 1 KiB blocks,
    // (8191+8191)/8192 gives 1 group and so 128 inodes.
    const uint32_t groups = static_cast<uint32_t>((uint64_t{blocks} - firstData + perGroup - 1) / perGroup);
    put32(&s[0], groups * 128);  // inodes
    put32(&s[4], blocks);
    put32(&s[20], firstData);
    put32(&s[24], logBlockSize);
    put32(&s[32], perGroup);
    put32(&s[40], 128);          // inodes per group
    put16(&s[56], 0xEF53);
    put32(&s[76], 1);            // dynamic revision
    put16(&s[88], 256);
    put16(&s[90], group);
    return s;
}

// A GPT: header at sector 1 pointing at an entry array at `arraySector`.
struct GptEntry {
    uint64_t first = 0, last = 0;
    std::string name;
    unsigned char typeFirstByte = 0xA2;
};

inline void writeGpt(SparseDisk& d, const std::vector<GptEntry>& entries, uint64_t arraySector = 2) {
    Sector& mbr = d.at(0);
    // A protective 0xEE entry from sector 1 with the largest 32-bit count.
    mbrEntry(mbr, 0, 0xEE, 1, 0xFFFFFFFF);
    Sector& h = d.at(1);
    std::memcpy(h.data(), "EFI PART", 8);
    put64(&h[72], arraySector);
    for (size_t i = 0; i < entries.size(); ++i) {
        // Each 512-byte sector holds four 128-byte entries, so entry 5 lands in arraySector+1 at
        // byte 128.
        Sector& s = d.at(arraySector + i / 4);
        unsigned char* e = s.data() + (i % 4) * 128;
        e[0] = entries[i].typeFirstByte;
        e[1] = 0x11;
        put64(e + 32, entries[i].first);
        put64(e + 40, entries[i].last);
        // Names go into the UTF-16 field as one byte per character with the high byte left zero.
        // Only the first 36 characters are kept.
        for (size_t c = 0; c < entries[i].name.size() && c < 36; ++c) e[56 + 2 * c] = static_cast<unsigned char>(entries[i].name[c]);
    }
}

}  // namespace quenlow::test
