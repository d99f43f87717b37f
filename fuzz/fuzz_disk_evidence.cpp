// Detection's evidence over a disk made of the input: sector i is the input's i-th 512 bytes
// after the first byte; a sector past them is, by that byte, not at hand or the input's
// sector i modulo their count, so that whatever the tables, boot sectors, MFT runs, FAT and
// exFAT chains and B-tree links name is at hand and every walk runs to its bounds. Both
// passes and the listing of the partition table must end.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "detect/DiskEvidence.h"

using namespace quenlow;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 + 512) return 0;
    const bool wrap = (data[0] & 1) != 0;
    const int64_t sectors = static_cast<int64_t>((size - 1) / 512);
    const std::vector<uint8_t> disk(data + 1, data + 1 + sectors * 512);
    const detect::SectorView view = [&](int64_t s) -> const uint8_t* {
        if (s < 0 || (!wrap && s >= sectors)) return nullptr;
        return disk.data() + (s % sectors) * 512;
    };
    detect::tableVolumes(view);
    detect::scoreDisk(view, false, 6000);
    detect::scoreDisk(view, true, 60000);
    return 0;
}
