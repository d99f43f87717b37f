// Nothing is written where a source open for reading lies, tried on real loop devices: a
// partitioned disk image with a file system on each partition, and a plain image mounted
// through a loop device (as root; skipped otherwise).

#include "platform/SourceGuard.h"

#include <filesystem>
#include <gtest/gtest.h>

#include "platform/OutputFolder.h"
#include "platform/ReadOnlyFile.h"
#include "support/RootScratch.h"
#include "support/TempFolder.h"

namespace fsys = std::filesystem;
using namespace quenlow;
using test::commandOutput;

TEST(SourceGuard, WritesThatWouldReachAnOpenSourceAreRefused) {
    test::TempFolder dir;
    test::LoopDevices loops;
    const std::string disk = (dir / "disk.img").string(), plain = (dir / "plain.img").string();
    commandOutput("truncate -s 16M '" + disk + "' && printf '2048,8192\\n10240,\\n' | sfdisk -q '" + disk + "'");
    const std::string whole = loops.attach(disk, "-P");
    const std::string p1 = whole + "p1", p2 = whole + "p2";
    if (!whole.empty() && !fsys::exists(p1)) commandOutput("partx -a '" + whole + "'");  // not scanned yet
    if (whole.empty() || !fsys::exists(p1)) GTEST_SKIP() << "needs root, loop devices and sfdisk";
    commandOutput("mke2fs -q -F -t ext2 '" + p1 + "' && mke2fs -q -F -t ext2 '" + p2 + "' && mke2fs -q -F -t ext2 '" +
                  plain + "' 4M");
    const std::string plainLoop = loops.attach(plain);
    for (const char* m : {"m1", "m2", "m3"}) fsys::create_directory(dir / m);
    ASSERT_TRUE(loops.mount(p1, (dir / "m1").string(), "ext2") && loops.mount(p2, (dir / "m2").string(), "ext2") &&
                loops.mount(plainLoop, (dir / "m3").string(), "ext2"));
    fsys::create_hard_link(disk, dir / "disk-link.img");

    struct Case {
        std::string source, target;
        bool refused;
    };
    const std::string m1 = (dir / "m1").string(), m2 = (dir / "m2").string(), m3 = (dir / "m3").string();
    const Case cases[] = {
        // The whole disk: the file behind it (also by a hard link), the file systems of both
        // partitions, a folder not made yet on one; not a file beside its image.
        {whole, disk, true}, {whole, (dir / "disk-link.img").string(), true}, {whole, m1 + "/new.txt", true},
        {whole, m2 + "/not/yet/new.txt", true}, {whole, (dir / "other.img").string(), false},
        // One partition: its own file system and the file behind its disk, not the other partition.
        {p1, m1 + "/new.txt", true}, {p1, disk, true}, {p1, m2 + "/new.txt", false},
        // An image file: the file system mounted from it through a loop device, itself; not its neighbours.
        {plain, m3 + "/new.txt", true}, {plain, plain, true}, {plain, (dir / "new.txt").string(), false},
    };
    for (const Case& c : cases) {
        platform::ReadOnlyFile source;
        ASSERT_TRUE(source.open(c.source)) << source.error();
        const std::string why = platform::sourceConflictAt(c.target);
        EXPECT_EQ(!why.empty(), c.refused) << c.source << " -> " << c.target << ": " << why;
    }
    // Once the source is closed, nothing holds its places any more.
    EXPECT_EQ(platform::sourceConflictAt(disk), "");

    // Saving into a folder on a member's file system is refused before any folder is made.
    platform::ReadOnlyFile member;
    ASSERT_TRUE(member.open(whole));
    platform::OutputFolder out;
    EXPECT_FALSE(out.openRoot(m1 + "/recovered/here"));
    EXPECT_NE(out.error().find("cannot save there: its file system lies on the source " + whole), std::string::npos)
        << out.error();
    EXPECT_FALSE(fsys::exists(m1 + "/recovered"));
    EXPECT_TRUE(out.openRoot((dir / "recovered").string())) << out.error();
}
