/*
 * Parses Btrfs chunk items and maps logical addresses to device offsets. BtrfsChunk::parse reads
 * one item. BtrfsChunkMap keeps chunks keyed by logical start with no two overlapping, filled by
 * add or by addSystemArray from a run of key and chunk-item pairs. locate then finds the chunk
 * holding a logical address and gives each copy's offset on one device, with how many bytes stay
 * contiguous there.
 */
#include "filesystems/btrfs/BtrfsChunk.h"

#include <algorithm>

#include "filesystems/btrfs/BtrfsNode.h"
#include "platform/ByteReader.h"

namespace quenlow::fs {

bool BtrfsChunk::parse(std::span<const uint8_t> bytes, uint64_t logical, BtrfsChunk& out, size_t& consumed) {
    consumed = 0;
    const platform::ByteReader in(bytes);
    if (!in.fits(0, kHeaderSize)) return false;
    const uint16_t count = in.le16(44);
    // Zero stripes, or a stripe list running past the bytes, fails with consumed left at 0 and out
    // untouched.
    if (count == 0 || !in.fits(kHeaderSize, size_t{count} * kStripeSize)) return false;
    BtrfsChunk c;
    c.logical = logical;
    c.length = in.le64(0);
    c.stripeLength = in.le64(16);
    c.type = in.le64(24);
    c.subStripes = in.le16(46);
    // The chunk's end, logical plus length, must not overflow.
    if (c.length == 0 || c.length > UINT64_MAX - logical) return false;
    for (uint16_t i = 0; i < count; ++i) {
        const size_t at = kHeaderSize + size_t{i} * kStripeSize;
        c.stripes.push_back({in.le64(at), in.le64(at + 8)});
    }
    consumed = kHeaderSize + size_t{count} * kStripeSize;
    out = std::move(c);
    return true;
}

std::string BtrfsChunk::profile() const {
    // Bits are tested in this order, and the first set one names the profile.
    if (type & kDup) return "DUP";
    if (type & kRaid0) return "RAID0";
    if (type & kRaid1) return "RAID1";
    if (type & kRaid10) return "RAID10";
    if (type & kRaid5) return "RAID5";
    if (type & kRaid6) return "RAID6";
    if (type & kRaid1c3) return "RAID1C3";
    if (type & kRaid1c4) return "RAID1C4";
    return "single";
}

bool BtrfsChunkMap::add(const BtrfsChunk& chunk) {
    auto next = chunks_.lower_bound(chunk.logical);
    // Touching ends are allowed: with [0, 100) mapped, a chunk at 100 fits and one at 50 is
    // refused.
    if (next != chunks_.end() && next->first < chunk.logical + chunk.length) return false;
    if (next != chunks_.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second.length > chunk.logical) return false;
    }
    chunks_.emplace(chunk.logical, chunk);
    return true;
}

bool BtrfsChunkMap::addSystemArray(std::span<const uint8_t> array) {
    size_t at = 0;
    while (at < array.size()) {
        if (array.size() - at < BtrfsKey::kSize) return false;
        const BtrfsKey key = BtrfsKey::parse(array, at);
        at += BtrfsKey::kSize;
        if (key.type != btrfs::kChunkItem) return false;
        BtrfsChunk chunk;
        size_t used = 0;
        // The key's offset is taken as the chunk's logical start.
        if (!BtrfsChunk::parse(array.subspan(at), key.offset, chunk, used)) return false;
        at += used;
        // An overlapping chunk is not mapped, and the walk goes on to the next pair.
        add(chunk);
    }
    return true;
}

const BtrfsChunk* BtrfsChunkMap::chunkAt(uint64_t logical) const {
    auto it = chunks_.upper_bound(logical);
    if (it == chunks_.begin()) return nullptr;
    --it;
    // This is the last chunk starting at or below logical, which must also lie below that chunk's
    // end.
    return logical - it->first < it->second.length ? &it->second : nullptr;
}

std::vector<uint64_t> BtrfsChunkMap::locate(uint64_t logical, uint64_t devid, uint64_t& run) const {
    std::vector<uint64_t> copies;
    run = 0;
    const BtrfsChunk* c = chunkAt(logical);
    if (c == nullptr) return copies;
    const uint64_t off = logical - c->logical;
    const size_t n = c->stripes.size();
    auto take = [&](size_t index, uint64_t at) {
        const BtrfsChunk::Stripe& s = c->stripes[index];
        if (s.devid == devid && at <= UINT64_MAX - s.offset) copies.push_back(s.offset + at);
    };
    // RAID5 and RAID6 chunks give no copies.
    if (c->type & (BtrfsChunk::kRaid5 | BtrfsChunk::kRaid6)) return copies;
    if (c->type & (BtrfsChunk::kRaid0 | BtrfsChunk::kRaid10)) {
        const uint64_t sub = (c->type & BtrfsChunk::kRaid10) ? std::max<uint16_t>(c->subStripes, 1) : 1;
        if (c->stripeLength == 0 || n < sub) return copies;
        const uint64_t factor = n / sub;
        const uint64_t stripeNr = off / c->stripeLength, within = off % c->stripeLength;
        const size_t index = static_cast<size_t>((stripeNr % factor) * sub);
        // With four stripes, subStripes 2, stripeLength 65536 and off 200000: stripe number 3,
        // within 3392 and factor 2, so stripes 2 and 3 are read at 68928 with a run of 62144.
        const uint64_t at = (stripeNr / factor) * c->stripeLength + within;
        for (size_t k = index; k < index + sub && k < n; ++k) take(k, at);
        run = c->stripeLength - within;
    } else {
        // Every stripe holds the whole chunk from its own offset, and the run lasts to the chunk's
        // end.
        for (size_t k = 0; k < n; ++k) take(k, off);
        run = c->length - off;
    }
    if (copies.empty()) run = 0;
    return copies;
}

}  // namespace quenlow::fs
