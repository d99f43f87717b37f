#pragma once
// Btrfs chunks: a chunk item (a range of the logical address space, its profile and its
// stripes on the devices), the system chunk array of the superblock that holds the chunks
// of the chunk tree itself, and the map from logical addresses to byte offsets of one
// device that they make. Pure: decoded from bytes, nothing read.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace quenlow::fs {

struct BtrfsChunk {
    static constexpr size_t kHeaderSize = 48, kStripeSize = 32;
    static constexpr uint64_t kData = 1, kSystem = 2, kMetadata = 4, kRaid0 = 8, kRaid1 = 16, kDup = 32,
                              kRaid10 = 64, kRaid5 = 128, kRaid6 = 256, kRaid1c3 = 512, kRaid1c4 = 1024;
    struct Stripe {
        uint64_t devid = 0;
        uint64_t offset = 0;
    };
    uint64_t logical = 0;   // the key's offset
    uint64_t length = 0;
    uint64_t stripeLength = 0;
    uint64_t type = 0;
    uint16_t subStripes = 0;
    std::vector<Stripe> stripes;

    // The chunk item at `bytes` for the logical start `logical`; nothing when it does not
    // fit the bytes or names no stripe (`consumed` is the item's length then 0).
    static bool parse(std::span<const uint8_t> bytes, uint64_t logical, BtrfsChunk& out, size_t& consumed);
    // The profile as a user reads it: "single", "DUP", "RAID1", ...
    std::string profile() const;
};

class BtrfsChunkMap {
public:
    // Adds a chunk; false when it overlaps one already mapped (the first stays).
    bool add(const BtrfsChunk& chunk);
    // Adds the chunks of a superblock's system chunk array; false when it is malformed
    // (the chunks before the fault stay).
    bool addSystemArray(std::span<const uint8_t> array);
    size_t size() const { return chunks_.size(); }
    bool empty() const { return chunks_.empty(); }

    // Where logical byte `logical` lies on device `devid`: every copy's byte offset on the
    // device, and in `run` how many bytes from there on lie contiguously in every copy (up to
    // the end of the stripe or chunk). Empty when no chunk maps it to this device (unmapped,
    // on another device, or a parity profile).
    std::vector<uint64_t> locate(uint64_t logical, uint64_t devid, uint64_t& run) const;
    const BtrfsChunk* chunkAt(uint64_t logical) const;
    const std::map<uint64_t, BtrfsChunk>& chunks() const { return chunks_; }

private:
    std::map<uint64_t, BtrfsChunk> chunks_;  // by logical start
};

}  // namespace quenlow::fs
