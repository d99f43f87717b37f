// A small Btrfs volume (tests/btrfs/support/BtrfsImage.h) whose tree blocks are changed by
// the input, XORed over them from the chunk tree's leaf on (and, when the first byte says
// so, over the superblock's first 512 bytes as well); with its second bit the blocks are
// sealed again so that the changes get past the checksums; with its third the parse is deep
// (every tree block found by the scan of the metadata chunks). The whole parse, the texts of
// every entry and saving every file must survive them, and every walk must end.
#include <cstddef>
#include <cstdint>

#include "btrfs/support/BtrfsImage.h"
#include "filesystems/MemoryTree.h"
#include "filesystems/btrfs/BtrfsParser.h"
#include "fuzz/FuzzHarness.h"
#include "support/MemoryDisk.h"
#include "support/ParserHarness.h"

using namespace quenlow;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const test::BtrfsImage base = test::sampleBtrfs();
    if (size == 0) return 0;
    test::BtrfsImage img = base;
    const uint8_t flags = data[0];
    ++data, --size;
    if ((flags & 1) != 0 && size >= 512) {
        for (size_t i = 0; i < 512; ++i) img.bytes[test::BtrfsImage::kSuper + i] ^= data[i];
        data += 512, size -= 512;
    }
    const size_t from = test::BtrfsImage::kChunkLeaf;
    for (size_t i = 0; i < size && from + i < img.bytes.size(); ++i) img.bytes[from + i] ^= data[i];
    if ((flags & 2) != 0) img.seal();
    test::MemoryDisk disk(std::move(img.bytes));
    fs::MemoryTree tree;
    volumes::VolumeRecord volume;
    volume.sizeBytes = static_cast<int64_t>(disk.data.size());
    fs::BtrfsParser parser(test::setupOn(disk, volume, tree));
    test::parseIn(parser, silentFeedback(), (flags & 4) != 0 ? fs::Mode::Deep : fs::Mode::Standard);
    std::vector<fs::EntryRef> all;
    for (fs::EntryRef ref = 1; parser.entry(ref) != nullptr; ++ref) all.push_back(ref);
    fuzz::exerciseEntries(parser, all);
    fuzz::walkMustEnd(parser, 2 * all.size() + 2);
    return 0;
}
