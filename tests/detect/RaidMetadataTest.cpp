// IMSM and DDF metadata: our reading of the fixture members against what mdadm --examine said
// of them, and damaged copies of them named and left out, never a crash.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <regex>

#include "detect/ArrayDetect.h"
#include "disk/DdfMetadata.h"
#include "disk/ImsmMetadata.h"
#include "support/TempFolder.h"

using namespace quenlow;
namespace fsys = std::filesystem;

namespace {

// Reads IMSM and DDF fixture members with disk::ImsmMetadata and disk::DdfMetadata through an
// in-memory sector reader and compares them with saved mdadm --examine text. It also damages
// copies to see each fault named, and runs detect::detectArray on whole sets. load reads a file
// whole, over turns a byte vector into a MemberSectorRead, and fields and hex8 turn examine text
// and numbers into comparable strings. Each set is a folder under kSets holding memberN.img and
// memberN.examine.txt, plus array.json for detection. Folders whose names start with "imsm" go to
// the IMSM reader and the others to the DDF reader.
const std::string kSets = std::string(QUENLOW_FIXTURE_DIR) + "/raidmeta";

// A file that cannot be opened yields an empty vector.
std::vector<uint8_t> load(const fsys::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// The returned reader keeps a reference to bytes, so the vector must outlive every call to it.
disk::MemberSectorRead over(const std::vector<uint8_t>& bytes) {
    return [&bytes](uint64_t sector, size_t count, uint8_t* out) {
        // A read that would end beyond the vector returns false without copying. For example, 2
        // sectors at sector 3 of a 2048-byte image need 2560 bytes and are refused.
        if (sector * 512 + count * 512 > bytes.size()) return false;
        std::memcpy(out, bytes.data() + sector * 512, count * 512);
        return true;
    };
}

// Every value of "NAME : value" lines in an examine text, in order.
std::vector<std::string> fields(const std::string& text, const std::string& name) {
    std::vector<std::string> out;
    const std::regex re("\\n *" + name + " : ([^\\n]*)");
    // Matches are kept in text order, so index v lines up with the v-th volume in the comparisons
    // below.
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) out.push_back((*it)[1].str());
    return out;
}

std::string hex8(uint32_t v) {
    char text[9];
    // Eight lowercase hex digits with leading zeros: 0x1a2b gives "00001a2b".
    std::snprintf(text, sizeof text, "%08x", v);
    return text;
}

TEST(RaidMetadata, ReadsWhatMdadmReads) {
    int compared = 0;
    for (const auto& set : fsys::directory_iterator(kSets)) {
        // Members are counted up from member0.img until the first index without an image. A
        // directory entry that is not a folder runs no iterations.
        for (int i = 0; set.is_directory() && fsys::exists(set.path() / ("member" + std::to_string(i) + ".img")); ++i) {
            const auto base = set.path() / ("member" + std::to_string(i));
            SCOPED_TRACE(base.string());
            std::ifstream in(base.string() + ".examine.txt");
            const std::string text((std::istreambuf_iterator<char>(in)), {});
            const auto bytes = load(base.string() + ".img");
            const auto read = over(bytes);
            if (set.path().filename().string().starts_with("imsm")) {
                // The reader is told the member's length in 512-byte sectors.
                const auto m = disk::ImsmMetadata::read(read, bytes.size() / 512);
                ASSERT_TRUE(m);
                EXPECT_TRUE(m->problems.empty());
                EXPECT_EQ(fields(text, "Checksum").at(0), hex8(m->storedChecksum) + " correct");
                EXPECT_EQ(fields(text, "Family").at(0), hex8(m->family));
                EXPECT_EQ(fields(text, "Version").at(0), m->version);
                ASSERT_EQ(fields(text, "Disks").at(0), std::to_string(m->disks.size()));
                for (size_t d = 0; d < m->disks.size(); ++d)
                    EXPECT_EQ(fields(text, "Disk0" + std::to_string(d) + " Serial").at(0), m->disks[d].serial);
                ASSERT_EQ(fields(text, "RAID Level").size(), m->volumes.size());
                for (size_t v = 0; v < m->volumes.size(); ++v) {
                    const auto& vol = m->volumes[v];
                    EXPECT_NE(text.find("[" + vol.name + "]:"), std::string::npos);
                    EXPECT_EQ(fields(text, "RAID Level").at(v), std::to_string(vol.level));
                    EXPECT_EQ(fields(text, "Members").at(v), std::to_string(vol.order.size()));
                    EXPECT_EQ(fields(text, "Sector Offset").at(v), std::to_string(vol.start));
                    // Only the number before the first space of "Per Dev Size" is compared.
                    EXPECT_EQ(fields(text, "Per Dev Size").at(v).substr(0, fields(text, "Per Dev Size").at(v).find(' ')),
                              std::to_string(vol.blocksPerMember));
                    // Strip size is halved from sectors to KiB: 256 sectors must read "128 KiB".
                    EXPECT_EQ(fields(text, "Chunk Size").at(v), std::to_string(vol.stripSectors / 2) + " KiB");
                    EXPECT_EQ(fields(text, "Map State").at(v), vol.mapStateText());
                }
            } else {
                const auto m = disk::DdfMetadata::read(read, bytes.size() / 512);
                ASSERT_TRUE(m);
                EXPECT_TRUE(m->problems.empty());
                EXPECT_TRUE(m->thisKnown);
                EXPECT_EQ(fields(text, "Seq").at(0), hex8(m->sequence));
                ASSERT_EQ(m->configurations.size(), 1u);
                const auto& c = m->configurations[0];
                std::string devices = std::to_string(c.members.size()) + " (";
                for (size_t k = 0; k < c.members.size(); ++k) {
                    size_t index = 0;
                    while (index < m->disks.size() && m->disks[index].refnum != c.members[k]) ++index;
                    // Builds mdadm's "index@offsetK" entries with offsets halved from sectors,
                    // e.g. "2@0K" for the disk at index 2 with offset 0.
                    devices += (k ? " " : "") + std::to_string(index) + "@" + std::to_string(c.offsets[k] / 2) + "K";
                }
                EXPECT_EQ(fields(text, "Raid Devices\\[0\\]").at(0), devices + ")");
                EXPECT_EQ(fields(text, "Chunk Size\\[0\\]").at(0), std::to_string(c.stripSectors) + " sectors");
                std::string level = c.levelText();
                // The level text is uppercased to match mdadm's spelling in the examine output.
                for (auto& ch : level) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                EXPECT_EQ(fields(text, "Raid Level\\[0\\]").at(0), level);
                EXPECT_EQ(fields(text, "Device Size\\[0\\]").at(0), std::to_string(c.memberSectors / 2));
                EXPECT_EQ(fields(text, "Array Size\\[0\\]").at(0), std::to_string(c.arraySectors / 2));
                // The member's own refnum must appear on the disk-table row whose device path the
                // stored text shows as MEMBER.
                EXPECT_NE(text.find(hex8(m->thisRefnum) + "     32768K MEMBER"), std::string::npos);
            }
            ++compared;
        }
    }
    // Exactly 16 members across all sets, so an added or lost fixture is noticed.
    EXPECT_EQ(compared, 16);
}

// Collects the command's standard output only; its exit status is ignored, and a failed popen
// gives "".
std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// The kept readings are what mdadm reads of these very bytes today: each member through a
// read-only loop device (mdadm reads IMSM from block devices only).
TEST(RaidMetadata, KeptReadingsAreMdadmsOwn) {
    // Loop devices and mdadm need root, both tools on the path, and a free loop device; otherwise
    // the test is skipped rather than failed.
    if (::geteuid() != 0 || run("command -v mdadm losetup").empty() || run("losetup -f 2>/dev/null").empty())
        GTEST_SKIP() << "needs root, mdadm and a free loop device";
    for (const auto& set : fsys::directory_iterator(kSets))
        for (int i = 0; set.is_directory() && fsys::exists(set.path() / ("member" + std::to_string(i) + ".img")); ++i) {
            const std::string base = (set.path() / ("member" + std::to_string(i))).string();
            SCOPED_TRACE(base);
            // -r attaches read-only, -f takes the first free device, and --show prints its path
            // with a trailing newline, which is stripped next.
            std::string device = run("losetup -r -f --show '" + base + ".img'");
            if (!device.empty() && device.back() == '\n') device.pop_back();
            ASSERT_FALSE(device.empty());
            // The device path is replaced by MEMBER in the output, so the text does not depend on
            // which loop device happened to be free.
            const std::string now = run("IMSM_NO_PLATFORM=1 IMSM_DEVNAME_AS_SERIAL=1 mdadm --examine " + device +
                                        " 2>/dev/null | sed 's#" + device + "#MEMBER#g'");
            // The device is detached right after the reading, before the comparison.
            run("losetup -d " + device);
            std::ifstream in(base + ".examine.txt");
            EXPECT_EQ(now, std::string((std::istreambuf_iterator<char>(in)), {}));
        }
}

// One damage to a member's bytes and what must be said of it.
struct Damage {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> apply;
    // problem is matched as a substring of all problems joined by newlines.
    const char* problem;  // a part of the problem named; "" when the metadata is not found at all
};

// When the reader returns nothing, problems stays empty and only a Damage whose problem is "" can
// pass. kept must not exceed one volume or configuration from the damaged copy.
void expectNamed(bool imsm, const std::vector<uint8_t>& clean, const Damage& d) {
    SCOPED_TRACE(d.name);
    auto bytes = clean;
    d.apply(bytes);
    std::vector<std::string> problems;
    size_t kept = 0;
    if (imsm) {
        const auto m = disk::ImsmMetadata::read(over(bytes), bytes.size() / 512);
        // The comma operator assigns both the problems and the count of kept volumes.
        if (m) problems = m->problems, kept = m->volumes.size();
    } else {
        const auto m = disk::DdfMetadata::read(over(bytes), bytes.size() / 512);
        if (m) problems = m->problems, kept = m->configurations.size();
    }
    std::string all;
    for (const auto& p : problems) all += p + "\n";
    EXPECT_NE(all.find(d.problem), std::string::npos) << all;
    EXPECT_LE(kept, 1u);
}

TEST(RaidMetadata, DamageIsNamedAndLeftOut) {
    const auto imsm = load(kSets + "/imsm-raid0/member0.img");
    // mpb is the offset 1024 bytes before the image's end, where the anchor is read and patched.
    const size_t mpb = imsm.size() - 1024;  // the anchor
    // Changes the MPB and keeps its checksum right, so the check after it is the one that fails.
    auto resum = [mpb](std::vector<uint8_t>& b, size_t at, std::vector<uint8_t> value) {
        // The checksum is a 32-bit sum of little-endian words, so each changed byte counts at its
        // place within its word, (at + i) % 4. For example, a byte at offset 0x25 sits in bits 8
        // to 15, and changing it from 0 to 1 raises the sum by 0x100.
        uint32_t old = 0, now = 0;
        for (size_t i = 0; i < value.size(); ++i) {
            old += uint32_t{b[mpb + at + i]} << (8 * ((at + i) % 4));
            now += uint32_t{value[i]} << (8 * ((at + i) % 4));
            b[mpb + at + i] = value[i];
        }
        uint32_t sum;
        // The stored checksum at mpb + 0x20 is adjusted by the difference, so the MPB still sums
        // correctly after the change.
        std::memcpy(&sum, &b[mpb + 0x20], 4);
        sum += now - old;
        std::memcpy(&b[mpb + 0x20], &sum, 4);
    };
    const size_t map0 = 0xD8 + 2 * 48 + 112;
    for (const auto& d : std::vector<Damage>{
             {"checksum", [&](auto& b) { b[mpb + 0x58] ^= 1; }, "checksum does not match"},
             {"size", [&](auto& b) { resum(b, 0x24, {0, 0, 0, 0x40}); }, "cannot be right"},
             {"disks", [&](auto& b) { resum(b, 0x38, {0xFF}); }, "disks do not fit"},
             {"members", [&](auto& b) { resum(b, map0 + 16, {9}); }, "names 9 members of 2 disks"},
             {"order", [&](auto& b) { resum(b, map0 + 48, {7}); }, "puts disk 7 in slot 0"},
             {"start", [&](auto& b) { resum(b, map0 + 0, {0, 0, 0, 0x10}); }, "runs past the member"},
         })
        expectNamed(true, imsm, d);

    const auto ddf = load(kSets + "/ddf-raid5/member1.img");
    // last is the final sector, where the anchor cases write. area begins 2048 sectors before the
    // end, where the primary header and records are damaged.
    const size_t last = ddf.size() - 512, area = ddf.size() - 2048 * 512;
    // Computes the CRC over bytes starting at at and stores it big-endian at at + 4, so the
    // changed header or record passes its CRC and the later check is the one that reports.
    auto reseal = [](std::vector<uint8_t>& b, size_t at, size_t bytes) {
        const uint32_t crc = disk::DdfMetadata::crc(std::span<const uint8_t>(b).subspan(at, bytes));
        for (int i = 0; i < 4; ++i) b[at + 4 + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    };
    for (const auto& d : std::vector<Damage>{
             {"anchor", [&](auto& b) { b[last + 40] ^= 1; }, "anchor header fails its CRC"},
             {"primary", [&](auto& b) { b[area + 300] ^= 1; }, "primary header at sector"},
             {"lba", [&](auto& b) { b[last + 97] = 0x7F, reseal(b, last, 512); }, "lies past the member"},
             {"section", [&](auto& b) { b[area + 204] = 0x10, reseal(b, area, 512); }, "physical disk records ("},
             {"record", [&](auto& b) { b[area + 3 * 1024 + 700] ^= 1; }, "record 0 fails its CRC"},
             {"count", [&](auto& b) { b[area + 3 * 1024 + 64] = 2, reseal(b, area + 3 * 1024, 1024); },
              "names 515 members"},
         })
        expectNamed(false, ddf, d);
}

// The sets assembled from their metadata, their members given in a shuffled order.
TEST(RaidMetadata, ProposesTheArrayTheMetadataDescribes) {
    struct Case {
        const char* set;
        // Indices into the set's memberN.img files; a note of "" matches any notes.
        std::vector<int> given;  // member files in the order given
        detect::DetectReport::Source source;
        const char* note;  // a note that must be made
    };
    for (const auto& c : std::vector<Case>{
             {"ddf-raid5", {2, 0, 1}, detect::DetectReport::Source::Ddf, ""},
             {"ddf-raid0", {1, 0}, detect::DetectReport::Source::Ddf, ""},
             {"imsm-raid5", {1, 2, 0}, detect::DetectReport::Source::Imsm, "taken from the data"},
             {"imsm-raid0", {0, 1}, detect::DetectReport::Source::Imsm, "'Safe' (raid1, 2048 sectors"},
             {"imsm-raid1", {0, 1}, detect::DetectReport::Source::Imsm, ""},
             {"ddf-raid10", {3, 1, 0, 2}, detect::DetectReport::Source::Ddf, ""},
         }) {
        SCOPED_TRACE(c.set);
        const std::string dir = kSets + "/" + c.set;
        std::vector<std::string> names;
        for (int i : c.given) names.push_back(dir + "/member" + std::to_string(i) + ".img");
        // The member names go in shuffled order, so the order must come from the metadata and not
        // from the list.
        const auto report = detect::detectArray(names, {});
        ASSERT_TRUE(report.decided) << report.verdict;
        EXPECT_EQ(report.source, c.source);
        std::ifstream in(dir + "/array.json");
        const std::string array((std::istreambuf_iterator<char>(in)), {});
        const auto number = [&](const std::string& key) {
            std::smatch m;
            // Takes the first "key": digits pair in array.json, or -1 when the key is absent.
            return std::regex_search(array, m, std::regex("\"" + key + "\": (\\d+)")) ? std::stoll(m[1].str()) : -1;
        };
        const auto& p = report.candidates.front().parameters;
        EXPECT_EQ(p.level, number("level"));
        EXPECT_EQ(p.stripeSectors, number("stripe_sectors"));
        EXPECT_EQ(p.dataSectors, number("member_data_sectors"));
        for (size_t slot = 0; slot < p.order.size(); ++slot) {
            ASSERT_GE(p.order[slot], 0);
            // order[slot] indexes the given names. With ddf-raid5 given {2, 0, 1}, slot 0 must
            // hold 1, because names[1] is member0.img.
            EXPECT_EQ(names[static_cast<size_t>(p.order[slot])], dir + "/member" + std::to_string(slot) + ".img");
            EXPECT_EQ(p.offsets[slot], number("data_offset"));
        }
        std::string notes;
        for (const auto& n : report.notes) notes += n + "\n";
        EXPECT_NE(notes.find(c.note), std::string::npos) << notes;
    }
    // Members short of the volume's: the order search would be blind to the one not given.
    const auto shortOf = detect::detectArray({kSets + "/imsm-raid5/member0.img", kSets + "/imsm-raid5/member2.img"}, {});
    EXPECT_FALSE(shortOf.decided);
    EXPECT_NE(shortOf.verdict.find("2 members were given for its 3"), std::string::npos) << shortOf.verdict;
    // A DDF member among IMSM ones is named, and left out.
    const auto mixed = detect::detectArray({kSets + "/imsm-raid5/member0.img", kSets + "/ddf-raid5/member1.img",
                                            kSets + "/imsm-raid5/member2.img"}, {});
    // The DDF member sits second among IMSM ones and must be named by its path in a note.
    std::string notes;
    for (const auto& n : mixed.notes) notes += n + "\n";
    EXPECT_NE(notes.find("ddf-raid5/member1.img: carries DDF metadata where the others carry IMSM"), std::string::npos)
        << notes;
}

// A member the DDF disk records call failed holds old data: RAID-5 goes without it.
TEST(RaidMetadata, FailedDdfDiskIsLeftOut) {
    test::TempFolder folder;
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        auto bytes = load(kSets + "/ddf-raid5/member" + std::to_string(i) + ".img");
        // The physical disk records start 1024 bytes into the 2048-sector area at the end of the
        // member.
        const size_t phys = bytes.size() - 2048 * 512 + 1024;  // its physical disk records
        bytes[phys + 64 + 64 + 31] = 0x03;                      // disk 1: online, failed
        // The records' CRC covers these 1024 bytes and is written big-endian at phys + 4, so the
        // marked state is read rather than refused as damage.
        const uint32_t crc = disk::DdfMetadata::crc(std::span<const uint8_t>(bytes).subspan(phys, 1024));
        for (size_t k = 0; k < 4; ++k) bytes[phys + 4 + k] = static_cast<uint8_t>(crc >> (24 - 8 * k));
        // The changed copies are written to a temporary folder, leaving the fixtures unchanged.
        names.push_back((folder / ("member" + std::to_string(i) + ".img")).string());
        std::ofstream(names.back(), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                            static_cast<std::streamsize>(bytes.size()));
    }
    const auto report = detect::detectArray(names, {});
    ASSERT_TRUE(report.decided) << report.verdict;
    // Slot 1 is -1: disk 1 is left out, and its chunks are rebuilt from members 0 and 2.
    EXPECT_EQ(report.candidates.front().parameters.order, (std::vector<int>{0, -1, 2}));
    EXPECT_EQ(report.notes.front(), names[1] + ": the DDF disk records call it failed, missing or rebuilding; left out, "
                                               "its position is rebuilt from the others");
}

}  // namespace
