#pragma once
// The RAID virtual disk read exactly as it is defined, one sector at a time: map the logical
// sector, decide how it is served (from its member when that member holds it; RAID-1/10
// from the first copy held, trying copies from the row's own on; under RAID-5 as the XOR of
// every other member when they all hold it; under RAID-6 from P, Q or both by solving the
// row's two equations byte by byte; otherwise not at all, and never past the disk's end),
// read 512 bytes, seek to the next sector. The virtual disk's run-at-once reads are
// compared against it. Levels as md numbers them, -1 linear; `raid10` md's layout word.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disk/readWriteInterface.h"

namespace quenlow::test {

class ReferenceRaid {
public:
    // `names` are member paths, or "MISSING DISK". Opens every member; false when one fails
    // or the disk would hold no sectors.
    bool open(const std::vector<std::string>& names, std::vector<int64_t> offsets, int level, int layout,
              int64_t stripe, bool vhd, int raid10 = 0x102);
    bool seek(int64_t offset);
    bool read(void* buffer, uint32_t count);

    // The member and member sector of a logical sector (RAID-0 and RAID-5).
    static void map(int64_t sector, int64_t n, int level, int layout, int64_t stripe, int64_t* member,
                    int64_t* memberSector);
    // RAID-6: the members of the row holding data unit k, P and Q.
    static void map6(int64_t row, int64_t k, int64_t n, int layout, int64_t* data, int64_t* p, int64_t* q);
    // md's Q of bytes d[0..count) (summed as data units 0, 1, ...).
    static unsigned char syndrome(const unsigned char* d, int count);

    int64_t position = 0;
    int64_t baseOffset = 0;
    int64_t current = -1;
    // The largest member's data area in whole stripe units, times the data members.
    int64_t totalSectors = 0;

private:
    enum class Mode { Direct, Rebuild, Unservable };
    bool holds(size_t member, int64_t byte);
    // Where copy `c` of the sector lies (RAID-1 and RAID-10), member and member sector.
    std::pair<int64_t, int64_t> copyOf(int64_t sector, int c) const;
    // RAID-6: the sector rebuilt from the members' bytes at `byte`.
    bool rebuild6(unsigned char* out);

    std::vector<std::unique_ptr<disk::readWriteInterface>> members_;
    std::vector<int64_t> offsets_;
    int level_ = 0;
    int layout_ = 1;
    int64_t stripe_ = 128;
    int raid10_ = 0x102;
    int64_t farRows_ = 0;              // RAID-10 far: member rows between copies
    std::vector<int64_t> spans_;       // linear
    Mode mode_ = Mode::Unservable;
    int64_t byte_ = 0;                 // the sector's byte on its member
    // The row's byte on member `m`: as far past m's offset as byte_ is past its member's.
    int64_t rowByte(int64_t m) const { return byte_ + (offsets_[static_cast<size_t>(m)] - offsets_[static_cast<size_t>(current)]) * 512; }
    int64_t serving_ = -1;             // the member a direct sector comes from
    int64_t p_ = -1, q_ = -1;          // RAID-6: the row's P and Q
};

}  // namespace quenlow::test
