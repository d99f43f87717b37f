/*
 * Builds an LvmVolumeGroup from the parsed metadata tree: it picks the group section, reads its
 * physical volumes, then its logical volumes and their segments, every count bounded. Only a
 * missing group section or an extent size out of range fails; every other flaw goes into the
 * group's or a volume's problems and drops just that piece. Physical volumes are read first
 * because readSegment resolves stripe names against them. Segments are sorted, overlaps dropped
 * and gaps reported, which is the order LvmLogicalVolumeReader searches.
 */
#include "volumes/LvmVolumeGroup.h"

#include <algorithm>

namespace quenlow::volumes {

namespace {

// A value that is absent or negative gives nullopt; callers mostly fall back to 0 with value_or.
std::optional<uint64_t> unsignedField(const LvmConfigSection& s, std::string_view key) {
    const std::optional<int64_t> v = s.integer(key);
    if (!v || *v < 0) return std::nullopt;
    return static_cast<uint64_t>(*v);
}

// Items that are not strings are skipped, and a missing or non-array key gives an empty list.
std::vector<std::string> strings(const LvmConfigSection& s, std::string_view key) {
    std::vector<std::string> out;
    const LvmConfigValue* v = s.value(key);
    if (v == nullptr || v->kind != LvmConfigValue::Kind::Array) return out;
    for (const LvmConfigValue& item : v->items)
        if (item.kind == LvmConfigValue::Kind::String) out.push_back(item.text);
    return out;
}

bool contains(const std::vector<std::string>& list, std::string_view what) {
    return std::find(list.begin(), list.end(), what) != list.end();
}

}  // namespace

// Removing hyphens lets "abc-def" and "abcdef" compare equal.
std::string LvmVolumeGroup::bareUuid(std::string_view uuid) {
    std::string out;
    for (char c : uuid)
        if (c != '-') out.push_back(c);
    return out;
}

// The argument may be given with or without hyphens.
std::optional<size_t> LvmVolumeGroup::physicalVolumeById(std::string_view uuid) const {
    const std::string bare = bareUuid(uuid);
    for (size_t i = 0; i < physicalVolumes.size(); ++i)
        if (physicalVolumes[i].id == bare) return i;
    return std::nullopt;
}

// The last segment's end is the length because fromConfig sorts the segments; extents in gaps are
// counted.
uint64_t LvmVolumeGroup::LogicalVolume::extentCount() const {
    return segments.empty() ? 0 : segments.back().startExtent + segments.back().extentCount;
}

// Types are kept in first-seen order with duplicates dropped.
std::vector<std::string> LvmVolumeGroup::LogicalVolume::segmentTypes() const {
    std::vector<std::string> out;
    for (const Segment& s : segments)
        if (!contains(out, s.type)) out.push_back(s.type);
    return out;
}

// `error` is set either by the parse or by fromConfig, whichever fails.
std::optional<LvmVolumeGroup> LvmVolumeGroup::fromText(std::string_view text, std::string* error) {
    const std::optional<LvmConfigSection> root = LvmConfig::parse(text, error);
    if (!root) return std::nullopt;
    return fromConfig(*root, error);
}

namespace {

// The segment's layout, or a problem that keeps it out.
std::optional<std::string> readSegment(const LvmConfigSection& s, const LvmVolumeGroup& vg, uint64_t maxExtents,
                                       LvmVolumeGroup::Segment& seg) {
    const auto start = unsignedField(s, "start_extent");
    const auto count = unsignedField(s, "extent_count");
    if (!start || !count || *count == 0) return "has no start_extent or extent_count";
    // Comparing against maxExtents − start avoids overflowing start + count.
    if (*start > maxExtents || *count > maxExtents - *start) return "runs past any possible size";
    seg.startExtent = *start;
    seg.extentCount = *count;
    // Start and count are stored before the later checks, so a segment that fails on them still
    // keeps its place.
    seg.type = s.string("type").value_or("");
    if (seg.type.empty()) return "has no type";
    // Other types keep their place and type with no stripes.
    if (seg.type != "striped") return std::nullopt;  // named, never read
    const auto stripeCount = unsignedField(s, "stripe_count");
    if (!stripeCount || *stripeCount == 0 || *stripeCount > LvmVolumeGroup::kMaxStripes) return "has a stripe count out of range";
    seg.stripeCount = static_cast<uint32_t>(*stripeCount);
    // For example, 10 extents over 3 stripes are rejected.
    if (seg.extentCount % seg.stripeCount != 0) return "has an extent count that its stripes do not divide";
    if (seg.stripeCount > 1) {
        const auto size = unsignedField(s, "stripe_size");
        // stripe_size is in sectors; it must be nonzero and at most 2^32.
        if (!size || *size == 0 || *size > (uint64_t{1} << 32)) return "has a stripe size out of range";
        seg.stripeSize = *size;
    }
    const LvmConfigValue* list = s.value("stripes");
    // The list alternates physical volume key and first extent, one pair per stripe.
    if (list == nullptr || list->kind != LvmConfigValue::Kind::Array || list->items.size() != 2 * seg.stripeCount)
        return "does not list one physical volume and extent per stripe";
    const uint64_t perStripe = seg.extentCount / seg.stripeCount;
    // Each stripe's share must be whole chunks: 5 extents of 4 MiB over 64 KiB chunks gives 320
    // chunks.
    if (seg.stripeCount > 1 && perStripe * vg.extentBytes() % (seg.stripeSize * LvmVolumeGroup::kSectorSize) != 0)
        return "has stripes that do not end on a whole stripe";
    for (size_t i = 0; i < list->items.size(); i += 2) {
        const LvmConfigValue& name = list->items[i];
        const LvmConfigValue& first = list->items[i + 1];
        if (name.kind != LvmConfigValue::Kind::String || first.kind != LvmConfigValue::Kind::Integer || first.integer < 0)
            return "has a stripe that is not a physical volume and an extent";
        // When several physical volumes share a key, the last match wins; no match leaves pv at
        // size().
        size_t pv = vg.physicalVolumes.size();
        for (size_t p = 0; p < vg.physicalVolumes.size(); ++p)
            if (vg.physicalVolumes[p].key == name.text) pv = p;
        if (pv == vg.physicalVolumes.size()) return "names physical volume '" + name.text + "', which the group does not list";
        const auto firstExtent = static_cast<uint64_t>(first.integer);
        const uint64_t peCount = vg.physicalVolumes[pv].peCount;
        // The bound is written without adding, for the same overflow reason as above.
        if (firstExtent > peCount || perStripe > peCount - firstExtent)
            return "lies past the extents of " + name.text;
        seg.stripes.push_back({pv, firstExtent});
    }
    return std::nullopt;
}

}  // namespace

std::optional<LvmVolumeGroup> LvmVolumeGroup::fromConfig(const LvmConfigSection& root, std::string* error) {
    // `fail` sets `error` only when one was passed, then yields no group.
    auto fail = [&](const std::string& what) -> std::optional<LvmVolumeGroup> {
        if (error != nullptr) *error = what;
        return std::nullopt;
    };
    // The group is the one top-level section with an id and an extent size.
    const LvmConfigSection* g = nullptr;
    // When several sections qualify, the first one is taken.
    for (const LvmConfigSection& s : root.sections)
        if (s.string("id") && s.integer("extent_size")) {
            g = &s;
            break;
        }
    if (g == nullptr) return fail("no volume group section");
    LvmVolumeGroup vg;
    vg.name = g->name;
    // The id is present here because the loop above only picks a section that has one.
    vg.id = bareUuid(*g->string("id"));
    vg.seqno = unsignedField(*g, "seqno").value_or(0);
    vg.extentSize = unsignedField(*g, "extent_size").value_or(0);
    if (vg.extentSize == 0 || vg.extentSize > (uint64_t{1} << 32)) return fail("extent size out of range");
    // Bounding extent positions by maxExtents keeps every byte offset derived from them within
    // kMaxBytes.
    const uint64_t maxExtents = kMaxBytes / vg.extentBytes();

    if (const LvmConfigSection* pvs = g->section("physical_volumes")) {
        for (const LvmConfigSection& s : pvs->sections) {
            if (vg.physicalVolumes.size() == kMaxPhysicalVolumes) {
                vg.problems.push_back("more than " + std::to_string(kMaxPhysicalVolumes) + " physical volumes: the rest are left out");
                break;
            }
            PhysicalVolume pv;
            pv.key = s.name;
            pv.id = bareUuid(s.string("id").value_or(""));
            pv.device = s.string("device").value_or("");
            pv.peStart = unsignedField(s, "pe_start").value_or(0);
            pv.peCount = unsignedField(s, "pe_count").value_or(0);
            // A physical volume flagged MISSING here makes the reader treat its extents as
            // damaged.
            pv.missingFlag = contains(strings(s, "flags"), "MISSING");
            if (pv.peStart > kMaxBytes / kSectorSize || pv.peCount > maxExtents) {
                vg.problems.push_back("physical volume " + pv.key + " has a start or extent count out of range: none of its extents are read");
                // It is kept so keys and indexes still line up, but with peCount 0 every stripe
                // naming it fails readSegment's bound.
                pv.peCount = 0;
            }
            vg.physicalVolumes.push_back(std::move(pv));
        }
    }
    if (const LvmConfigSection* lvs = g->section("logical_volumes")) {
        // The segment limit counts across the whole group, not per volume.
        size_t segmentsSeen = 0;
        for (const LvmConfigSection& s : lvs->sections) {
            if (vg.logicalVolumes.size() == kMaxLogicalVolumes) {
                vg.problems.push_back("more than " + std::to_string(kMaxLogicalVolumes) + " logical volumes: the rest are left out");
                break;
            }
            LogicalVolume lv;
            lv.name = s.name;
            lv.id = bareUuid(s.string("id").value_or(""));
            lv.status = strings(s, "status");
            lv.visible = contains(lv.status, "VISIBLE");
            for (const LvmConfigSection& segSection : s.sections) {
                // Only subsections whose names begin with "segment" are segments.
                if (segSection.name.rfind("segment", 0) != 0) continue;
                if (++segmentsSeen > kMaxSegments) {
                    lv.problems.push_back("too many segments in the group: the rest are left out");
                    break;
                }
                Segment seg;
                if (auto problem = readSegment(segSection, vg, maxExtents, seg)) {
                    lv.problems.push_back(segSection.name + " " + *problem + ": its extents are not read");
                    // Kept as unreadable when its place is known.
                    if (seg.extentCount == 0) continue;
                    seg.stripes.clear();
                    seg.stripeCount = 0;
                }
                lv.segments.push_back(std::move(seg));
            }
            std::sort(lv.segments.begin(), lv.segments.end(),
                      [](const Segment& a, const Segment& b) { return a.startExtent < b.startExtent; });
            // Overlapping segments: the later one is left out.
            for (size_t i = 1; i < lv.segments.size();) {
                const Segment& prev = lv.segments[i - 1];
                if (lv.segments[i].startExtent < prev.startExtent + prev.extentCount) {
                    lv.problems.push_back("a segment at extent " + std::to_string(lv.segments[i].startExtent) +
                                          " overlaps the one before it: it is left out");
                    lv.segments.erase(lv.segments.begin() + static_cast<std::ptrdiff_t>(i));
                } else {
                    ++i;
                }
            }
            uint64_t expect = 0;
            for (const Segment& seg : lv.segments) {
                // For example, segments covering 0–9 and from 15 on report extents 10 to 14.
                if (seg.startExtent != expect)
                    lv.problems.push_back("extents " + std::to_string(expect) + " to " + std::to_string(seg.startExtent - 1) +
                                          " belong to no segment: they read as damaged");
                expect = seg.startExtent + seg.extentCount;
            }
            vg.logicalVolumes.push_back(std::move(lv));
        }
        // A snapshot's store of changes is written as a volume of its own, linear or striped.
        for (const LvmConfigSection& s : lvs->sections)
            for (const LvmConfigSection& segSection : s.sections)
                if (segSection.string("type") == "snapshot")
                    for (LogicalVolume& lv : vg.logicalVolumes)
                        if (lv.name == segSection.string("cow_store")) lv.cowStoreOf = s.name;
    }
    return vg;
}

}  // namespace quenlow::volumes
