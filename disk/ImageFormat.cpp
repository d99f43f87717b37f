/*
 * Tells an image's format from its first 4096 bytes: fixed leading signatures first, then VMDK
 * descriptor text in small files, then split raw pieces found from the path, then a VHD footer.
 * The order of these checks decides which format wins when several could hold. makeImageReader
 * maps the format to a new, unopened reader.
 */
#include "disk/ImageFormat.h"

#include <cstring>
#include <string_view>

#include "disk/FileReadSeek.h"
#include "disk/FileReadSeekImage.h"
#include "disk/FileReadSeekSplit.h"
#include "disk/FileReadSeekVHD.h"
#include "platform/ReadOnlyFile.h"

namespace quenlow::disk {

const char* imageFormatName(ImageFormat format) {
    switch (format) {
        case ImageFormat::Raw: return "raw";
        case ImageFormat::Vhd: return "VHD";
        case ImageFormat::Vhdx: return "VHDX";
        case ImageFormat::Vmdk: return "VMDK";
        case ImageFormat::Qcow: return "QCOW";
        case ImageFormat::Ewf: return "EWF";
        case ImageFormat::SplitRaw: return "split raw";
    }
    // Reached only for a value outside the enumerators.
    return "raw";
}

namespace {

// A VMDK text descriptor is a small file; a disk never is.
constexpr uint64_t kMaxDescriptorBytes = 64 * 1024;

// substr clamps to the view's size, so a head shorter than the magic compares unequal.
bool startsWith(std::string_view head, std::string_view magic) { return head.substr(0, magic.size()) == magic; }

}  // namespace

ImageFormat imageFormatOf(const std::string& path) {
    using namespace std::string_view_literals;
    platform::ReadOnlyFile file;
    // A drive, or a path that cannot be opened, is raw without anything being read.
    if (!file.open(path) || file.isBlockDevice()) return ImageFormat::Raw;
    char buffer[4096] = {};
    const int64_t got = file.readAt(buffer, sizeof(buffer), 0);
    // A failed or empty read gives an empty head. Every content test then fails, and only the
    // split-piece and footer checks can still find a format.
    const std::string_view head(buffer, got > 0 ? static_cast<size_t>(got) : 0);
    // The magics are string_view literals so that their embedded zero bytes count; a plain string
    // literal would end at the first one.
    if (startsWith(head, "EVF\x09\x0d\x0a\xff\x00"sv) || startsWith(head, "EVF2\x0d\x0a\x81\x00"sv))
        return ImageFormat::Ewf;
    if (startsWith(head, "vhdxfile"sv)) return ImageFormat::Vhdx;
    if (startsWith(head, "QFI\xfb"sv)) return ImageFormat::Qcow;
    if (startsWith(head, "KDMV"sv) || startsWith(head, "COWD"sv)) return ImageFormat::Vmdk;
    if (file.size() <= kMaxDescriptorBytes &&
        (head.find("# Disk DescriptorFile"sv) != std::string_view::npos || head.find("createType="sv) != std::string_view::npos))
        return ImageFormat::Vmdk;
    if (!FileReadSeekSplit::pieces(path).empty()) return ImageFormat::SplitRaw;
    if (FileReadSeekVHD::carriesFooter(path)) return ImageFormat::Vhd;
    return ImageFormat::Raw;
}

std::unique_ptr<readWriteInterface> makeImageReader(const std::string& path, bool vhd, RecoveryContext* context) {
    switch (imageFormatOf(path)) {
        case ImageFormat::Vhd: return std::make_unique<FileReadSeekVHD>(context);
        case ImageFormat::Vhdx: return std::make_unique<FileReadSeekVHDX>(context);
        case ImageFormat::Vmdk: return std::make_unique<FileReadSeekVMDK>(context);
        case ImageFormat::Qcow: return std::make_unique<FileReadSeekQCOW>(context);
        case ImageFormat::Ewf: return std::make_unique<FileReadSeekEWF>(context);
        case ImageFormat::SplitRaw: return std::make_unique<FileReadSeekSplit>(context);
        case ImageFormat::Raw: break;
    }
    if (vhd) return std::make_unique<FileReadSeekVHD>(context);
    return std::make_unique<FileReadSeek>(context);
}

const char* imageNamePatterns() {
    // Both cases of the EWF extension are listed for choosers that match case-sensitively.
    return "*.img *.dd *.raw *.bin *.iso *.vhd *.vhdx *.avhdx *.vmdk *.qcow *.qcow2 *.qcow3 *.E01 *.e01 *.Ex01 *.001 *.aa";
}

}  // namespace quenlow::disk
