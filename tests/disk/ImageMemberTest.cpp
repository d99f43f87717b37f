// Members kept as EWF, VMDK, VHDX, QCOW and split raw images (made by ewfacquire, qemu-img
// and split from the raw members of a RAID-5), every format's library in this one process:
// each array reads back the source's bytes, a damaged EWF chunk is rebuilt from parity,
// incomplete or unsafe sets are refused with their reason, damaged tables never crash.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "disk/FileReadSeekImage.h"
#include "disk/FileReadSeekRaid.h"
#include "disk/ImageFormat.h"
#include "support/Sha256.h"
#include "support/TempFolder.h"

using namespace quenlow;
namespace fs = std::filesystem;

namespace {

const std::string kDir = std::string(QUENLOW_FIXTURE_DIR) + "/images/";

nlohmann::json array() {
    std::ifstream in(kDir + "array.json");
    return nlohmann::json::parse(in);
}

// The RAID-5 of the fixture over `members` (paths, or MISSING), opened; its error when not.
std::unique_ptr<disk::FileReadSeekRaid> open(const std::vector<std::string>& members, std::string* error = nullptr) {
    auto raid = std::make_unique<disk::FileReadSeekRaid>(nullptr);
    raid->memberNames = members;
    raid->level = 5;
    raid->parityLayout = 3;
    raid->stripeSectors = 128;
    raid->partitionOffsets.assign(members.size(), 0);
    if (!raid->open()) {
        if (error != nullptr) *error = raid->lastError();
        return nullptr;
    }
    return raid;
}

// SHA-256 of the source's first `bytes` as the reader gives them; `failed` counts bytes
// reported failed.
std::string digest(const disk::readWriteInterface& reader, int64_t bytes, uint64_t* failed = nullptr) {
    test::Sha256 h;
    std::vector<uint8_t> buffer(256 * 1024);
    for (int64_t at = 0; at < bytes; at += static_cast<int64_t>(buffer.size())) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(bytes - at, static_cast<int64_t>(buffer.size())));
        const disk::ReadReport report = reader.readAt(at, buffer.data(), n);
        for (const auto& r : report.failed)
            if (failed != nullptr) *failed += r.length;
        h.update(buffer.data(), n);
    }
    return h.hex();
}

// Copies fixture files into `to`.
void copyFixtures(const std::vector<std::string>& names, const fs::path& to) {
    fs::create_directories(to);
    for (const auto& n : names) fs::copy_file(kDir + n, to / fs::path(n).filename());
}

void patch(const fs::path& file, uint64_t offset, const std::string& bytes) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

TEST(ImageMembers, EveryFormatInOneProcessReadsTheSourceBackAndIsToldByContent) {
    const nlohmann::json a = array();
    const int64_t bytes = a["virtual_bytes"];
    const std::string source = a["source_sha256"];
    struct Case {
        std::string member;
        disk::ImageFormat format;
    };
    const Case variants[] = {
        {"member1-monolithicSparse.vmdk", disk::ImageFormat::Vmdk},
        {"member1-streamOptimized.vmdk", disk::ImageFormat::Vmdk},
        {"member1-2gb.vmdk", disk::ImageFormat::Vmdk},
        {"member1-dynamic.vhdx", disk::ImageFormat::Vhdx},
        {"member1-fixed.vhdx", disk::ImageFormat::Vhdx},
        {"member1.qcow2", disk::ImageFormat::Qcow},
        {"member1-compressed.qcow2", disk::ImageFormat::Qcow},
        {"member1-overlay.qcow2", disk::ImageFormat::Qcow},
    };
    // The libraries' private copies of their support libraries stay private: none of them
    // is what the program itself would call.
    std::string unused;
    ASSERT_NE(disk::makeImageReader(kDir + "member0.E01", false, nullptr), nullptr);
    for (const char* symbol : {"libbfio_handle_initialize", "libcdata_array_initialize", "libfdata_vector_initialize"})
        EXPECT_EQ(dlsym(RTLD_DEFAULT, symbol), nullptr) << symbol;
    EXPECT_EQ(disk::imageFormatOf(kDir + "member0.E01"), disk::ImageFormat::Ewf);
    EXPECT_EQ(disk::imageFormatOf(kDir + "member2.001"), disk::ImageFormat::SplitRaw);
    EXPECT_EQ(disk::imageFormatOf(kDir + "member2-split.aa"), disk::ImageFormat::SplitRaw);
    EXPECT_EQ(disk::imageFormatOf(kDir + "member2.002"), disk::ImageFormat::Raw);  // not a first piece
    // Each variant of member 1 carries member 1's bytes: with member 0 missing they are read
    // directly and rebuild member 0's; with member 2 missing the EWF member is read too.
    for (const Case& c : variants) {
        EXPECT_EQ(disk::imageFormatOf(kDir + c.member), c.format) << c.member;
        std::string error;
        for (const auto& members : {std::vector<std::string>{disk::kMissingDiskName, kDir + c.member, kDir + "member2.001"},
                                    std::vector<std::string>{kDir + "member0.E01", kDir + c.member, disk::kMissingDiskName},
                                    std::vector<std::string>{kDir + "member0.E01", kDir + c.member,
                                                             kDir + "member2-split.aa"}}) {
            auto raid = open(members, &error);
            ASSERT_NE(raid, nullptr) << c.member << ": " << error;
            ASSERT_EQ(raid->sizeBytes(), bytes) << c.member;
            uint64_t failed = 0;
            EXPECT_EQ(digest(*raid, bytes, &failed), source) << members[0] << " " << c.member << " " << members[2];
            EXPECT_EQ(failed, 0u) << c.member;
        }
    }
}

TEST(ImageMembers, ReadersAreSafeFromSeveralThreads) {
    // Compressed grains and clusters: a handle shared without its lock mixes the
    // decompression of one request into another's.
    std::vector<std::unique_ptr<disk::readWriteInterface>> readers;
    for (const char* name : {"member1-streamOptimized.vmdk", "member1-compressed.qcow2", "member0.E01"}) {
        readers.push_back(disk::makeImageReader(kDir + name, false, nullptr));
        ASSERT_TRUE(readers.back()->open(kDir + name)) << readers.back()->lastError();
    }
    for (const auto& reader : readers) {
        const int64_t size = reader->sizeBytes();
        std::vector<uint8_t> whole(static_cast<size_t>(size));
        ASSERT_TRUE(reader->readAt(0, whole.data(), whole.size()).ok());
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                std::vector<uint8_t> piece(70000);
                for (int i = 0; i < 40; ++i) {
                    const int64_t at = (t * 7919 + i * 104729) * 512 % (size - static_cast<int64_t>(piece.size()));
                    if (!reader->readAt(at, piece.data(), piece.size()).ok() ||
                        !std::equal(piece.begin(), piece.end(), whole.begin() + at))
                        ++wrong;
                }
            });
        for (auto& th : threads) th.join();
        EXPECT_EQ(wrong, 0);
    }
}

TEST(ImageMembers, AnEwfChunkWhoseChecksumFailsIsUnreadableAndRebuiltFromParity) {
    test::TempFolder dir;
    copyFixtures({"member0.E01", "member0.E02", "member0.E03", "member0.E04"}, dir.path());
    // The member's bytes are stored uncompressed: find a sector of them in the segment
    // through the unharmed reader and change one byte of it.
    auto clean = disk::makeImageReader(kDir + "member0.E01", false, nullptr);
    ASSERT_TRUE(clean->open(kDir + "member0.E01"));
    std::vector<char> sector(512);
    const int64_t at = 10 * 512;  // a data sector (row 0 keeps its parity on member 2)
    ASSERT_TRUE(clean->readAt(at, sector.data(), sector.size()).ok());
    ASSERT_EQ(std::string(sector.data(), 13), "image sector ");
    const std::string segment = test::readAll(dir / "member0.E01");
    const size_t found = segment.find(std::string(sector.data(), sector.size()));
    ASSERT_NE(found, std::string::npos);
    patch(dir / "member0.E01", found + 100, std::string(1, static_cast<char>(segment[found + 100] ^ 0x5a)));

    disk::FileReadSeekEWF damaged;
    ASSERT_TRUE(damaged.open((dir / "member0.E01").string())) << damaged.lastError();
    const disk::ReadReport report = damaged.readAt(at, sector.data(), sector.size());
    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_EQ(damaged.failing().size(), 1u);  // the whole chunk, from then on

    const nlohmann::json a = array();
    std::string error;
    auto raid = open({(dir / "member0.E01").string(), kDir + "member1.qcow2", kDir + "member2.001"}, &error);
    ASSERT_NE(raid, nullptr) << error;
    EXPECT_EQ(digest(*raid, a["virtual_bytes"]), a["source_sha256"]);
}

TEST(ImageMembers, IncompleteOrUnsafeSetsAreRefusedWithTheirReason) {
    test::TempFolder dir;
    const fs::path d = dir.path();
    copyFixtures({"member0.E01", "member0.E03", "member0.E04"}, d / "ewf");          // E02 missing
    copyFixtures({"member1-2gb.vmdk"}, d / "vmdk");                                   // its extent missing
    copyFixtures({"member1-overlay.qcow2"}, d / "qcow" / "inner");  // its backing file named one folder up
    copyFixtures({"member1-base.qcow2"}, d / "qcow");
    {
        const std::string header = test::readAll(d / "qcow" / "inner" / "member1-overlay.qcow2").substr(0, 24);
        uint64_t nameAt = 0;
        for (int i = 8; i < 16; ++i) nameAt = nameAt << 8 | static_cast<uint8_t>(header[i]);
        const std::string name = "../member1-base.qcow2";
        patch(d / "qcow" / "inner" / "member1-overlay.qcow2", nameAt, name);
        patch(d / "qcow" / "inner" / "member1-overlay.qcow2", 16, std::string("\0\0\0", 3) + static_cast<char>(name.size()));
    }
    copyFixtures({"member1.qcow2"}, d / "enc");
    patch(d / "enc" / "member1.qcow2", 32, std::string("\0\0\0\1", 4));      // crypt_method: AES
    copyFixtures({"member2.001", "member2.003"}, d / "split");                        // .002 missing
    struct Case {
        fs::path path;
        std::string said;
    };
    const Case cases[] = {
        {d / "ewf" / "member0.E01", "the segment file after member0.E01 is missing"},
        {d / "vmdk" / "member1-2gb.vmdk", "member1-2gb-s001.vmdk"},
        {d / "qcow" / "inner" / "member1-overlay.qcow2", "lies outside the folder"},
        {d / "enc" / "member1.qcow2", "an encrypted QCOW image (AES)"},
        {d / "split" / "member2.001", "a piece of this split image is missing: " + (d / "split" / "member2.002").string()},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(open({c.path.string(), kDir + "member1.qcow2", disk::kMissingDiskName}, &error), nullptr) << c.path;
        EXPECT_NE(error.find(c.said), std::string::npos) << c.path << ": " << error;
        EXPECT_NE(error.find(c.path.string()), std::string::npos) << error;
    }
    // A link beside the image to a backing file elsewhere is followed: the user put it there.
    copyFixtures({"member1-overlay.qcow2"}, d / "linked");
    fs::create_symlink(d / "qcow" / "member1-base.qcow2", d / "linked" / "member1-base.qcow2");
    auto overlay = disk::makeImageReader((d / "linked" / "member1-overlay.qcow2").string(), false, nullptr);
    EXPECT_TRUE(overlay->open((d / "linked" / "member1-overlay.qcow2").string())) << overlay->lastError();
}

TEST(ImageMembers, DamagedTablesAreRefusedOrFailReadsNeverCrash) {
    test::TempFolder dir;
    copyFixtures({"member0.E01", "member0.E02", "member0.E03", "member0.E04"}, dir.path());
    // Eight bytes at a time set to 0xff, stepping through each file's first 64 KiB (headers,
    // descriptors, tables): the reader refuses the image with a reason, or reads it.
    for (const char* name : {"member1-dynamic.vhdx", "member1-monolithicSparse.vmdk", "member1-streamOptimized.vmdk",
                             "member1-compressed.qcow2", "member0.E01"}) {
        const fs::path file = dir / name;
        if (!fs::exists(file)) copyFixtures({name}, dir.path());
        const std::string original = test::readAll(file);
        for (size_t at = 0; at < std::min<size_t>(original.size(), 65536); at += 2039) {
            patch(file, at, std::string(8, static_cast<char>(0xff)));
            auto reader = disk::makeImageReader(file.string(), false, nullptr);
            if (reader->open(file.string())) {
                std::vector<uint8_t> buffer(1 << 20);
                for (int64_t off = 0; off < std::min<int64_t>(reader->sizeBytes(), 8 << 20);
                     off += static_cast<int64_t>(buffer.size()))
                    reader->readAt(off, buffer.data(), buffer.size());
            } else {
                EXPECT_FALSE(reader->lastError().empty()) << name << " @" << at;
            }
            patch(file, at, original.substr(at, 8));
        }
    }
}
