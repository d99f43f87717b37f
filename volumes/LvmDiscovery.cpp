/*
 * Finds LVM2 volume groups across a set of sources and opens their logical volumes. find works in
 * stages over shared indices into scan.sources. It reads each source's label and keeps one source
 * per physical-volume UUID. It then reads every metadata copy that source's areas hold into one
 * list, prunes older unchecked copies, and builds one group per group id from its best copy,
 * claiming matching physical volumes through groupId. Per-source notes of read failures become
 * warnings of the group a source joins, or of the scan when none claims it. openLogicalVolume
 * turns a group and a logical-volume index into a reader over the members' sources, refusing loops
 * and over-deep stacking.
 */
#include "volumes/LvmDiscovery.h"

#include <algorithm>
#include <array>

#include "volumes/LvmLogicalVolumeReader.h"
#include "volumes/LvmMetadataArea.h"

namespace quenlow::volumes {

namespace {

// A sound copy of a group's metadata.
struct Copy {
    // Index into scan.sources, not the reader itself.
    size_t source = 0;
    uint64_t area = 0;   // byte offset of its metadata area on the source
    LvmVolumeGroup vg;
    // Found in the area's buffer where no location points: an older copy, with no
    // checksum to check it by (0 for a copy a location points to).
    uint64_t unchecked = 0;
};

std::string decimal(uint64_t v) { return std::to_string(v); }

std::string copyName(const LvmScan& scan, const Copy& c) {
    // For a buffer copy the reported position is the area start plus its offset within the area.
    if (c.unchecked != 0)
        return "the older copy at byte " + decimal(c.area + c.unchecked) + " of " + scan.sources[c.source].name +
               " (seqno " + std::to_string(c.vg.seqno) + "), which no checksum vouches for";
    return scan.sources[c.source].name + ", metadata area at byte " + decimal(c.area) + ", seqno " + std::to_string(c.vg.seqno);
}

// Whether a text starting at `p` looks like a group's metadata: "name {" then an id.
bool looksLikeGroup(std::string_view p) {
    // The name runs up to 128 printable characters other than space and '{'; "vg0 {\nid = \"..."
    // gives n = 3, finds " {" at 3, and finds the id at 6, within 3 + 16.
    size_t n = 0;
    while (n < p.size() && n < 128 && p[n] != ' ' && p[n] != '{' && static_cast<unsigned char>(p[n]) > ' ') ++n;
    if (n == 0 || p.substr(n, 2) != " {") return false;
    const size_t id = p.find("id = \"", n);
    return id != std::string_view::npos && id < n + 16;
}

// Older copies in the buffer of a metadata area of `bytes` bytes at `area` (texts start on
// 512-byte boundaries after the header sector), leaving out the copies at `skip` offsets.
void scanBuffer(const disk::readWriteInterface& reader, size_t source, uint64_t area, uint64_t bytes,
                const std::vector<uint64_t>& skip, std::vector<Copy>& copies) {
    // An area that holds nothing past its header, or one larger than any text is allowed to be, is
    // not scanned; the whole area is then read into memory at once.
    if (bytes <= LvmMetadataArea::kHeaderSize || bytes > LvmScan::kMaxTextBytes) return;
    std::string buffer(static_cast<size_t>(bytes), '\0');
    if (!reader.readAt(static_cast<int64_t>(area), buffer.data(), buffer.size()).ok()) return;
    size_t tried = 0;
    // Only candidates that pass looksLikeGroup count toward kMaxOlderCopies; plain 512-byte steps
    // do not.
    for (size_t at = LvmMetadataArea::kHeaderSize; at < buffer.size() && tried < LvmScan::kMaxOlderCopies; at += 512) {
        // Offsets of copies the header points to were already tried as checked copies; both these
        // and `at` are relative to the area start.
        if (std::find(skip.begin(), skip.end(), at) != skip.end()) continue;
        const std::string_view text = std::string_view(buffer).substr(at);
        if (!looksLikeGroup(text)) continue;
        ++tried;
        if (std::optional<LvmVolumeGroup> vg = LvmVolumeGroup::fromText(text))
            copies.push_back({source, area, std::move(*vg), at});
    }
}

// Returns nullptr for any reader that is not a logical-volume reader, so callers use it as a test.
const LvmLogicalVolumeReader* asLogicalVolume(const disk::readWriteInterface* r) {
    return dynamic_cast<const LvmLogicalVolumeReader*>(r);
}

// Reads the copies of every metadata area `label` names on `source`; what fails goes to
// `notes`.
void readCopies(const LvmScan& scan, size_t source, const LvmLabel& label, std::vector<Copy>& copies,
                std::vector<std::string>& notes) {
    const disk::readWriteInterface& reader = *scan.sources[source].reader;
    const std::string& name = scan.sources[source].name;
    const int64_t sourceSize = reader.sizeBytes();
    for (size_t areaIndex = 0; areaIndex < label.metadataAreas.size() && areaIndex < LvmScan::kMaxAreas; ++areaIndex) {
        const LvmLabel::Area& area = label.metadataAreas[areaIndex];
        const std::string where = "the metadata area at byte " + decimal(area.offset) + " of " + name;
        std::array<uint8_t, LvmMetadataArea::kHeaderSize> header{};
        // The bound keeps the cast to int64_t from wrapping for offsets read off the disk.
        if (area.offset > static_cast<uint64_t>(INT64_MAX / 2) ||
            !reader.readAt(static_cast<int64_t>(area.offset), header.data(), header.size()).ok()) {
            notes.push_back(where + " cannot be read");
            continue;
        }
        LvmMetadataArea mda = LvmMetadataArea::parse(header);
        if (!mda.magic) {
            notes.push_back(where + " holds no metadata area header");
            continue;
        }
        if (!mda.checksumHolds) notes.push_back(where + ": its header fails its checksum (the texts it points to are still checked)");
        if (mda.start != area.offset) notes.push_back(where + ": its header says it starts at byte " + decimal(mda.start));
        // A label size of 0 gives no bound; otherwise the header's size is cut to the label's, so
        // the later reads stay inside what the label grants.
        if (area.size != 0 && mda.size > area.size) {
            notes.push_back(where + ": its header claims " + decimal(mda.size) + " bytes, the label " + decimal(area.size));
            mda.size = area.size;
        }
        // Compared against afterwards to tell whether any pointed-to copy was accepted for this
        // area.
        const size_t before = copies.size();
        std::vector<uint64_t> failed;
        for (size_t i = 0; i < mda.locations.size() && i < LvmScan::kMaxCopiesPerArea; ++i) {
            const LvmMetadataArea::Location& loc = mda.locations[i];
            if (loc.ignored()) continue;
            // Recorded before any check, so every location tried, whatever later rejects it, is
            // skipped by the buffer scan.
            failed.push_back(loc.offset);
            const std::string copy = "the metadata copy at byte " + decimal(area.offset + loc.offset) + " of " + name;
            std::array<LvmMetadataArea::Piece, 2> pieces;
            size_t count = 0;
            // A text may come as two pieces when it runs to the area's end and continues
            // elsewhere, which is why `last` below uses the area size.
            if (!mda.textPieces(loc, pieces, count)) {
                notes.push_back(copy + " does not lie inside its area");
                continue;
            }
            if (loc.size > LvmScan::kMaxTextBytes) {
                notes.push_back(copy + " is too large to be real (" + decimal(loc.size) + " bytes)");
                continue;
            }
            // The furthest area-relative byte that will be read: one piece at 4096 of 1000 bytes
            // gives 5096; with two pieces the first runs up to mda.size.
            const uint64_t last = count == 2 ? mda.size : pieces[0].offset + pieces[0].length;
            uint64_t end = 0;
            // A source size of 0 or less is taken as unknown and skips the end check, but overflow
            // of the sum is still refused.
            if (__builtin_add_overflow(area.offset, last, &end) || (sourceSize > 0 && end > static_cast<uint64_t>(sourceSize))) {
                notes.push_back(copy + " is cut: it runs past the end of " + name);
                continue;
            }
            std::string text(loc.size, '\0');
            bool cut = false;
            // The CRC runs across the pieces in order, so a text that comes in two pieces is
            // checked as one.
            uint32_t crc = LvmLabel::kInitialCrc;
            size_t at = 0;
            for (size_t p = 0; p < count; ++p) {
                auto* into = reinterpret_cast<uint8_t*>(text.data()) + at;
                const disk::ReadReport r =
                    reader.readAt(static_cast<int64_t>(area.offset + pieces[p].offset), into, pieces[p].length);
                // Reading goes on past a failed piece, but any failure rejects the copy as cut
                // before its checksum is compared.
                cut = cut || !r.ok();
                crc = LvmLabel::crc32({into, static_cast<size_t>(pieces[p].length)}, crc);
                at += pieces[p].length;
            }
            if (cut) {
                notes.push_back(copy + " is cut: part of it cannot be read");
                continue;
            }
            if (crc != loc.checksum) {
                notes.push_back(copy + " fails its checksum");
                continue;
            }
            std::string error;
            std::optional<LvmVolumeGroup> vg = LvmVolumeGroup::fromText(text, &error);
            if (!vg) {
                notes.push_back(copy + " does not parse (" + error + ")");
                continue;
            }
            copies.push_back({source, area.offset, std::move(*vg)});
        }
        // No copy it points to holds: what older copies its buffer still has.
        if (copies.size() == before) {
            uint64_t end = 0;
            // The same overflow and end checks, now for the whole area that scanBuffer reads.
            if (!__builtin_add_overflow(area.offset, mda.size, &end) && (sourceSize <= 0 || end <= static_cast<uint64_t>(sourceSize)))
                scanBuffer(reader, source, area.offset, mda.size, failed, copies);
        }
    }
}

LvmLogicalVolumeInfo describe(const LvmVolumeGroup& vg, const LvmVolumeGroup::LogicalVolume& lv,
                              const std::vector<LvmGroupMember>& members) {
    LvmLogicalVolumeInfo info;
    info.name = lv.name;
    // Size in bytes is the extent count times the group's extent size.
    info.sizeBytes = lv.extentCount() * vg.extentBytes();
    info.segmentTypes = lv.segmentTypes();
    info.visible = lv.visible;
    info.problems = lv.problems;
    // Reasons are set in order, so a cow store's reason overwrites "no segments", and a
    // segment-type reason is only set while the volume still counts as readable, so the first
    // non-striped type is the one named.
    info.readable = !lv.segments.empty() && lv.cowStoreOf.empty();
    if (lv.segments.empty()) info.whyNotReadable = "it has no segments";
    if (!lv.cowStoreOf.empty())
        info.whyNotReadable = "it is the copy-on-write store of snapshot " + lv.cowStoreOf + ", not a volume";
    for (const LvmVolumeGroup::Segment& s : lv.segments) {
        if (s.type != "striped" && info.readable) {
            info.readable = false;
            info.whyNotReadable = "segment type " + s.type + " is not read";
        }
        for (const LvmVolumeGroup::Stripe& st : s.stripes) {
            const std::string& key = vg.physicalVolumes[st.pv].key;
            // A member missing from the scan or flagged missing in the metadata is listed once by
            // its key, however many stripes use it.
            if ((members[st.pv].missing() || vg.physicalVolumes[st.pv].missingFlag) &&
                std::find(info.missingMembers.begin(), info.missingMembers.end(), key) == info.missingMembers.end())
                info.missingMembers.push_back(key);
        }
    }
    return info;
}

}  // namespace

bool LvmVolumeGroupFound::complete() const {
    // A group with no members also counts as complete.
    return std::none_of(members.begin(), members.end(), [](const LvmGroupMember& m) { return m.missing(); });
}

std::optional<LvmLabel> LvmScan::labelOn(const disk::readWriteInterface& reader, uint64_t* sector) {
    // The searched sectors are read in one call; a partial failure still leaves the rest usable.
    std::array<uint8_t, LvmLabel::kSectorsSearched * LvmLabel::kSectorSize> head{};
    const disk::ReadReport r = reader.readAt(0, head.data(), head.size());
    std::optional<LvmLabel> found;
    for (size_t s = 0; s < LvmLabel::kSectorsSearched; ++s) {
        const uint64_t from = s * LvmLabel::kSectorSize;
        // A sector is parsed only if no failed byte range overlaps it.
        const bool whole = std::none_of(r.failed.begin(), r.failed.end(), [&](const disk::ByteRange& b) {
            return b.offset < from + LvmLabel::kSectorSize && b.end() > from;
        });
        if (!whole) continue;
        LvmLabel l = LvmLabel::parse(std::span<const uint8_t>(head).subspan(from, LvmLabel::kSectorSize));
        if (!l.signature || !l.typeLvm2) continue;
        const bool sound = l.sound(s);
        // The first label with signature and LVM2 type is kept as a fallback; a sound one replaces
        // it and ends the search.
        if (sound || !found) {
            found = std::move(l);
            if (sector != nullptr) *sector = s;
        }
        if (sound) break;
    }
    return found;
}

LvmScan LvmScan::find(std::span<const LvmSource> sources) {
    LvmScan scan;
    scan.sources.assign(sources.begin(), sources.end());
    std::vector<Copy> copies;
    std::vector<std::vector<std::string>> notes(scan.sources.size());

    std::vector<LvmPhysicalVolumeFound> labelled;
    for (size_t i = 0; i < scan.sources.size(); ++i) {
        if (scan.sources[i].reader == nullptr) continue;
        uint64_t sector = 0;
        if (std::optional<LvmLabel> label = labelOn(*scan.sources[i].reader, &sector))
            labelled.push_back({i, std::move(*label), sector, {}});
    }
    // One source per PV UUID: the one whose size is the size the label gives (an array
    // rather than its member), else one larger, else the largest; the first among equals.
    auto rank = [&](const LvmPhysicalVolumeFound& p) {
        const int64_t size = scan.sources[p.source].reader->sizeBytes();
        const uint64_t bytes = size > 0 ? static_cast<uint64_t>(size) : 0;
        return std::pair<int, uint64_t>{bytes == p.label.deviceSize ? 0 : bytes > p.label.deviceSize ? 1 : 2,
                                        bytes > p.label.deviceSize ? 0 : UINT64_MAX - bytes};
    };
    for (size_t j = 0; j < labelled.size(); ++j) {
        const std::string& uuid = labelled[j].label.pvUuid;
        bool seen = false;
        // Only the first occurrence of a UUID handles it, together with all its duplicates.
        for (size_t k = 0; k < j && !seen; ++k) seen = labelled[k].label.pvUuid == uuid;
        if (seen) continue;
        size_t best = j;
        for (size_t k = j + 1; k < labelled.size(); ++k)
            if (labelled[k].label.pvUuid == uuid && rank(labelled[k]) < rank(labelled[best])) best = k;
        const std::string& used = scan.sources[labelled[best].source].name;
        for (size_t k = j; k < labelled.size(); ++k)
            if (k != best && labelled[k].label.pvUuid == uuid)
                scan.warnings.push_back(scan.sources[labelled[k].source].name + " carries physical volume " +
                                        labelled[best].label.uuidText() + " as " + used + " does: " + used + " is used");
        LvmPhysicalVolumeFound& found = labelled[best];
        if (!found.label.sound(found.labelSector))
            notes[found.source].push_back("the LVM2 label of " + scan.sources[found.source].name +
                                          " fails its checks; it is used as it is");
        // Copies are read only from the chosen source; duplicates contribute nothing but the
        // warning.
        readCopies(scan, found.source, found.label, copies, notes[found.source]);
        scan.physicalVolumes.push_back(std::move(found));
    }

    // Older copies from a buffer stand in only for a physical volume that no checked copy
    // names, and only the newest of them that names it: the buffer also keeps texts of
    // groups the volume belonged to before.
    for (const LvmPhysicalVolumeFound& found : scan.physicalVolumes) {
        // `named` looks at checked copies from any source, not just this one.
        const bool named = std::any_of(copies.begin(), copies.end(), [&](const Copy& c) {
            return c.unchecked == 0 && c.vg.physicalVolumeById(found.label.pvUuid);
        });
        size_t keep = copies.size();
        for (size_t i = 0; i < copies.size(); ++i) {
            const Copy& c = copies[i];
            if (c.source == found.source && c.unchecked != 0 && !named && c.vg.physicalVolumeById(found.label.pvUuid) &&
                (keep == copies.size() || c.vg.seqno > copies[keep].vg.seqno))
                keep = i;
        }
        std::vector<Copy> kept;
        for (size_t i = 0; i < copies.size(); ++i)
            if (copies[i].source != found.source || copies[i].unchecked == 0 || i == keep) kept.push_back(std::move(copies[i]));
        copies = std::move(kept);
    }

    // One group per group id, from its newest copy.
    std::vector<std::string> ids;
    // Group ids are kept in the order first seen, which also settles which group claims a shared
    // physical volume first.
    for (const Copy& c : copies)
        if (std::find(ids.begin(), ids.end(), c.vg.id) == ids.end()) ids.push_back(c.vg.id);
    for (const std::string& id : ids) {
        // The newest checked copy; only without one the newest older copy from a buffer.
        const Copy* best = nullptr;
        // A checked copy beats any unchecked one; between copies of the same kind the higher seqno
        // wins and ties keep the earlier copy.
        for (const Copy& c : copies)
            if (c.vg.id == id && (best == nullptr || (best->unchecked != 0 && c.unchecked == 0) ||
                                  ((best->unchecked != 0) == (c.unchecked != 0) && c.vg.seqno > best->vg.seqno)))
                best = &c;
        LvmVolumeGroupFound g;
        g.metadata = best->vg;
        g.copyUsed = copyName(scan, *best);
        const LvmVolumeGroup& vg = g.metadata;
        for (const LvmVolumeGroup::PhysicalVolume& pv : vg.physicalVolumes) {
            // Starts with no source, i.e. missing, until a found volume with the same bare UUID is
            // claimed below.
            LvmGroupMember m{pv.key, pv.id, pv.device, std::nullopt};
            for (LvmPhysicalVolumeFound& found : scan.physicalVolumes) {
                if (LvmVolumeGroup::bareUuid(found.label.pvUuid) != pv.id || pv.id.empty()) continue;
                // A volume already claimed by an earlier group is not shared; this member stays
                // missing.
                if (!found.groupId.empty() && found.groupId != id) {
                    g.warnings.push_back(pv.key + " on " + scan.sources[found.source].name +
                                         " is taken by another volume group already");
                    break;
                }
                const LvmLogicalVolumeReader* lv = asLogicalVolume(scan.sources[found.source].reader);
                // A member that is itself a logical volume of a stack already containing this
                // group, or one already stacked kMaxNesting deep, would make the group read
                // through itself.
                if (lv != nullptr && (std::find(lv->groupsBelow().begin(), lv->groupsBelow().end(), id) != lv->groupsBelow().end() ||
                                      lv->groupsBelow().size() >= kMaxNesting)) {
                    g.warnings.push_back(pv.key + " on " + scan.sources[found.source].name +
                                         " lies inside a logical volume of this same group (a loop): it is left out");
                    break;
                }
                found.groupId = id;
                m.source = found.source;
                break;
            }
            g.members.push_back(std::move(m));
        }
        // What the members' own metadata says.
        for (const LvmGroupMember& m : g.members) {
            if (!m.source) continue;
            // A member's notes go to every group it joins, each suffixed with the copy actually
            // used.
            for (const std::string& n : notes[*m.source]) g.warnings.push_back(n + "; the copy used is " + g.copyUsed);
            const Copy* newest = nullptr;
            for (const Copy& c : copies)
                if (c.source == *m.source && c.vg.id == id && c.unchecked == 0 &&
                    (newest == nullptr || c.vg.seqno > newest->vg.seqno))
                    newest = &c;
            // Only the member's newest checked copy of this group is compared, so a member whose
            // copies all failed gives no seqno warning here.
            if (newest != nullptr && newest->vg.seqno < best->vg.seqno)
                g.warnings.push_back(scan.sources[*m.source].name + " holds an older copy (seqno " +
                                     std::to_string(newest->vg.seqno) + "); the copy used is " + g.copyUsed);
        }
        if (best->unchecked != 0)
            g.warnings.push_back("no copy of the metadata holds: " + g.copyUsed + " is used");
        for (size_t p = 0; p < g.members.size(); ++p) {
            const LvmVolumeGroup::PhysicalVolume& pv = vg.physicalVolumes[p];
            const int64_t size = g.members[p].source ? scan.sources[*g.members[p].source].reader->sizeBytes() : 0;
            // peStart counts sectors and peCount extents, so the end is peStart × kSectorSize plus
            // peCount × extentBytes(), compared with the source's actual size.
            const uint64_t end = pv.peStart * LvmVolumeGroup::kSectorSize + pv.peCount * vg.extentBytes();
            if (size > 0 && end > static_cast<uint64_t>(size))
                g.warnings.push_back(pv.key + " on " + scan.sources[*g.members[p].source].name + " ends " +
                                     decimal(end - static_cast<uint64_t>(size)) +
                                     " bytes before its last extent does: what lies past its end reads as damaged");
            // A missing member is reported with its UUID; the metadata's missing flag is reported
            // only for members that were found.
            if (g.members[p].missing())
                g.warnings.push_back("physical volume " + pv.key + " (" + LvmLabel::uuidText(pv.id) +
                                     (pv.device.empty() ? "" : ", last seen as " + pv.device) +
                                     ") is missing: its extents read as damaged");
            else if (pv.missingFlag)
                g.warnings.push_back("physical volume " + pv.key + " is flagged missing in the metadata: its extents read as damaged");
        }
        for (const std::string& p : vg.problems) g.warnings.push_back(p);
        for (const LvmVolumeGroup::LogicalVolume& lv : vg.logicalVolumes) g.logicalVolumes.push_back(describe(vg, lv, g.members));
        scan.groups.push_back(std::move(g));
    }

    // Volumes no group claimed get their notes here, since notes otherwise reach only the groups a
    // source joins.
    for (const LvmPhysicalVolumeFound& found : scan.physicalVolumes) {
        if (!found.groupId.empty()) continue;
        const std::string& name = scan.sources[found.source].name;
        scan.warnings.push_back(name + " carries LVM2 physical volume " + found.label.uuidText() +
                                ", which no volume group found names");
        for (const std::string& n : notes[found.source]) scan.warnings.push_back(n);
    }
    return scan;
}

std::unique_ptr<disk::readWriteInterface> LvmScan::openLogicalVolume(const LvmVolumeGroupFound& group, size_t lv,
                                                                     std::string* whyNot) const {
    auto refuse = [&](const std::string& why) -> std::unique_ptr<disk::readWriteInterface> {
        if (whyNot != nullptr) *whyNot = why;
        return nullptr;
    };
    // Both lists are indexed by `lv`, so the index must fit each.
    if (lv >= group.logicalVolumes.size() || lv >= group.metadata.logicalVolumes.size())
        return refuse("the group has no logical volume " + std::to_string(lv));
    if (!group.logicalVolumes[lv].readable) return refuse(group.logicalVolumes[lv].whyNotReadable);
    std::vector<const disk::readWriteInterface*> readers;
    // Starts with this group and gathers, without repeats, the ids of groups beneath any member
    // that is itself a logical volume; its size is the stacking depth checked below.
    std::vector<std::string> below{group.metadata.id};
    for (const LvmGroupMember& m : group.members) {
        // A missing member or an out-of-range source index yields nullptr, kept in place so that
        // readers[p] still matches physicalVolumes[p].
        const disk::readWriteInterface* r = m.source && *m.source < sources.size() ? sources[*m.source].reader : nullptr;
        if (const LvmLogicalVolumeReader* inner = asLogicalVolume(r)) {
            for (const std::string& id : inner->groupsBelow()) {
                // A member resting on this same group would make reads recurse into themselves.
                if (id == group.metadata.id) return refuse("it would read through itself (a loop)");
                if (std::find(below.begin(), below.end(), id) == below.end()) below.push_back(id);
            }
        }
        readers.push_back(r);
    }
    if (below.size() > kMaxNesting) return refuse("volume groups are stacked too deep");
    return std::make_unique<LvmLogicalVolumeReader>(group.metadata, lv, std::move(readers), std::move(below));
}

}  // namespace quenlow::volumes
