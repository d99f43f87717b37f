// Any bytes as the end of a member: the IMSM and DDF metadata found there, every count and
// offset they give kept inside the member.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "disk/DdfMetadata.h"
#include "disk/ImsmMetadata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quenlow::disk;
    const uint64_t sectors = size / 512;
    const MemberSectorRead read = [&](uint64_t sector, size_t count, uint8_t* out) {
        if (sector > sectors || count > sectors - sector) return false;
        std::memcpy(out, data + sector * 512, count * 512);
        return true;
    };
    if (const auto imsm = ImsmMetadata::read(read, sectors)) {
        for (const auto& v : imsm->volumes) {
            if (v.start + v.blocksPerMember > sectors || v.order.size() > imsm->disks.size()) __builtin_trap();
            for (uint32_t index : v.order)
                if (index >= imsm->disks.size()) __builtin_trap();
            (void)v.levelText();
            (void)v.mapStateText();
        }
    }
    if (const auto ddf = DdfMetadata::read(read, sectors)) {
        for (const auto& c : ddf->configurations) {
            if (c.members.size() != c.offsets.size() || c.members.empty()) __builtin_trap();
            (void)c.mdLevel();
            (void)c.mdLayout();
            (void)c.levelText();
            (void)DdfMetadata::positionOf(c, ddf->thisRefnum);
        }
    }
    return 0;
}
