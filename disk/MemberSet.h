#pragma once
// The members of an array: their readers in array order, where each one's data begins, and
// what each one can give. A member gives a sector when its reader holds it (readWriteInterface
// ::held) and the sector has not been marked lacking; a missing member gives nothing.
// Ranges marked lacking (an unreadable range, a range a mapfile marks, a member gone dead)
// are served as a missing member's would be: rebuilt where the array allows.
//
// Safe from several threads: the readers' core is, and the marks are copied on write.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "disk/readWriteInterface.h"

namespace quenlow::disk {

class MemberSet {
public:
    MemberSet() = default;
    // `readers` in array order (a null reader, or one that isMissing(), is a missing member);
    // `offsetSectors` per member, the sector where the array's data begins on it.
    MemberSet(std::vector<std::shared_ptr<const readWriteInterface>> readers, std::vector<int64_t> offsetSectors);

    size_t size() const { return readers_.size(); }
    // The member's reader; null for a missing member.
    const readWriteInterface* reader(size_t m) const { return missing_[m] ? nullptr : readers_[m].get(); }
    const std::shared_ptr<const readWriteInterface>& shared(size_t m) const { return readers_[m]; }
    bool missing(size_t m) const { return missing_[m]; }
    int64_t offsetSectors(size_t m) const { return offsets_[m]; }
    const std::vector<int64_t>& offsets() const { return offsets_; }

    // Whether member `m` gives the sector at member byte `offset` (a sector multiple), and for
    // how many sectors from there on, up to `limit`, that stays so (at least one).
    readWriteInterface::Held span(size_t m, int64_t offset, uint64_t limit) const;

    // From now on member `m` does not give the sectors of [offset, offset + bytes) (widened
    // to whole sectors), or none at all. Reads planned afterwards serve them as they would a
    // missing member's.
    void markLacking(size_t m, int64_t offset, int64_t bytes);
    void markMissing(size_t m);
    // The ranges marked on member `m` so far, sorted and joined ([first, end) in bytes).
    std::vector<std::pair<int64_t, int64_t>> marked(size_t m) const;

private:
    struct Marks {
        bool all = false;
        std::vector<std::pair<int64_t, int64_t>> ranges;  // sorted, joined, whole sectors
    };
    std::shared_ptr<const Marks> marks(size_t m) const;

    std::vector<std::shared_ptr<const readWriteInterface>> readers_;
    std::vector<int64_t> offsets_;
    std::vector<bool> missing_;
    mutable std::mutex marksMutex_;
    std::vector<std::shared_ptr<const Marks>> marks_;  // per member; null while none
};

}  // namespace quenlow::disk
