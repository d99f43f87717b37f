/*
 * Keeps the rows of the array member page and turns them into the settings of the recovery
 * context's RAID virtual disk. Rows are stored newest first, while the virtual disk's member names
 * are stored in member order. For that reason add and addMissing push names at the back, remove
 * pops the back, and next rebuilds names, offsets and mapfiles from the bottom row up. The
 * constructor installs the virtual disk that the other calls write into. propose runs the array
 * detection without touching a page, and applyProposal writes its result into the rows, level,
 * layout and stripe.
 */
#include "recovery/MemberList.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "detect/ArrayDetect.h"
#include "disk/DdrescueMapfile.h"
#include "disk/FileReadSeek.h"
#include "disk/FileReadSeekRaid.h"
#include "disk/ImageFormat.h"
#include "disk/RaidGeometry.h"
#include "disk/FileReadSeekVHD.h"
#include "disk/RecoveryContext.h"
#include "platform/ReadOnlyFile.h"
#include "recovery/ArrayWarnings.h"
#include "recovery/VolumeChoice.h"

namespace quenlow::recovery {

namespace {

// Strips spaces and tabs at both ends, so "  42 " becomes "42". A string made only of blanks gives
// "".
std::string trimmed(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

}  // namespace

// Opening the plain file first tells a permission refusal apart from other failures. Only a path
// that opens is handed to the image reader.
std::string unreadableReason(const std::string& path) {
    platform::ReadOnlyFile file;
    if (file.open(path)) {
        // An image is read through its format's reader: one it refuses (a segment or extent
        // missing, an encrypted image) is refused here, with its reason.
        file.close();
        // The reader is made with VHD off. Its open decides whether the image format itself can be
        // read, and its error becomes the reason.
        const std::unique_ptr<disk::readWriteInterface> reader = disk::makeImageReader(path, false, nullptr);
        return reader->open(path) ? std::string() : reader->lastError();
    }
    // Any other open failure is reported as is. Only a permission refusal gets the advice on how
    // to gain read access.
    if (!file.permissionDenied()) return file.error();
    return file.error() +
           ".\nReading a disk needs read permission on its device: start the wizard as root (for example "
           "sudo quenlow-wizard), or add your user to the group that owns the device (for example sudo usermod "
           "-aG disk $USER) and log in again.";
}

// Any earlier virtual disk in the context is dropped. Its member names, offsets and probes do not
// carry over to this page.
MemberList::MemberList(Kind kind, disk::RecoveryContext& context) : kind_(kind), context_(context) {
    context_.raidDisk = std::make_unique<disk::FileReadSeekRaid>(&context_);
    context_.raidDisk->vhdMembers = kind == Kind::VhdFiles ? 1 : 0;
    // Said once, through whatever page reads at the time.
    context_.raidDisk->onMemberGivenUp = [&context = context_](size_t m) {
        if (context.raidDisk != nullptr && context.feedback != nullptr)
            context.feedback->message(memberGivenUpText(context.raidDisk->health(), m, stoppedAnswering(*context.raidDisk, m)));
    };
}

// rows_ holds the newest member first, so walking it backwards yields member order. With rows [c,
// b, a], the names are [a, b, c].
std::vector<std::string> MemberList::memberNames() const {
    std::vector<std::string> names;
    for (auto it = rows_.rbegin(); it != rows_.rend(); ++it) names.push_back(it->name);
    return names;
}

// An empty path is refused with an empty error. Without a virtual disk, the row is still added,
// with offset "0".
bool MemberList::add(const std::string& path, std::string& error) {
    error.clear();
    if (path.empty()) return false;
    if (error = unreadableReason(path); !error.empty()) return false;
    int64_t offset = 0;
    if (disk::FileReadSeekRaid* raid = context_.raidDisk.get()) {
        // The LDM probe rounds its proposal up to the stripe chosen now.
        raid->stripeSectors = std::max<int64_t>(1, VolumeChoice::leadingNumber(stripeText));
        offset = kind_ == Kind::VhdFiles ? raid->probeVhdMember(path) : raid->probeMember(path);
        raid->memberNames.push_back(path);
    }
    // The new row goes on top, while the name went to the back of memberNames. Both mark the same
    // newest member.
    rows_.insert(rows_.begin(), Row{path, std::to_string(offset), {}});
    return true;
}

// Only an exact name match counts when path cannot be stat'd. A MISSING row matches only by its
// exact name.
std::string MemberList::addedAgainQuestion(const std::string& path) const {
    // The same file or device under another name (a link, a relative path) counts too.
    struct stat wanted {};
    const bool known = ::stat(path.c_str(), &wanted) == 0;
    const auto same = [&](const std::string& name) {
        struct stat st {};
        if (name == path) return true;
        if (!known || name == disk::kMissingDiskName || ::stat(name.c_str(), &st) != 0) return false;
        // Two block device nodes count as the same disk when they share a device number, even when
        // they are distinct files.
        if (S_ISBLK(wanted.st_mode) && S_ISBLK(st.st_mode)) return st.st_rdev == wanted.st_rdev;
        return st.st_dev == wanted.st_dev && st.st_ino == wanted.st_ino;
    };
    for (const auto& row : rows_)
        if (same(row.name))
            return path + " is a member already. The same disk twice in one array is rarely meant. Add it again?";
    return {};
}

// The MISSING row gets offset "0" and no mapfile. Like add, it goes on top and at the back of
// memberNames.
void MemberList::addMissing() {
    rows_.insert(rows_.begin(), Row{disk::kMissingDiskName, "0", {}});
    if (context_.raidDisk) context_.raidDisk->memberNames.push_back(disk::kMissingDiskName);
}

// Row 0 is the newest member and the last name in memberNames. Erasing it together with pop_back
// keeps both lists aligned.
std::string MemberList::remove(int selected) {
    if (selected < 0 || static_cast<size_t>(selected) >= rows_.size() || rows_[selected].name.empty()) return {};
    if (selected != 0) return kTopmostOnlyText;
    rows_.erase(rows_.begin());
    if (context_.raidDisk && !context_.raidDisk->memberNames.empty()) context_.raidDisk->memberNames.pop_back();
    return {};
}

// The text is not checked to be a number here. next refuses an offset that is not a number and
// names its member.
bool MemberList::changeOffset(int selected, const std::string& typed) {
    const std::string text = trimmed(typed);
    if (text.empty() || selected < 0 || static_cast<size_t>(selected) >= rows_.size()) return false;
    rows_[selected].offset = text;
    return true;
}

std::string MemberList::setMapfile(int selected, const std::string& path) {
    if (selected < 0 || static_cast<size_t>(selected) >= rows_.size()) return {};
    Row& row = rows_[static_cast<size_t>(selected)];
    if (path.empty()) {
        row.mapfile.clear();
        return {};
    }
    // A MISSING row is never read, so it has no image for the mapfile to describe.
    if (disk::FileReadSeekRaid::isMissingName(row.name))
        return "This member is MISSING: a mapfile goes with a member that is read.";
    // Checked against the member now, as opening the array checks it again.
    std::unique_ptr<disk::readWriteInterface> member = disk::makeImageReader(row.name, kind_ == Kind::VhdFiles, nullptr);
    if (!member->open(row.name)) return member->lastError();
    std::vector<disk::ByteRange> unreadable;
    std::string error;
    // The mapfile is parsed against the member's size only to validate it. The unreadable ranges
    // are discarded, and only the path is stored.
    if (!disk::DdrescueMapfile::load(path, static_cast<uint64_t>(member->sizeBytes()), unreadable, error)) return error;
    row.mapfile = path;
    return {};
}

// Levels outside 0, 5 and the moreLevels entries leave the choice unchanged, kNoLevel included.
// Choosing RAID-5 or RAID-6 resets the layout to 3, and any other level resets it to 0.
void MemberList::chooseLevel(int level) {
    if (level != 0 && level != 5 && std::none_of(moreLevels().begin(), moreLevels().end(),
                                                 [level](const auto& l) { return l.first == level; }))
        return;
    level_ = level;
    layout_ = layoutsEnabled() ? 3 : 0;
}

const std::vector<std::pair<int, std::string>>& MemberList::moreLevels() {
    static const std::vector<std::pair<int, std::string>> levels{
        {1, "RAID-1"}, {6, "RAID-6"}, {10, "RAID-10"}, {disk::RaidGeometry::kLinear, "Linear (span)"}};
    return levels;
}

const std::vector<std::string>& MemberList::raid10LayoutEntries() {
    static const std::vector<std::string> entries{"n2", "n3", "f2", "o2"};
    return entries;
}

// Outside RAID-5 and RAID-6, and for values beyond 1-3, the current layout is kept.
void MemberList::chooseLayout(int layout) {
    if (layoutsEnabled() && layout >= 1 && layout <= 3) layout_ = layout;
}

const std::vector<std::string>& MemberList::stripeEntries() {
    static const std::vector<std::string> entries{"32", "64", "128", "256", "512"};
    return entries;
}

const std::vector<std::string>& MemberList::layoutTexts() {
    static const std::vector<std::string> texts{"Rotating Parity 0 with Data Restart.",
                                                "Rotating Parity N with Data Restart.",
                                                "Rotating Parity N with Data Continuation."};
    return texts;
}

std::string MemberList::next() {
    // The loop runs from the bottom row up, so the first bad offset reported is the lowest member.
    // With 3 rows, i = 2 is member 3 - 1 - 2 = 0.
    if (level_ == kNoLevel || rows_.empty()) return kNoLevelOrMembersText;
    disk::FileReadSeekRaid* raid = context_.raidDisk.get();
    if (raid == nullptr) return kObjectLostText;
    for (size_t i = rows_.size(); i-- > 0;) {
        const Row& row = rows_[i];
        if (VolumeChoice::isNumber(row.offset)) continue;
        return "The PARTITION_OFFSET of member " + std::to_string(rows_.size() - 1 - i) + " (" + row.name + "), \"" +
               row.offset + "\", is not a number of sectors. Select the member, type a whole number and press "
               "change Partition offset.";
    }
    // Unlike add, this stripe is not raised to one sector. A negative timeout is taken as 0.
    raid->stripeSectors = VolumeChoice::leadingNumber(stripeText);
    raid->readTimeout = std::chrono::seconds(std::max(0, readTimeoutSeconds));
    raid->level = level_;
    // When no parity level is chosen, the virtual disk keeps whatever parity layout it had.
    if (layoutsEnabled()) raid->parityLayout = layout_;
    if (level_ == 10) raid->raid10Layout = disk::raid10LayoutFromName(raid10LayoutText);
    // The names that add and remove kept incrementally are rebuilt here, in the same reverse order
    // as the offsets and mapfiles. This way index i of all three lists is member i.
    raid->memberNames = memberNames();
    raid->partitionOffsets.clear();
    raid->mapfiles.clear();
    for (auto it = rows_.rbegin(); it != rows_.rend(); ++it) {
        raid->partitionOffsets.push_back(VolumeChoice::leadingNumber(it->offset));
        raid->mapfiles.push_back(it->mapfile);
    }
    return {};
}

// The checks mirror propose's refusals, except the parity layout, which chooseLayout filters
// later. A stripe of 96 sectors becomes "96", which is not offered, so the proposal is refused.
bool MemberList::applyProposal(const ArrayProposal& p) {
    const std::string stripe = std::to_string(p.stripeSectors);
    const auto& stripes = stripeEntries();
    const auto& tens = raid10LayoutEntries();
    if ((p.level != 0 && p.level != 1 && p.level != 5 && p.level != 6 && p.level != 10 &&
         p.level != disk::RaidGeometry::kLinear) ||
        (p.level == 10 && std::find(tens.begin(), tens.end(), p.raid10Layout) == tens.end()) ||
        p.memberNames.size() != p.offsets.size() ||
        std::find(stripes.begin(), stripes.end(), stripe) == stripes.end())
        return false;
    // A member keeps its mapfile in its new place.
    std::vector<Row> before = std::move(rows_);
    // A moved-from vector is only in a valid state. Clearing it makes the rebuild start from
    // empty.
    rows_.clear();
    for (size_t i = 0; i < p.memberNames.size(); ++i) {
        std::string mapfile;
        for (const Row& r : before)
            if (r.name == p.memberNames[i] && !disk::FileReadSeekRaid::isMissingName(r.name)) mapfile = r.mapfile;
        // Inserting each member on top puts member 0 at the bottom. Names [a, b, c] give rows [c,
        // b, a].
        rows_.insert(rows_.begin(), Row{p.memberNames[i], std::to_string(p.offsets[i]), mapfile});
    }
    if (context_.raidDisk) context_.raidDisk->memberNames = p.memberNames;
    chooseLevel(p.level);
    // chooseLevel has already set layout 3 for parity levels. An out-of-range proposed layout
    // therefore leaves 3 in place.
    if (p.level == 5 || p.level == 6) chooseLayout(p.layout);
    if (p.level == 10) raid10LayoutText = p.raid10Layout;
    stripeText = stripe;
    return true;
}

MemberList::ProposalOutcome MemberList::propose(const std::vector<std::string>& names, Kind kind) {
    ProposalOutcome out;
    detect::DetectOptions options;
    options.vhd = kind == Kind::VhdFiles;
    const detect::DetectReport report = detect::detectArray(names, options);
    std::string notes;
    for (const auto& note : report.notes) notes += "\n- " + note;
    // Without a decided report or any candidate, only the verdict and the notes are returned, and
    // the outcome is not usable.
    if (!report.decided || report.candidates.empty()) {
        out.text = "No array can be proposed: " + report.verdict + notes;
        return out;
    }
    const detect::Candidate& best = report.candidates.front();
    const detect::ArrayParameters& p = best.parameters;
    ArrayProposal& proposal = out.proposal;
    proposal.level = p.level;
    const bool parity = p.level == 5 || p.level == 6;
    // Levels that use no parity layout or RAID-10 layout get the page's starting values, 3 and
    // "n2". These pass applyProposal's checks.
    proposal.layout = parity ? p.layout : 3;
    proposal.raid10Layout = p.level == 10 ? disk::raid10LayoutName(p.raid10Layout) : "n2";
    proposal.stripeSectors = p.stripeSectors;
    proposal.offsets = p.offsets;
    // A negative index or a member the report marks as missing becomes the MISSING placeholder at
    // that position.
    for (int index : p.order)
        proposal.memberNames.push_back(index < 0 || report.members[static_cast<size_t>(index)].missing
                                           ? std::string(disk::kMissingDiskName)
                                           : report.members[static_cast<size_t>(index)].name);

    const std::string from = report.sourceText();
    // For metadata other than md, the member order is said to come from the data unless the best
    // candidate is certain.
    const std::string source = from == "data" ? "what the members' data shows"
                               : from == "md" ? "the members' md superblocks"
                                              : "the members' " + from + " metadata" +
                                                    (best.confidence == "certain" ? "" : ", the member order from their data");
    std::string text = "Proposed from " + source + " (confidence: " + report.confidence + "):\n" +
                       (p.level == disk::RaidGeometry::kLinear ? std::string("Linear (span)") : "RAID-" + std::to_string(p.level));
    if (parity)
        text += ", " + (p.layout >= 1 && p.layout <= 3 ? layoutTexts()[static_cast<size_t>(p.layout - 1)]
                                                       : "parity layout " + std::to_string(p.layout));
    if (p.level == 10) text += ", layout " + proposal.raid10Layout;
    text += "\nStripe size: " + std::to_string(p.stripeSectors) + " sectors\nMembers in order:";
    for (size_t i = 0; i < proposal.memberNames.size(); ++i) {
        const int index = p.order[i];
        const std::string metadata = index < 0 ? "" : report.members[static_cast<size_t>(index)].metadata();
        // Missing offsets print as 0. Metadata that is empty or "none" is left out of the member's
        // line.
        text += "\n  " + std::to_string(i) + ": " + proposal.memberNames[i] + "  (offset " +
                std::to_string(i < proposal.offsets.size() ? proposal.offsets[i] : 0) +
                (metadata.empty() || metadata == "none" ? "" : ", " + metadata) + ")";
    }
    text += notes;

    const auto& stripes = stripeEntries();
    std::string refusal;
    const auto& tens = raid10LayoutEntries();
    // The refusal checks follow the page's own lists. The first failing check wins, so a bad level
    // hides a bad stripe.
    if (p.level != 0 && p.level != 1 && p.level != 5 && p.level != 6 && p.level != 10 &&
        p.level != disk::RaidGeometry::kLinear)
        refusal = "This page takes proposals of RAID-0, RAID-1, RAID-5, RAID-6, RAID-10 and spans only.";
    else if (p.level == 10 && std::find(tens.begin(), tens.end(), proposal.raid10Layout) == tens.end())
        refusal = "This page offers the RAID-10 layouts n2, n3, f2 and o2 only.";
    else if (parity && (p.layout < 1 || p.layout > 3))
        refusal = "This page offers the parity layouts 1-3 only.";
    else if (std::find(stripes.begin(), stripes.end(), std::to_string(p.stripeSectors)) == stripes.end())
        refusal = "This page offers stripe sizes of 32 to 512 sectors only.";
    // A refused proposal is still filled in, but usable stays false. The text adds the command
    // line that opens the best candidate.
    if (!refusal.empty()) {
        out.text = text + "\n\n" + refusal + " Open the array with the command line instead:\nquenlow " +
                   detect::commandLine(best, report.members, options.vhd) + " volumes";
        return out;
    }
    out.usable = true;
    out.text = std::move(text);
    return out;
}

}  // namespace quenlow::recovery
