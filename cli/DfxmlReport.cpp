/*
 * Builds a Digital Forensics XML report as one string. It holds a fixed header and a creator block
 * with the remembered command line and build time. A source block follows, with the array's
 * geometry and members. Last comes one fileobject per file, with its metadata, times, byte runs
 * and SHA-256. MemberRuns maps each byte run on the virtual disk through the array geometry to
 * member pieces, drawing on one piece budget shared by every file of the document. The command
 * line lives in one function-local string that rememberCommandLine fills and dfxmlCommandLine
 * reads.
 */
#include "cli/DfxmlReport.h"

#include <algorithm>
#include <ctime>

#include "cli/TerminalText.h"
#include "disk/FileReadSeekRaid.h"
#include "disk/RaidArray.h"

namespace quenlow::cli {

namespace {

// URI bound to the q: prefix used by the array and member-run elements this report adds.
constexpr const char* kOwnNamespace = "urn:quenlow:dfxml:1";
// A file's member runs are listed up to this many pieces; past it the run says how many
// were left out (a striped file of many gigabytes has a piece per stripe unit).
constexpr size_t kMaxMemberPieces = 1'000'000;

// Text as XML character data or attribute value: escaped the way the terminal shows untrusted
// bytes (no control characters, valid UTF-8), then the XML specials.
std::string xml(std::string_view text) {
    // terminalText runs first and its result is then escaped, so anything it emits is still valid
    // XML: a<b becomes a&lt;b. Single quotes are escaped because attributes here are quoted with
    // them.
    const std::string shown = terminalText(text);
    std::string out;
    out.reserve(shown.size());
    for (char c : shown) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string isoTime(const platform::UnixTime& t) {
    std::tm tm{};
    const std::time_t seconds = static_cast<std::time_t>(t.seconds);
    // gmtime_r gives UTC. When it cannot convert the seconds, the empty result makes timeElement
    // leave the element out.
    if (gmtime_r(&seconds, &tm) == nullptr) return {};
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string out = text;
    // The fraction is added only when non-zero, always as nine digits: 5000000 ns becomes
    // .005000000.
    if (t.nanoseconds != 0) {
        char fraction[16];
        std::snprintf(fraction, sizeof fraction, ".%09u", static_cast<unsigned>(t.nanoseconds));
        out += fraction;
    }
    return out + "Z";
}

// The numbers forensic tools give the kinds of inode.
const char* metaType(uint16_t mode) {
    // mode & 0xF000 is the Unix file-type field. For example 0x4000, a directory, gives "2", and
    // any other type gives "0".
    switch (mode & 0xF000) {
        case 0x8000: return "1";
        case 0x4000: return "2";
        case 0x1000: return "3";
        case 0x2000: return "4";
        case 0x6000: return "5";
        case 0xA000: return "6";
        case 0xC000: return "8";
        default: return "0";
    }
}

// The value is written as given; callers pass text through xml() first.
void element(std::string& out, const char* indent, const char* name, const std::string& value) {
    out += indent;
    out += '<';
    out += name;
    out += '>';
    out += value;
    out += "</";
    out += name;
    out += ">\n";
}

void timeElement(std::string& out, const char* name, const std::optional<platform::UnixTime>& t) {
    if (!t) return;
    const std::string text = isoTime(*t);
    if (!text.empty()) element(out, "      ", name, text);
}

// Where the bytes of a run of the virtual disk were read: member pieces in disk order.
class MemberRuns {
public:
    // The geometry and each member's missing flag are copied once, so append does not ask the
    // array again.
    explicit MemberRuns(const disk::FileReadSeekRaid* array) : array_(array) {
        if (array_ == nullptr) return;
        if (auto a = array_->array()) geometry_ = a->geometry();
        for (const auto& m : array_->memberData()) missing_.push_back(m.missing);
    }

    // budget is shared by reference across every call for one document. Once it reaches zero,
    // pieces are only counted and summed into one left-out element per run.
    void append(std::string& out, int64_t diskOffset, uint64_t length, size_t& budget) const {
        if (array_ == nullptr || geometry_.members <= 0) return;
        const int64_t base = array_->baseOffset();
        int64_t at = diskOffset;
        const int64_t end = diskOffset + static_cast<int64_t>(length);
        size_t left = 0;
        while (at < end) {
            // Offsets are relative to the array's base offset. The absolute byte is split into a
            // 512-byte sector and an offset within it: absolute 1636 gives sector 3, within 100.
            const int64_t absolute = at + base;
            const int64_t sector = absolute / 512;
            const int64_t within = absolute % 512;
            disk::RaidGeometry::Location loc = geometry_.locate(sector);
            // runSectors is clamped to at least 1 so the loop always advances. take stops at the
            // end of that member run or of the byte run: with runSectors 5 and within 100, at most
            // 2460 bytes.
            const int64_t runSectors = std::max<int64_t>(loc.runSectors, 1);
            const int64_t take = std::min<int64_t>(runSectors * 512 - within, end - at);
            if (budget == 0) {
                ++left;
                at += take;
                continue;
            }
            --budget;
            // Mirrors: the first copy on a member that is there.
            for (int32_t c = 1; c < geometry_.copies() && lacks(loc.member); ++c) {
                disk::RaidGeometry::Location copy = geometry_.locateCopy(sector, c);
                if (!lacks(copy.member)) loc = copy;
            }
            out += "          <q:member_run disk_offset='" + std::to_string(at) + "' len='" + std::to_string(take) + "'";
            if (loc.member < 0) {
                out += " unmapped='1'/>\n";
            } else {
                const auto m = static_cast<size_t>(loc.member);
                // Partition offsets are in sectors and are added before converting to bytes; a
                // member without one uses 0.
                const int64_t partition = m < array_->partitionOffsets.size() ? array_->partitionOffsets[m] : 0;
                out += " member='" + std::to_string(loc.member) + "' member_offset='" +
                       std::to_string((loc.memberSector + partition) * 512 + within) + "'";
                // A missing member's bytes are marked as rebuilt from parity at levels 5 and 6,
                // and as missing otherwise.
                out += lacks(loc.member) && (geometry_.level == 5 || geometry_.level == 6) ? " rebuilt='parity'/>\n"
                       : lacks(loc.member)                                               ? " missing='1'/>\n"
                                                                                         : "/>\n";
            }
            at += take;
        }
        if (left > 0) out += "          <q:member_runs_left_out count='" + std::to_string(left) + "'/>\n";
    }

private:
    // A member index outside the recorded list counts as present.
    bool lacks(int32_t member) const {
        return member >= 0 && static_cast<size_t>(member) < missing_.size() && missing_[static_cast<size_t>(member)];
    }

    const disk::FileReadSeekRaid* array_;
    disk::RaidGeometry geometry_;
    std::vector<bool> missing_;
};

void appendSource(std::string& out, const disk::FileReadSeekRaid* array) {
    out += "  <source>\n";
    // With no array the source block stays empty.
    if (array == nullptr) {
        out += "  </source>\n";
        return;
    }
    for (const std::string& name : array->memberNames) element(out, "    ", "image_filename", xml(name));
    element(out, "    ", "sectorsize", "512");
    element(out, "    ", "image_size", std::to_string(array->totalSectors() * 512));
    const auto a = array->array();
    // A FileReadSeekRaid without an array object gets a default geometry here.
    const disk::RaidGeometry g = a ? a->geometry() : disk::RaidGeometry{};
    out += "    <q:array level='" + (g.level == disk::RaidGeometry::kLinear ? std::string("linear") : std::to_string(g.level)) +
           "' members='" + std::to_string(g.members) + "' stripe_sectors='" + std::to_string(g.stripeSectors) + "'";
    if (g.level == 5 || g.level == 6) out += " parity_layout='" + std::to_string(g.parityLayout) + "'";
    if (g.level == 10) out += " raid10_layout='" + xml(disk::raid10LayoutName(g.raid10Layout)) + "'";
    out += ">\n";
    const auto& data = array->memberData();
    for (size_t i = 0; i < array->memberNames.size(); ++i) {
        const int64_t partition = i < array->partitionOffsets.size() ? array->partitionOffsets[i] : 0;
        const bool missing = i < data.size() && data[i].missing;
        out += "      <q:member index='" + std::to_string(i) + "' path='" + xml(array->memberNames[i]) +
               "' offset_sectors='" + std::to_string(partition) + "'" + (missing ? " missing='1'" : "") + "/>\n";
    }
    out += "    </q:array>\n  </source>\n";
}

// Function-local static: one string for the whole program, created on first use.
std::string& commandLine() {
    static std::string text;
    return text;
}

}  // namespace

void rememberCommandLine(int argc, const char* const* argv) {
    std::string& text = commandLine();
    text.clear();
    // Arguments are joined with single spaces, unquoted.
    for (int i = 0; i < argc; ++i) {
        if (i > 0) text += ' ';
        text += argv[i];
    }
}

const std::string& dfxmlCommandLine() { return commandLine(); }

std::string dfxmlDocument(const disk::FileReadSeekRaid* array, const DfxmlVolume& volume,
                          const std::vector<DfxmlFile>& files, const std::string& commandLine) {
    std::string out = "<?xml version='1.0' encoding='UTF-8'?>\n";
    out += "<dfxml xmlns='http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML'\n"
           "       xmlns:dc='http://purl.org/dc/elements/1.1/'\n"
           "       xmlns:q='";
    out += kOwnNamespace;
    out += "' version='1.1.1'>\n";
    out += "  <metadata>\n    <dc:type>File Extraction</dc:type>\n  </metadata>\n";
    out += "  <creator version='1.0'>\n    <program>quenlow</program>\n";
    element(out, "    ", "version", QUENLOW_VERSION);
    out += "    <execution_environment>\n";
    element(out, "      ", "command_line", xml(commandLine));
    std::time_t now = std::time(nullptr);
    // start_time is the clock when the document is built, in UTC with no fraction.
    element(out, "      ", "start_time", isoTime({static_cast<int64_t>(now), 0}));
    out += "    </execution_environment>\n  </creator>\n";
    appendSource(out, array);
    out += "  <volume offset='" + std::to_string(volume.diskOffset) + "'>\n";
    if (!volume.fileSystem.empty()) element(out, "    ", "ftype_str", xml(volume.fileSystem));
    MemberRuns members(array);
    // One budget for the whole document, so all files together share the kMaxMemberPieces limit.
    size_t budget = kMaxMemberPieces;
    for (const DfxmlFile& f : files) {
        out += "    <fileobject>\n";
        element(out, "      ", "filename", xml(f.filename));
        element(out, "      ", "filesize", std::to_string(f.size));
        if (f.allocated) element(out, "      ", "alloc", *f.allocated ? "1" : "0");
        // An inode number of 0 is left out, and so is all mode data when no mode is known.
        if (f.identity.number != 0) element(out, "      ", "inode", std::to_string(f.identity.number));
        if (f.identity.mode) {
            element(out, "      ", "meta_type", metaType(*f.identity.mode));
            element(out, "      ", "mode", std::to_string(*f.identity.mode & 07777));
            element(out, "      ", "uid", std::to_string(f.identity.uid));
            element(out, "      ", "gid", std::to_string(f.identity.gid));
        }
        timeElement(out, "mtime", f.times.modified);
        timeElement(out, "atime", f.times.accessed);
        timeElement(out, "ctime", f.times.changed);
        // crtime uses the born time when createdIsOther is set, and the entry's created time
        // otherwise.
        timeElement(out, "crtime", f.identity.createdIsOther ? f.identity.born : f.times.created);
        if (!f.savedAs.empty()) element(out, "      ", "q:saved_as", xml(f.savedAs));
        if (f.runsKnown) {
            out += "      <byte_runs>\n";
            for (const DfxmlFile::Run& r : f.runs) {
                out += "        <byte_run file_offset='" + std::to_string(r.fileOffset) + "'";
                // fs_offset is written only for runs at or after the volume's first byte, as the
                // distance from it.
                if (r.diskOffset >= volume.diskOffset)
                    out += " fs_offset='" + std::to_string(r.diskOffset - volume.diskOffset) + "'";
                out += " img_offset='" + std::to_string(r.diskOffset) + "' len='" + std::to_string(r.length) + "'";
                std::string pieces;
                // Pieces go into a separate string so that a run with none can be written as a
                // self-closed element.
                members.append(pieces, r.diskOffset, r.length, budget);
                if (pieces.empty()) {
                    out += "/>\n";
                } else {
                    out += ">\n" + pieces + "        </byte_run>\n";
                }
            }
            out += "      </byte_runs>\n";
        }
        out += "      <hashdigest type='sha256'>" + f.sha256 + "</hashdigest>\n";
        out += "    </fileobject>\n";
    }
    out += "  </volume>\n</dfxml>\n";
    return out;
}

}  // namespace quenlow::cli
