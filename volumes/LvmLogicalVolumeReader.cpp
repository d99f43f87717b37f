/*
 * Maps each byte of one logical volume to a byte of a physical-volume reader through place(),
 * which both readAt and damagedRanges walk in runs. place finds the segment by binary search, then
 * the stripe, row and offset within the chunk. readAt fills every place without a reader with
 * zeros reported failed. damagedRanges lists those same places without reading anything.
 */
#include "volumes/LvmLogicalVolumeReader.h"

#include <algorithm>
#include <cstring>

namespace quenlow::volumes {

LvmLogicalVolumeReader::LvmLogicalVolumeReader(LvmVolumeGroup group, size_t lv,
                                               std::vector<const disk::readWriteInterface*> physicalVolumes,
                                               std::vector<std::string> groupsBelow)
    : group_(std::move(group)), lv_(lv), physicalVolumes_(std::move(physicalVolumes)), groupsBelow_(std::move(groupsBelow)) {
    // Appending an empty volume to this private copy keeps logicalVolume() valid, with a size of
    // 0.
    if (lv_ >= group_.logicalVolumes.size()) {
        // Nothing to read: an empty volume.
        group_.logicalVolumes.emplace_back();
        lv_ = group_.logicalVolumes.size() - 1;
    }
    // Padding with nullptr (or cutting) to one entry per listed physical volume lets stripe.pv
    // index this vector directly.
    physicalVolumes_.resize(group_.physicalVolumes.size(), nullptr);
    // The size ends at the last segment's end, so extents in gaps between segments count toward
    // it.
    size_ = logicalVolume().extentCount() * group_.extentBytes();
    length_ = static_cast<int64_t>(size_);
    handle_ = 0;
}

LvmLogicalVolumeReader::Place LvmLogicalVolumeReader::place(uint64_t offset) const {
    const auto& segments = logicalVolume().segments;
    const uint64_t extent = group_.extentBytes();
    // The first segment that ends past the offset.
    auto it = std::upper_bound(segments.begin(), segments.end(), offset, [&](uint64_t o, const LvmVolumeGroup::Segment& s) {
        return o < (s.startExtent + s.extentCount) * extent;
    });
    // Past the last segment, which is the volume's end, the returned length is size_ - offset: 0
    // at the end itself.
    if (it == segments.end()) return {nullptr, 0, size_ - offset};
    const uint64_t segStart = it->startExtent * extent;
    // This is a gap before the segment: damaged up to where the segment starts.
    if (offset < segStart) return {nullptr, 0, segStart - offset};
    const uint64_t inSeg = offset - segStart;
    const uint64_t segLeft = it->extentCount * extent - inSeg;
    if (!it->readable()) return {nullptr, 0, segLeft};
    // For a linear segment the chunk is the whole segment, so c and row are 0. For a striped one:
    // 2 stripes of 128 sectors (64 KiB) and inSeg 200 KiB give c 3, within 8 KiB, stripe 1, row 1.
    const uint64_t chunk = it->stripeCount == 1 ? it->extentCount * extent : it->stripeSize * LvmVolumeGroup::kSectorSize;
    const uint64_t c = inSeg / chunk;
    const uint64_t within = inSeg % chunk;
    const LvmVolumeGroup::Stripe& stripe = it->stripes[c % it->stripeCount];
    const uint64_t row = c / it->stripeCount;
    const LvmVolumeGroup::PhysicalVolume& pv = group_.physicalVolumes[stripe.pv];
    // The run stops at the chunk's end, where the next stripe takes over, or at the segment's end.
    const uint64_t length = std::min(chunk - within, segLeft);
    // A physical volume the metadata flags MISSING reads as damaged even when a reader was given
    // for it.
    const disk::readWriteInterface* reader = pv.missingFlag ? nullptr : physicalVolumes_[stripe.pv];
    return {reader, pv.peStart * LvmVolumeGroup::kSectorSize + stripe.firstExtent * extent + row * chunk + within, length};
}

std::vector<disk::ByteRange> LvmLogicalVolumeReader::damagedRanges() const {
    std::vector<disk::ByteRange> out;
    const uint64_t extent = group_.extentBytes();
    uint64_t expect = 0;
    for (const LvmVolumeGroup::Segment& s : logicalVolume().segments) {
        const uint64_t start = s.startExtent * extent, end = start + s.extentCount * extent;
        if (out.size() >= kMaxDamagedRanges) break;
        // This covers extents between segments that no segment holds.
        if (start > expect) disk::addRange(out, expect, start - expect);
        expect = end;
        // A segment left unreadable has no stripes, so all_of is true for it; readable() is what
        // sends it on to the chunk walk.
        const bool whole = std::all_of(s.stripes.begin(), s.stripes.end(), [&](const LvmVolumeGroup::Stripe& st) {
            return physicalVolumes_[st.pv] != nullptr && !group_.physicalVolumes[st.pv].missingFlag;
        });
        if (s.readable() && whole) continue;
        // Chunk by chunk: with a stripe missing, every stripe-count'th chunk is damaged.
        for (uint64_t at = start; at < end && out.size() < kMaxDamagedRanges;) {
            const Place p = place(at);
            // A zero length would never advance, so the walk stops.
            if (p.length == 0) break;
            if (p.reader == nullptr) disk::addRange(out, at, p.length);
            at += p.length;
        }
    }
    return out;
}

disk::ReadReport LvmLogicalVolumeReader::readAt(int64_t offset, void* out, size_t bytes) const {
    // Ranges in the report are relative to `out`, which is why `done` is used as their offset
    // throughout.
    if (offset < 0) return disk::ReadReport::nothingRead(out, bytes);
    disk::ReadReport report;
    auto* dst = static_cast<uint8_t*>(out);
    size_t done = 0;
    while (done < bytes) {
        const uint64_t at = static_cast<uint64_t>(offset) + done;
        const size_t left = bytes - done;
        if (at >= size_) {
            std::memset(dst + done, 0, left);
            disk::addRange(report.pastSource, done, left);
            break;
        }
        const Place p = place(at);
        // Each run is bounded by the place, by what is left of the request and by the volume's
        // end.
        const size_t run = static_cast<size_t>(std::min<uint64_t>({p.length, left, size_ - at}));
        if (run == 0) break;
        if (p.reader == nullptr) {
            std::memset(dst + done, 0, run);
            disk::addRange(report.failed, done, run);
        } else {
            disk::ReadReport inner = p.reader->readAt(static_cast<int64_t>(p.offset), dst + done, run);
            // A physical volume shorter than its extents: its missing tail is damage here.
            for (const disk::ByteRange& r : inner.pastSource) disk::addRange(inner.failed, r.offset, r.length);
            inner.pastSource.clear();
            // Merging at `done` shifts the inner report's ranges from the run's start to the
            // buffer's start.
            report.merge(inner, done);
        }
        done += run;
    }
    return report;
}

}  // namespace quenlow::volumes
