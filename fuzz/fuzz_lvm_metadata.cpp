// Any bytes as the start of an LVM2 physical volume: its label, metadata area headers and
// texts, the volume group they describe and reads of its logical volumes, every walk
// bounded; and the same bytes as a metadata text of their own.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "support/MemoryDisk.h"
#include "volumes/LvmDiscovery.h"
#include "volumes/LvmLogicalVolumeReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quenlow::volumes;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto vg = LvmVolumeGroup::fromText(text)) {
        for (const auto& lv : vg->logicalVolumes)
            for (const auto& s : lv.segments)
                for (const auto& st : s.stripes)
                    if (st.pv >= vg->physicalVolumes.size()) __builtin_trap();
    }
    quenlow::test::MemoryDisk disk(std::vector<unsigned char>(data, data + size));
    const LvmSource sources[] = {{"pv", &disk}, {"again", &disk}};
    const LvmScan scan = LvmScan::find(sources);
    std::vector<uint8_t> buffer(65536);
    for (const LvmVolumeGroupFound& g : scan.groups) {
        if (g.members.size() != g.metadata.physicalVolumes.size()) __builtin_trap();
        for (size_t i = 0; i < g.logicalVolumes.size(); ++i) {
            auto lv = scan.openLogicalVolume(g, i);
            if (!lv) continue;
            (void)dynamic_cast<LvmLogicalVolumeReader&>(*lv).damagedRanges();
            (void)lv->readAt(0, buffer.data(), buffer.size());
            (void)lv->readAt(lv->sizeBytes() - 1000, buffer.data(), buffer.size());
        }
    }
    return 0;
}
