// A FAT file's data: the clusters of its chain as runs of the volume.

#include <algorithm>
#include <map>

#include "filesystems/fat/FatChainStream.h"
#include "filesystems/fat/FatVolumeParser.h"

namespace quenlow::fs {

Result<EntryData> FatVolumeParser::openData(EntryRef entry, Feedback&) {
    const FatDirRecord* r = record(entry);
    if (r == nullptr) return Status::failure("not an entry of this volume");
    EntryData data;
    data.times = times(entry);
    if (r->isFolder() || r->isLabel()) {
        data.stream = std::make_unique<MemoryStream>(std::vector<uint8_t>{});
        return data;
    }
    const uint64_t size = r->fileSize, cb = geometry_.clusterBytes;
    std::vector<RunStream::Run> runs;
    uint64_t covered = 0;
    auto add = [&](uint32_t c) {
        uint64_t n = std::min(cb, size - covered);
        int64_t at = clusterOffset(c);
        if (!runs.empty() && runs.back().volumeOffset + static_cast<int64_t>(runs.back().length) == at)
            runs.back().length += n;
        else
            runs.push_back({n, at});
        covered += n;
    };
    uint32_t first = firstCluster(*r);
    if (size > 0 && first >= 2 && first < clusterLimit_) {
        add(first);
        if (formatted_) {
            // A formatted volume's FAT is empty: the file is taken to be contiguous.
            for (uint64_t c = uint64_t{first} + 1; covered < size && c < maxCluster_; ++c) add(static_cast<uint32_t>(c));
        } else {
            // The chain, cut where it comes back to a cluster it already gave.
            std::map<uint32_t, uint32_t> used{{first, first + 1}};  // clusters given, as spans
            auto current = used.begin();
            uint32_t nextStart = UINT32_MAX;
            for (uint32_t n = nextCluster(first); covered < size && follows(n); n = nextCluster(n)) {
                if (n == current->second && n != nextStart) {
                    ++current->second;
                } else {
                    auto after = used.upper_bound(n);
                    if (after != used.begin() && std::prev(after)->second > n) break;  // a loop
                    if (after != used.end() && after->first == n) break;
                    nextStart = after == used.end() ? UINT32_MAX : after->first;
                    current = used.emplace_hint(after, n, n + 1);
                }
                add(n);
            }
        }
    }
    data.stream = std::make_unique<FatChainStream>(setup_.view, std::move(runs), covered, size);
    data.size = size;
    return data;
}

}  // namespace quenlow::fs
