/*
 * Builds a member's read answer from three sources: the missing flags fixed at construction, the
 * reader's own held() answer, and the per-member marks. Marks are immutable snapshots behind
 * shared pointers: markLacking and markMissing copy, change and swap them under marksMutex_, while
 * span and marked take a snapshot under the lock and then read it without it.
 */
#include "disk/MemberSet.h"

#include <algorithm>

namespace quenlow::disk {

MemberSet::MemberSet(std::vector<std::shared_ptr<const readWriteInterface>> readers, std::vector<int64_t> offsetSectors)
    : readers_(std::move(readers)), offsets_(std::move(offsetSectors)) {
    // Members given no offset start their data at sector 0.
    offsets_.resize(readers_.size(), 0);
    missing_.resize(readers_.size());
    for (size_t m = 0; m < readers_.size(); ++m) missing_[m] = readers_[m] == nullptr || readers_[m]->isMissing();
    marks_.resize(readers_.size());
}

// Copies only the pointer under the lock; the caller's snapshot stays valid after later marks
// replace it.
std::shared_ptr<const MemberSet::Marks> MemberSet::marks(size_t m) const {
    std::lock_guard<std::mutex> lock(marksMutex_);
    return marks_[m];
}

readWriteInterface::Held MemberSet::span(size_t m, int64_t offset, uint64_t limit) const {
    if (limit == 0) return {};
    if (missing_[m]) return {false, limit};
    readWriteInterface::Held held = readers_[m]->held(offset, limit);
    const std::shared_ptr<const Marks> marked = marks(m);
    if (!marked) return held;
    if (marked->all) return {false, limit};
    const auto& r = marked->ranges;
    // The first marked range that ends after `offset`.
    auto it = std::upper_bound(r.begin(), r.end(), offset,
                               [](int64_t at, const std::pair<int64_t, int64_t>& range) { return at < range.second; });
    // Byte end of the run the reader reported.
    const uint64_t end = static_cast<uint64_t>(offset) + held.sectors * kSectorSize;
    if (it != r.end() && it->first <= offset) {
        // Inside a marked range: not given up to its end, nor where the reader lacks them.
        const uint64_t markedSectors = static_cast<uint64_t>(it->second - offset) / kSectorSize;
        // Example: range [0, 4096) at offset 1024 gives 6 marked sectors; if the reader also lacks
        // 10 sectors from there, the lacking run stays 10.
        return {false, std::min(limit, held.held ? markedSectors : std::max(markedSectors, held.sectors))};
    }
    // A held run stops where the next mark begins: offset 0, 16 held sectors, a mark from byte
    // 2048 leaves 4.
    if (held.held && it != r.end() && static_cast<uint64_t>(it->first) < end)
        held.sectors = static_cast<uint64_t>(it->first - offset) / kSectorSize;
    return held;
}

void MemberSet::markLacking(size_t m, int64_t offset, int64_t bytes) {
    if (m >= readers_.size() || bytes <= 0) return;
    // Example: offset 700 and 100 bytes widen to [512, 1024).
    const int64_t first = std::max<int64_t>(0, offset) / kSectorSize * kSectorSize;
    const int64_t end = (offset + bytes + kSectorSize - 1) / kSectorSize * kSectorSize;
    std::lock_guard<std::mutex> lock(marksMutex_);
    auto next = std::make_shared<Marks>(marks_[m] ? *marks_[m] : Marks{});
    auto& r = next->ranges;
    r.emplace_back(first, end);
    std::sort(r.begin(), r.end());
    std::vector<std::pair<int64_t, int64_t>> joined;
    for (const auto& range : r) {
        // Joins touching ranges too, since equal ends count as overlapping.
        if (!joined.empty() && range.first <= joined.back().second) joined.back().second = std::max(joined.back().second, range.second);
        else joined.push_back(range);
    }
    r = std::move(joined);
    marks_[m] = std::move(next);
}

void MemberSet::markMissing(size_t m) {
    if (m >= readers_.size()) return;
    std::lock_guard<std::mutex> lock(marksMutex_);
    auto next = std::make_shared<Marks>(marks_[m] ? *marks_[m] : Marks{});
    // Earlier ranges are kept, so marked() still reports them.
    next->all = true;
    marks_[m] = std::move(next);
}

std::vector<std::pair<int64_t, int64_t>> MemberSet::marked(size_t m) const {
    const std::shared_ptr<const Marks> got = marks(m);
    return got ? got->ranges : std::vector<std::pair<int64_t, int64_t>>{};
}

}  // namespace quenlow::disk
