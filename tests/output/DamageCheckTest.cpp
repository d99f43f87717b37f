// The damage check: every file a save would write, with exactly the ranges a read of its
// stream reports damaged, each volume sector read once however many files share it.

#include "output/DamageCheck.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "support/FakeVolume.h"
#include "support/MemoryDisk.h"

using namespace quenlow;
using disk::ByteRange;
using FileRun = fs::RunStream::Run;

namespace {

// Counts how often each sector is read.
struct CountingDisk : test::MemoryDisk {
    using MemoryDisk::MemoryDisk;
    bool read(void* buffer, uint32_t count) override {
        for (int64_t s = pos / 512; s * 512 < pos + count; ++s) ++readsOf[s];
        return MemoryDisk::read(buffer, count);
    }
    std::map<int64_t, int> readsOf;
};

// No plain copy of the volume (as compressed data is): only reading it tells what is damaged.
struct ThroughStream : fs::RunStream {
    using RunStream::RunStream;
    bool sourcePieces(std::vector<SourcePiece>&, disk::VolumeView&) const override { return false; }
};

// Files whose data are runs of a disk; a file without runs cannot be opened.
struct DiskVolume : test::FakeVolume {
    explicit DiskVolume(disk::readWriteInterface& disk) : view(disk, 0) {}
    void runsFile(fs::EntryRef parent, const std::string& name, std::vector<FileRun> runs, uint64_t size, bool through = false) {
        layouts[file(parent, name, std::string(size, 'x'))] = {std::move(runs), size, through};
    }
    std::unique_ptr<fs::DataStream> stream(fs::EntryRef e) {
        const Layout& l = layouts.at(e);
        if (l.through) return std::make_unique<ThroughStream>(view, l.runs, l.size);
        return std::make_unique<fs::RunStream>(view, l.runs, l.size);
    }
    fs::Result<fs::EntryData> openData(fs::EntryRef e, Feedback&) override {
        opened.push_back(e);
        if (stopAfterSaves > 0 && static_cast<int>(opened.size()) == stopAfterSaves + 1) control.requestStop();
        if (!layouts.count(e)) return fs::Status::failure("no record for it");
        fs::EntryData data;
        data.stream = stream(e);
        return data;
    }
    // What reading each whole stream reports, by path from the root.
    std::map<std::string, std::vector<ByteRange>> expected(const std::string& base = "") {
        std::map<std::string, std::vector<ByteRange>> out;
        for (const auto& [e, layout] : layouts) {
            auto s = stream(e);
            std::string bytes(s->size(), '\0');
            s->read(0, bytes.data(), bytes.size());
            if (!s->damaged().empty()) out[base + name(e)] = s->damaged();
        }
        return out;
    }
    struct Layout {
        std::vector<FileRun> runs;
        uint64_t size;
        bool through;
    };
    disk::VolumeView view;
    std::map<fs::EntryRef, Layout> layouts;
};

std::map<std::string, std::vector<ByteRange>> check(DiskVolume& volume, output::DamageReport& report) {
    std::map<std::string, std::vector<ByteRange>> found;
    output::DamageCheck checker(volume, silentFeedback(), volume.control);
    report = checker.checkEntries(volume.firstLevel(), "", [&](const output::DamagedFile& f) {
        EXPECT_TRUE(found.emplace(f.path, f.ranges).second) << f.path;
    });
    return found;
}

}  // namespace

TEST(DamageCheck, FilesAreThoseAReadOfEveryStreamFindsDamagedAndSharedSectorsAreReadOnce) {
    std::mt19937 random(24);
    for (int round = 0; round < 40; ++round) {
        CountingDisk disk(std::vector<unsigned char>(256 * 512, 1));
        for (int i = 0; i < 6; ++i) disk.badSectors.insert(random() % 260);
        DiskVolume volume(disk);
        const fs::EntryRef docs = volume.folder(0, "docs");
        for (int f = 0; f < 12; ++f) {
            std::vector<FileRun> runs;  // holes, runs past the end of the disk, runs other files share
            uint64_t size = 0;
            for (int k = random() % 4; k >= 0; --k) {
                runs.push_back({(random() % 6 + 1) * 512, random() % 5 == 0 ? -1 : int64_t(random() % 256) * 512});
                size += runs.back().length;
            }
            volume.runsFile(docs, "f" + std::to_string(f), runs, size - random() % 500, random() % 4 == 0);
        }
        volume.file(docs, "$BadClus", "");
        volume.file(docs, "unopenable", "abc");
        auto expected = volume.expected("docs/");
        expected["docs/unopenable"] = {{0, 3}};
        output::DamageReport report;
        EXPECT_EQ(check(volume, report), expected) << "round " << round;
        EXPECT_EQ(report.counted, 14);
        EXPECT_EQ(report.checked, 13);
        EXPECT_EQ(report.skipped, 1);
        EXPECT_EQ(report.damaged, static_cast<int64_t>(expected.size()));
        // Each sector of the plain files' data read once (a failing one once more on its own).
        disk.readsOf.clear();
        for (auto& [e, layout] : volume.layouts) layout.through = false;
        check(volume, report);
        for (const auto& [sector, n] : disk.readsOf)
            EXPECT_LE(n, disk.badSectors.count(sector) ? 2 : 1) << "round " << round << ", sector " << sector;
    }
}

TEST(DamageCheck, StopEndsTheCheckWithoutCallingUncheckedFilesClean) {
    test::MemoryDisk disk(std::vector<unsigned char>(64 * 512, 1));
    disk.badSectors = {1};
    DiskVolume volume(disk);
    for (int f = 0; f < 5; ++f) volume.runsFile(0, "f" + std::to_string(f), {{1024, 0}}, 1024);
    volume.stopAfterSaves = 3;  // the fourth file's opening asks for a stop
    output::DamageReport report;
    EXPECT_TRUE(check(volume, report).empty());
    EXPECT_TRUE(report.stopped);
    EXPECT_EQ(report.checked, 0);
}
