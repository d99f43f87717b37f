// A small XFS volume (support/XfsImage.h) whose inode B+tree, inodes, folder block, block
// map and data are changed by the input, XORed over them from block 2 on (and, when the first
// byte says so, the superblock's and inode header's first 128 bytes as well). With the first
// byte's second bit the CRCs are made right again afterwards, so that the changes reach the
// walks behind the checks; its third bit parses in deep mode (the search for inode chunks
// and the names left in folders' unused space). The parse, the texts of every entry and saving every file must
// survive them, and every walk must end.
#include <cstddef>
#include <cstdint>

#include "filesystems/MemoryTree.h"
#include "filesystems/xfs/XfsParser.h"
#include "fuzz/FuzzHarness.h"
#include "support/MemoryDisk.h"
#include "support/ParserHarness.h"
#include "xfs/support/XfsImage.h"

using namespace quenlow;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    test::XfsImage image;
    std::vector<uint8_t>& bytes = image.bytes;
    const uint8_t flags = data[0];
    ++data, --size;
    if ((flags & 1) != 0 && size >= 256) {
        for (size_t i = 0; i < 128; ++i) bytes[i] ^= data[i], bytes[1024 + i] ^= data[128 + i];
        data += 256, size -= 256;
    }
    for (size_t i = 0; i < size && 2048 + i < bytes.size(); ++i) bytes[2048 + i] ^= data[i];
    if ((flags & 2) != 0) image.fixCrcs();
    test::MemoryDisk disk(std::move(bytes));
    fs::MemoryTree tree;
    volumes::VolumeRecord volume;
    volume.sizeBytes = static_cast<int64_t>(disk.data.size());
    fs::XfsParser parser(test::setupOn(disk, volume, tree));
    test::parseIn(parser, silentFeedback(), (flags & 4) != 0 ? fs::Mode::Deep : fs::Mode::Standard);
    std::vector<fs::EntryRef> all;
    for (fs::EntryRef ref = 1; ref <= parser.entryCount(); ++ref) all.push_back(ref);
    fuzz::exerciseEntries(parser, all);
    fuzz::walkMustEnd(parser, 2 * all.size() + 2);
    return 0;
}
