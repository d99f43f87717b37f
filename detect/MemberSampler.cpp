/*
 * Serves member sectors from 128-sector blocks cached per member and block index, each fresh read
 * costing one unit of budget. sector() checks bounds, the region limit and the windows, then
 * reuses the member's last-served block or asks block() for a present member and rebuilt() for a
 * missing one. rebuilt() XORs the other members' blocks at the same row, shifted by their offset
 * differences. Unreadable blocks are cached as empty vectors, while blocks refused for lack of
 * budget are not cached and can be read once budget is added.
 */
#include "detect/MemberSampler.h"

#include <algorithm>
#include <iterator>

#include "detect/SectorBytes.h"

namespace quenlow::detect {

MemberSampler::MemberSampler(std::vector<std::unique_ptr<disk::readWriteInterface>> readers)
    : readers_(std::move(readers)) {
    // A missing member is sized as the largest present one, so its sectors can be asked for up to
    // there; with no member present every size stays 0.
    sectors_.resize(readers_.size(), 0);
    recent_.resize(readers_.size(), {0, nullptr});
    int64_t largest = 0;
    for (size_t m = 0; m < readers_.size(); ++m)
        if (readers_[m]) largest = std::max(largest, sectors_[m] = readers_[m]->sizeBytes() / 512);
    for (size_t m = 0; m < readers_.size(); ++m)
        if (!readers_[m]) sectors_[m] = largest;
    offsets_.assign(readers_.size(), 0);
}

void MemberSampler::setOffsets(const std::vector<int64_t>& offsets) {
    std::vector<int64_t> next = offsets;
    next.resize(readers_.size(), 0);
    if (next == offsets_) return;
    offsets_ = std::move(next);
    // What was rebuilt under the old offsets is not the missing members' any more.
    for (auto it = blocks_.begin(); it != blocks_.end();)
        it = readers_[static_cast<size_t>(it->first >> 48)] ? std::next(it) : blocks_.erase(it);
    // Recent pointers of missing members may point into the erased blocks, so they are cleared
    // too.
    for (size_t m = 0; m < readers_.size(); ++m)
        if (!readers_[m]) recent_[m] = {0, nullptr};
}

const std::vector<uint8_t>* MemberSampler::block(size_t m, int64_t index) {
    auto it = blocks_.find(key(m, index));
    if (it != blocks_.end()) return it->second.empty() ? nullptr : &it->second;
    if (budget_ <= 0) return nullptr;  // not kept: a larger budget may read it later
    --budget_;
    std::vector<uint8_t> bytes;
    const int64_t first = index * kBlockSectors;
    // The last block may be partial: for a 1000-sector member, block 7 starts at 896 and reads 104
    // sectors, the rest left zero.
    const int64_t count = std::min<int64_t>(kBlockSectors, sectors_[m] - first);
    if (count > 0) {
        bytes.assign(kBlockSectors * 512, 0);
        const uint32_t got = readers_[m]->readRun(first * 512, bytes.data(), static_cast<uint32_t>(count));
        bytesRead_ += int64_t{got} * 512;
        // A short read marks the whole block unreadable; a block starting past the member's end is
        // also cached empty.
        if (got < count) bytes.clear();
    }
    auto& kept = blocks_[key(m, index)] = std::move(bytes);
    return kept.empty() ? nullptr : &kept;
}

const std::vector<uint8_t>* MemberSampler::rebuilt(size_t m, int64_t index) {
    auto it = blocks_.find(key(m, index));
    if (it != blocks_.end()) return it->second.empty() ? nullptr : &it->second;
    std::vector<uint8_t> bytes(kBlockSectors * 512, 0);
    for (size_t o = 0; o < readers_.size() && !bytes.empty(); ++o) {
        if (o == m) continue;
        // The same rows on member o, which may straddle two of its blocks.
        const int64_t first = index * kBlockSectors + offsets_[o] - offsets_[m];
        const int64_t within = ((first % kBlockSectors) + kBlockSectors) % kBlockSectors;
        const int64_t lead = first - within;
        for (int64_t part = 0; part < (within == 0 ? 1 : 2); ++part) {
            const int64_t start = lead + part * kBlockSectors;
            const std::vector<uint8_t>* other = readers_[o] && start >= 0 ? block(o, start / kBlockSectors) : nullptr;
            if (other == nullptr) {
                if (budget_ <= 0 && start >= 0 && readers_[o]) return nullptr;  // may be had with a larger budget
                // A negative start or a second missing member leaves the row impossible to
                // rebuild, and it is cached empty.
                bytes.clear();
                break;
            }
            // Sectors [from, to) of this block are rows [from - within, to - within) of the rebuilt one.
            const int64_t from = part == 0 ? within : 0, to = part == 0 ? kBlockSectors : within;
            xorBytes(bytes.data() + (from + part * kBlockSectors - within) * 512, other->data() + from * 512,
                     static_cast<size_t>(to - from) * 512);
        }
    }
    auto& kept = blocks_[key(m, index)] = std::move(bytes);
    return kept.empty() ? nullptr : &kept;
}

bool MemberSampler::inWindow(size_t m, int64_t sector) const {
    if (m >= windows_.size()) return false;
    const auto& w = windows_[m];
    // upper_bound finds the first window starting after the sector; with windows sorted and apart,
    // only the one before it can hold the sector.
    auto it = std::upper_bound(w.begin(), w.end(), sector, [](int64_t s, const auto& range) { return s < range.first; });
    return it != w.begin() && sector < std::prev(it)->second;
}

const uint8_t* MemberSampler::sector(size_t m, int64_t sector, bool rebuild) {
    if (m >= readers_.size() || sector < 0 || sector >= sectors_[m]) return nullptr;
    if (limit_ > 0 && sector >= limit_ && !inWindow(m, sector)) return nullptr;
    const int64_t index = sector / kBlockSectors;
    if (!readers_[m] && !rebuild) return nullptr;
    // Sectors are mostly asked for in runs: each member's last block is at hand.
    auto& recent = recent_[m];
    if (recent.second == nullptr || recent.first != index) {
        const std::vector<uint8_t>* bytes = readers_[m] ? block(m, index) : rebuilt(m, index);
        if (bytes == nullptr) return nullptr;
        recent = {index, bytes};
    }
    const std::vector<uint8_t>* bytes = recent.second;
    return bytes->data() + static_cast<size_t>(sector % kBlockSectors) * 512;
}

}  // namespace quenlow::detect
