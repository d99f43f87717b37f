#pragma once
// Telling a volume's file system from its first sector (or, for HFS+ and ext, the header or
// superblock 1024 bytes into it).
// Pure functions over 512 bytes: no reads, every field checked before use, sizes computed
// without overflow.

#include <cstdint>
#include <string>

namespace quenlow::volumes {

class BootSector {
public:
    enum class Family { None, Ntfs, Fat, HfsPlus, Ext, Xfs, Btrfs };

    struct Verdict {
        Family family = Family::None;
        std::string fileSystem;    // "NTFS", "FAT12", "FAT16", "FAT32", "FAT64", "UNKNOWN", "HFS+", "extX", "XFS"
        std::string status;        // "found FAT 32..." and so on; empty for NTFS (numbered by the caller)
        uint64_t sizeMiB = 0;      // whole MiB, truncated
        uint64_t sizeSectors = 0;  // 512-byte sectors covered (the skip of the sector scan)
        bool record = false;       // to be listed (recognised, and of a size worth listing)
        // HFS+ and ext: the sector of the volume the examined sector is (2 for a header or
        // superblock 1024 bytes in; further for an ext backup superblock), so the volume
        // starts that many sectors before it.
        uint64_t sectorInVolume = 0;
    };

    // Which rules apply: the partition-table listing and the sector scan differ slightly
    // (the scan wants the "NTFS" OEM name and also takes 128 sectors per FAT as FAT16).
    enum class Rules { Table, Scan };

    // Classifies a boot sector (a sector starting with a jump). Family None when it is none
    // of NTFS, FAT12/16/32 or exFAT. A FAT-family verdict with size 0 means "seen but not to
    // be listed" (for instance "UNKNOWN").
    static Verdict classify(const unsigned char* sector, Rules rules);

    // The structural test of a FAT12/16/32 BIOS parameter block: jump, bytes per sector a
    // power of two 512-4096, sectors per cluster a power of two, reserved sectors >= 1, one
    // or two FATs, media byte, 0x55AA, FATs large enough for the cluster count, and the
    // FAT type from the cluster count. Family None when the block is not sound.
    static Verdict soundFat(const unsigned char* sector);

    // An HFS+ volume header ('H', '+', 0 at its start, or 'H', 'X', 0 for the case-sensitive
    // variant; the volume starts two sectors earlier). Family None when the signature is
    // absent; a size above 20,971,519 MiB gives a verdict that is not recordable but still
    // carries sizeSectors. A volume is recordable only when its header is sound as well:
    // version 4 ('H+') or 5 ('HX'), a block size that is a power of two of 512 or more, and
    // no more free blocks than blocks.
    static Verdict hfsPlusHeader(const unsigned char* sector);
    static bool hasHfsPlusSignature(const unsigned char* sector) {
        return sector[0] == 'H' && (sector[1] == '+' || sector[1] == 'X') && sector[2] == 0;
    }

    // The first 512 bytes of an ext2/3/4 superblock (the magic 0xEF53 at byte 56; the
    // primary lies 1024 bytes into the volume). Family None unless its geometry is usable:
    // a block size of 1-64 KiB, group sizes a bitmap block can describe, an inode size that
    // is a power of two from 128 to the block size, a first data block of 0 or 1 and blocks
    // after it, inodes the groups can hold. sectorInVolume places the volume's start also
    // from a backup superblock (its group number at byte 90); the size is its block count.
    static Verdict extSuperblock(const unsigned char* sector);
    static bool hasExtMagic(const unsigned char* sector) { return sector[56] == 0x53 && sector[57] == 0xEF; }

    // An XFS superblock (the magic "XFSB" at the volume's first byte): version 4 or 5, a
    // block size of 512 bytes to 64 KiB whose log agrees, groups that cover the block count.
    // Family None otherwise; the size is the block count. The copies at the start of the
    // other allocation groups look the same: groupBytes lets a scan tell them.
    static Verdict xfsSuperblock(const unsigned char* sector);
    static bool hasXfsMagic(const unsigned char* sector) {
        return sector[0] == 'X' && sector[1] == 'F' && sector[2] == 'S' && sector[3] == 'B';
    }
    // The bytes of one XFS allocation group as the superblock gives them (0 when none).
    static uint64_t xfsGroupBytes(const unsigned char* sector);
    // The first 512 bytes of a Btrfs superblock (the magic "_BHRfS_M" at byte 64; the
    // primary lies 64 KiB into the volume, so sectorInVolume is 128). Family None unless it
    // says it lies there and its sector and node sizes are powers of two from 4 KiB to
    // 64 KiB; the size is its device's byte count.
    static Verdict btrfsSuperblock(const unsigned char* sector);
    static bool hasBtrfsMagic(const unsigned char* sector) {
        return sector[64] == '_' && sector[65] == 'B' && sector[66] == 'H' && sector[67] == 'R' &&
               sector[68] == 'f' && sector[69] == 'S' && sector[70] == '_' && sector[71] == 'M';
    }
    static constexpr uint64_t kBtrfsSuperblockSector = 128;

    // The exFAT test: 0xEB, 0x3C/0x58/0x76, "EXFA".
    static bool isExfat(const unsigned char* sector);
};

}  // namespace quenlow::volumes
