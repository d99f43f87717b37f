/*
 * Reads EWF, VHDX, VMDK and QCOW disk images through libewf, libvhdi, libvmdk and libqcow, each
 * behind a LibraryImageReader subclass. The shared readAt splits a request with readInPieces,
 * calls the subclass's readLocked under mutex_ for each piece, then lets recordedFailures apply
 * known bad ranges. Each open loads its library and opens the image. It refuses layouts it cannot
 * read in full: incomplete EWF segment sets, differencing or delta disks, encrypted or unsupported
 * QCOW and backing files outside the folder. A successful open ends in opened(). Every refusal
 * goes through refuse(), which zeroes the size and sets handle_ to -1.
 */
#include "disk/FileReadSeekImage.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "disk/ImageLibraries.h"
#include "disk/PieceRead.h"
#include "disk/RecoveryContext.h"
#include "platform/ReadOnlyFile.h"

namespace quenlow::disk {

namespace fs = std::filesystem;

ReadReport LibraryImageReader::readAt(int64_t offset, void* out, size_t bytes) const {
    if (offset < 0) return ReadReport::nothingRead(out, bytes);
    auto* into = static_cast<uint8_t*>(out);
    ReadReport report = readInPieces(offset, into, bytes, size_, [this](int64_t at, uint8_t* to, size_t n) {
        // The lock is taken per piece, so other threads can read between the pieces of one
        // request.
        std::lock_guard<std::mutex> lock(mutex_);
        return readLocked(at, to, n);
    });
    // Taken again because takeChecksumErrors, called from EWF's readLocked, grows failing_, which
    // recordedFailures reads.
    std::lock_guard<std::mutex> lock(mutex_);
    recordedFailures(offset, into, bytes, report);
    return report;
}

// Zeroes size_ and length_ and sets handle_ to -1, so a failed open reports no size; the same text
// goes to both arguments of reportFailure.
bool LibraryImageReader::refuse(const std::string& detail) {
    size_ = 0;
    length_ = 0;
    handle_ = -1;
    reportFailure(detail, detail);
    return false;
}

// Sets both sizes, resets position_ and next_ to 0, and sets handle_ to 0 where refuse leaves -1.
void LibraryImageReader::opened(int64_t size) {
    size_ = size;
    length_ = size;
    handle_ = 0;
    position_ = 0;
    next_ = 0;
    if (context_ != nullptr) context_->totalSectors = static_cast<uint64_t>(size) / kSectorSize;
}

namespace {

// The library, or the refusal naming the path and what is missing.
template <class Library>
const Library* library(const Library* (*get)(std::string*), const std::string& path, std::string& why) {
    // get fills reason when the library cannot be had; why is written only then.
    std::string reason;
    const Library* l = get(&reason);
    if (l == nullptr) why = path + ": cannot be read: " + reason;
    return l;
}

// A size the library gave, checked: positive and within what an offset can address.
bool usableSize(uint64_t size) { return size > 0 && size <= static_cast<uint64_t>(INT64_MAX) / 2; }

// An EWF (version 1) segment file ends with the section that says whether another segment
// follows ("next") or the image ends there ("done"). The segment after `last` is missing
// when it ends with "next"; its name for the message is in `missing`.
bool segmentSetComplete(const std::string& last, std::string& missing) {
    platform::ReadOnlyFile file;
    // The type is read from the start of the file's last kSectionBytes; files shorter than that
    // plus 13 bytes are left to the library.
    constexpr size_t kSectionBytes = 76;
    uint8_t magic[8] = {};
    char type[16] = {};
    // A failure to open or read, or a different signature, counts as complete, so the library's
    // own open reports the problem.
    if (!file.open(last) || file.readAt(magic, sizeof(magic), 0) != 8 ||
        std::memcmp(magic, "EVF\x09\x0d\x0a\xff\x00", 8) != 0 || file.size() < kSectionBytes + 13 ||
        file.readAt(type, sizeof(type), file.size() - kSectionBytes) != static_cast<int64_t>(sizeof(type)))
        return true;  // another version, or a damaged end the library judges
    // Five bytes are compared so the terminator is included: only exactly "next" means a further
    // segment is expected.
    if (std::memcmp(type, "next\0", 5) != 0) return true;
    missing = "the segment file after " + fs::path(last).filename().string();
    return false;
}

}  // namespace

// ---- EWF

FileReadSeekEWF::~FileReadSeekEWF() { close(); }

// Clears image_ after freeing, so a second call, from open and then the destructor, does nothing.
void FileReadSeekEWF::close() {
    if (image_ == nullptr) return;
    const EwfLibrary* l = ewfLibrary(nullptr);
    auto* h = static_cast<libewf_handle_t*>(image_);
    l->handle_close(h, nullptr);
    l->handle_free(&h, nullptr);
    image_ = nullptr;
}

bool FileReadSeekEWF::open(const std::string& path) {
    // Reopening first drops the previous image.
    close();
    std::string why;
    const EwfLibrary* l = library(&ewfLibrary, path, why);
    if (l == nullptr) return refuse(why);
    libewf_error_t* error = nullptr;
    char** names = nullptr;
    int count = 0;
    // From here on, every path out frees names with glob_free.
    if (l->glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, &error) != 1)
        return refuse(path + ": the segment files of this EWF image cannot be listed (" + takeError(*l, error) + ")");
    std::string missing;
    // Only the last listed segment is inspected; if it still says "next", the set stops early.
    if (count >= 1 && !segmentSetComplete(names[count - 1], missing)) {
        l->glob_free(names, count, nullptr);
        return refuse(path + ": this EWF image is incomplete: " + missing + " is missing (" + std::to_string(count) +
                      " segment file" + (count == 1 ? "" : "s") + " found); give every segment beside the first");
    }
    libewf_handle_t* h = nullptr;
    int ok = l->handle_initialize(&h, &error);
    // handle_open gets all segments at once; names are freed right after, whether it worked or
    // not.
    if (ok == 1) ok = l->handle_open(h, names, count, LIBEWF_OPEN_READ, &error);
    l->glob_free(names, count, nullptr);
    if (ok != 1) {
        const std::string text = takeError(*l, error);
        if (h != nullptr) l->handle_free(&h, nullptr);
        return refuse(path + ": not a readable EWF image (" + text + ")" +
                      (count >= 1 ? "; " + std::to_string(count) + " segment file" + (count == 1 ? "" : "s") +
                                        " found beside it, is one missing?"
                                  : ""));
    }
    // From here image_ owns the handle, so the failures below call close() to free it.
    image_ = h;
    size64_t media = 0;
    uint32_t sectorBytes = 0;
    if (l->handle_get_media_size(h, &media, &error) != 1 || !usableSize(media)) {
        const std::string text = takeError(*l, error);
        close();
        return refuse(path + ": the EWF image gives no usable media size" + (text.empty() ? "" : " (" + text + ")"));
    }
    // A missing or zero sector size falls back to kSectorSize; it only scales the error ranges
    // below.
    if (l->handle_get_bytes_per_sector(h, &sectorBytes, &error) != 1 || sectorBytes == 0) {
        takeError(*l, error);
        sectorBytes = kSectorSize;
    }
    // A chunk that fails is reported failed, never served as the library's zeros.
    l->handle_set_read_zero_chunk_on_error(h, 0, nullptr);
    // What the acquisition could not read: the image holds zeros there, never the disk's data.
    failing_.clear();
    checksumErrorsSeen_ = 0;
    uint32_t errors = 0;
    if (l->handle_get_number_of_acquiry_errors(h, &errors, &error) != 1) takeError(*l, error);
    for (uint32_t i = 0; i < errors; ++i) {
        uint64_t first = 0, sectors = 0;
        if (l->handle_get_acquiry_error(h, i, &first, &sectors, &error) != 1) {
            takeError(*l, error);
            continue;
        }
        // Acquiry errors come in sectors and are clipped to the media. With 512-byte sectors and
        // 1,048,576 media bytes there are 2048 sectors, so an error of 20 sectors at 2040 keeps 8,
        // which is bytes 1,044,480 to 1,048,576.
        if (first >= media / sectorBytes) continue;
        sectors = std::min<uint64_t>(sectors, media / sectorBytes - first);
        addRange(failing_, first * sectorBytes, sectors * sectorBytes);
    }
    // Resets the counter so takeChecksumErrors collects every checksum error the library already
    // knows at open.
    checksumErrorsSeen_ = 0;
    takeChecksumErrors();
    opened(static_cast<int64_t>(media));
    return true;
}

// The library finds checksum errors while reading, so this runs after each read and takes only the
// entries from checksumErrorsSeen_ on. It is called from readLocked under mutex_, and from open.
void FileReadSeekEWF::takeChecksumErrors() const {
    const EwfLibrary* l = ewfLibrary(nullptr);
    auto* h = static_cast<libewf_handle_t*>(image_);
    libewf_error_t* error = nullptr;
    uint32_t count = 0;
    if (l->handle_get_number_of_checksum_errors(h, &count, &error) != 1) {
        takeError(*l, error);
        return;
    }
    uint32_t sectorBytes = kSectorSize;
    if (l->handle_get_bytes_per_sector(h, &sectorBytes, &error) != 1 || sectorBytes == 0) {
        takeError(*l, error);
        sectorBytes = kSectorSize;
    }
    // A failed entry still advances the counter and is not retried.
    for (; checksumErrorsSeen_ < count; ++checksumErrorsSeen_) {
        uint64_t first = 0, sectors = 0;
        if (l->handle_get_checksum_error(h, checksumErrorsSeen_, &first, &sectors, &error) != 1) {
            takeError(*l, error);
            continue;
        }
        // Entries whose byte offset or length could overflow are dropped; unlike acquiry errors,
        // they are not clipped to the media.
        if (first > UINT64_MAX / sectorBytes / 2 || sectors > UINT64_MAX / sectorBytes / 2) continue;
        addRange(failing_, first * sectorBytes, sectors * sectorBytes);
    }
}

// Returns the library's byte count, negative on error; takeError is handed the error object after
// every call.
int64_t FileReadSeekEWF::readLocked(int64_t offset, uint8_t* out, size_t bytes) const {
    const EwfLibrary* l = ewfLibrary(nullptr);
    libewf_error_t* error = nullptr;
    const ssize_t got = l->handle_read_random(static_cast<libewf_handle_t*>(image_), out, bytes, offset, &error);
    takeError(*l, error);
    takeChecksumErrors();
    return got;
}

void FileReadSeekEWF::recordedFailures(int64_t offset, uint8_t* out, size_t bytes, ReadReport& report) const {
    // Applies the ranges gathered in failing_ to the finished report; readAt holds mutex_ around
    // this call.
    failKnownRanges(failing_, static_cast<uint64_t>(offset), out, bytes, report, 0);
}

std::vector<ByteRange> FileReadSeekEWF::failing() const {
    // Returns a copy made under the lock, since reads can add checksum ranges at any time.
    std::lock_guard<std::mutex> lock(mutex_);
    return failing_;
}

// ---- VHDX

FileReadSeekVHDX::~FileReadSeekVHDX() {
    // Nothing to free when open never stored a handle.
    if (image_ == nullptr) return;
    const VhdiLibrary* l = vhdiLibrary(nullptr);
    auto* h = static_cast<libvhdi_file_t*>(image_);
    l->file_close(h, nullptr);
    l->file_free(&h, nullptr);
}

bool FileReadSeekVHDX::open(const std::string& path) {
    std::string why;
    const VhdiLibrary* l = library(&vhdiLibrary, path, why);
    if (l == nullptr) return refuse(why);
    // The library is checked first; a second open is then refused, not allowed to replace the
    // handle.
    if (image_ != nullptr) return refuse(path + ": this reader is open already");
    libvhdi_error_t* error = nullptr;
    libvhdi_file_t* h = nullptr;
    int ok = l->file_initialize(&h, &error);
    if (ok == 1) ok = l->file_open(h, path.c_str(), LIBVHDI_OPEN_READ, &error);
    if (ok != 1) {
        const std::string text = takeError(*l, error);
        if (h != nullptr) l->file_free(&h, nullptr);
        return refuse(path + ": not a readable VHDX file (" + text + ")");
    }
    // image_ owns the handle from here; the refusals below leave it for the destructor to free.
    image_ = h;
    uint32_t type = 0;
    size64_t media = 0;
    // A failing disk-type query is not fatal; only a reported differencing disk is refused.
    if (l->file_get_disk_type(h, &type, &error) == 1 && type == LIBVHDI_DISK_TYPE_DIFFERENTIAL)
        return refuse(path + ": a differencing VHDX disk; part of its data lies in its parent disk, which is not read");
    takeError(*l, error);
    if (l->file_get_media_size(h, &media, &error) != 1 || !usableSize(media))
        return refuse(path + ": the VHDX file gives no usable disk size (" + takeError(*l, error) + ")");
    opened(static_cast<int64_t>(media));
    return true;
}

int64_t FileReadSeekVHDX::readLocked(int64_t offset, uint8_t* out, size_t bytes) const {
    const VhdiLibrary* l = vhdiLibrary(nullptr);
    libvhdi_error_t* error = nullptr;
    const ssize_t got = l->file_read_buffer_at_offset(static_cast<libvhdi_file_t*>(image_), out, bytes, offset, &error);
    takeError(*l, error);
    return got;
}

// ---- VMDK

FileReadSeekVMDK::~FileReadSeekVMDK() {
    if (image_ == nullptr) return;
    const VmdkLibrary* l = vmdkLibrary(nullptr);
    auto* h = static_cast<libvmdk_handle_t*>(image_);
    l->handle_close(h, nullptr);
    l->handle_free(&h, nullptr);
}

bool FileReadSeekVMDK::open(const std::string& path) {
    std::string why;
    const VmdkLibrary* l = library(&vmdkLibrary, path, why);
    if (l == nullptr) return refuse(why);
    if (image_ != nullptr) return refuse(path + ": this reader is open already");
    libvmdk_error_t* error = nullptr;
    libvmdk_handle_t* h = nullptr;
    int ok = l->handle_initialize(&h, &error);
    if (ok == 1) ok = l->handle_open(h, path.c_str(), LIBVMDK_OPEN_READ, &error);
    if (ok != 1) {
        const std::string text = takeError(*l, error);
        if (h != nullptr) l->handle_free(&h, nullptr);
        return refuse(path + ": not a readable VMDK disk (" + text + ")");
    }
    image_ = h;
    // The library opens the extent data files from the names in the descriptor.
    if (l->handle_open_extent_data_files(h, &error) != 1)
        return refuse(path + ": the extent files its descriptor names cannot all be opened (" + takeError(*l, error) +
                      "); they must lie beside it");
    uint32_t parent = 0xFFFFFFFF;
    // parent keeps its starting value unless the library reports an identifier; any other value
    // marks a delta disk.
    if (l->handle_get_parent_content_identifier(h, &parent, &error) == 1 && parent != 0xFFFFFFFF)
        return refuse(path + ": a delta VMDK disk; part of its data lies in its parent disk, which is not read");
    takeError(*l, error);
    size64_t media = 0;
    if (l->handle_get_media_size(h, &media, &error) != 1 || !usableSize(media))
        return refuse(path + ": the VMDK disk gives no usable size (" + takeError(*l, error) + ")");
    opened(static_cast<int64_t>(media));
    return true;
}

int64_t FileReadSeekVMDK::readLocked(int64_t offset, uint8_t* out, size_t bytes) const {
    const VmdkLibrary* l = vmdkLibrary(nullptr);
    libvmdk_error_t* error = nullptr;
    const ssize_t got = l->handle_read_buffer_at_offset(static_cast<libvmdk_handle_t*>(image_), out, bytes, offset, &error);
    takeError(*l, error);
    return got;
}

// ---- QCOW

FileReadSeekQCOW::~FileReadSeekQCOW() { close(); }

// Frees every handle in chain_, top image first, and clears the per-level maps and the zero flag.
void FileReadSeekQCOW::close() {
    if (chain_.empty()) return;
    const QcowLibrary* l = qcowLibrary(nullptr);
    for (void* p : chain_) {
        auto* h = static_cast<libqcow_file_t*>(p);
        l->file_close(h, nullptr);
        l->file_free(&h, nullptr);
    }
    chain_.clear();
    levels_.clear();
    zeroFlags_ = false;
}

namespace {

// Reads `bytes` bytes, most significant first: {0x00, 0x01, 0x00} gives 256.
uint64_t bigEndian(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}

}  // namespace

// Reads one image's header and L1 table through a plain file, so zeroMarked can find zero-flagged
// clusters apart from the library. Returns an empty string on success and the reason otherwise; a
// version below 2 returns empty without setting mapped.
std::string FileReadSeekQCOW::readLevel(const std::string& path, Level& level) {
    level.file = std::make_shared<platform::ReadOnlyFile>();
    uint8_t header[104] = {};
    if (!level.file->open(path)) return level.file->error();
    if (level.file->readAt(header, 72, 0) != 72) return "its header is cut short";
    const uint32_t version = static_cast<uint32_t>(bigEndian(header + 4, 4));
    if (version < 2) return {};  // version 1 has no zero clusters; the library reads it alone
    level.clusterBits = static_cast<uint32_t>(bigEndian(header + 20, 4));
    const uint64_t l1Size = bigEndian(header + 36, 4);
    const uint64_t l1At = bigEndian(header + 40, 8);
    // Accepts clusters from 512 bytes to 2 MiB.
    if (level.clusterBits < 9 || level.clusterBits > 21) return "a cluster size of 2^" + std::to_string(level.clusterBits);
    // An L1 entry covers 2^(2 * clusterBits - 3) bytes; a table much larger than the disk
    // needs is damage, not something to allocate.
    const uint64_t needed = (bigEndian(header + 24, 8) >> (2 * level.clusterBits - 3)) + 1;
    if (l1Size > needed * 2 + 64) return "its L1 table is larger than its disk needs";
    if (version >= 3) {
        // Version 3 reads eight more header bytes at 72 holding the incompatible features; only
        // version 3 sets zeroFlags.
        if (level.file->readAt(header + 72, 8, 72) != 8) return "its header is cut short";
        const uint64_t incompatible = bigEndian(header + 72, 8);
        if (incompatible & (1u << 2)) return "its data lies in an external data file, which is not read";
        if (incompatible & (1u << 3)) return "its clusters are compressed with zstd, which is not read";
        if (incompatible & (1u << 4)) return "it has extended L2 entries (subclusters), which are not read";
        level.zeroFlags = true;
    }
    // l1Size comes from four bytes, so l1Size*8 cannot wrap; it is compared before the subtraction
    // that checks the table's end.
    if (l1Size * 8 > level.file->size() || l1At > level.file->size() - l1Size * 8)
        return "its L1 table lies past the end of the file";
    std::vector<uint8_t> table(l1Size * 8);
    if (level.file->readAt(table.data(), table.size(), l1At) != static_cast<int64_t>(table.size()))
        return "its L1 table cannot be read";
    level.l1.resize(l1Size);
    for (uint64_t i = 0; i < l1Size; ++i) level.l1[i] = bigEndian(table.data() + i * 8, 8);
    level.mapped = true;
    return {};
}

// Walks L1, then L2 on disk, to the entry for a byte offset. It returns 0 past the L1 table, for
// an L1 entry without an L2 table, or on a failed read. With clusterBits 16 (13 L2 bits), offset
// 2^29 gives L1 index 1 and L2 index 0.
uint64_t FileReadSeekQCOW::entry(const Level& level, uint64_t offset) {
    const uint32_t l2Bits = level.clusterBits - 3;
    const uint64_t l1Index = offset >> (level.clusterBits + l2Bits);
    if (l1Index >= level.l1.size()) return 0;
    const uint64_t l2At = level.l1[l1Index] & 0x00fffffffffffe00ULL;
    if (l2At == 0) return 0;
    const uint64_t l2Index = (offset >> level.clusterBits) & ((uint64_t{1} << l2Bits) - 1);
    uint8_t raw[8] = {};
    // One uncached 8-byte read per lookup.
    if (level.file->readAt(raw, 8, l2At + l2Index * 8) != 8) return 0;
    return bigEndian(raw, 8);
}

// Steps through the bytes the library returned, one stepBits_ cluster at a time. For each step,
// the levels are asked top first, and the first level with an entry decides.
void FileReadSeekQCOW::zeroMarked(uint64_t offset, uint8_t* out, size_t bytes) const {
    const uint64_t step = uint64_t{1} << stepBits_;
    for (uint64_t at = offset; at < offset + bytes;) {
        // next is the following step boundary or the read's end: from 1000 to 70000 with 64 KiB
        // steps, the steps are 1000–65536 and 65536–70000.
        const uint64_t next = std::min<uint64_t>((at / step + 1) * step, offset + bytes);
        for (const Level& level : levels_) {
            if (!level.mapped) break;  // the library's say
            const uint64_t e = entry(level, at);
            if (e == 0) continue;  // unallocated here: the backing file's
            constexpr uint64_t kCompressed = uint64_t{1} << 62;
            // Only in a version-3 level, and only for an uncompressed entry with bit 0 set, is the
            // step's data replaced by zeros; any other entry keeps the library's bytes.
            if (level.zeroFlags && (e & kCompressed) == 0 && (e & 1) != 0)
                std::memset(out + (at - offset), 0, static_cast<size_t>(next - at));
            break;
        }
        at = next;
    }
}

namespace {

// Whether `candidate` (absolute, normal) lies inside `folder` (absolute, normal).
bool inside(const fs::path& candidate, const fs::path& folder) {
    // lexically_relative gives an empty path when the two cannot be related, and one starting with
    // ".." when candidate lies above folder; both are refused.
    const fs::path relative = candidate.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != ".." && !relative.is_absolute();
}

bool startsQcow(const std::string& path) {
    platform::ReadOnlyFile file;
    uint8_t magic[4] = {};
    // Checks the four-byte signature before the library is given the file.
    return file.open(path) && file.readAt(magic, 4, 0) == 4 && std::memcmp(magic, "QFI\xfb", 4) == 0;
}

}  // namespace

bool FileReadSeekQCOW::open(const std::string& path) {
    close();
    std::string why;
    const QcowLibrary* l = library(&qcowLibrary, path, why);
    if (l == nullptr) return refuse(why);
    std::error_code ec;
    // The folder of the first image, normalized; every backing file must lie under it.
    const fs::path folder = fs::absolute(fs::path(path), ec).lexically_normal().parent_path();
    std::string current = path;
    // Each pass opens one image of the chain, joins it as parent of the previous one, maps it,
    // checks encryption and reads its backing name; it ends when an image names none.
    for (int depth = 0;; ++depth) {
        libqcow_error_t* error = nullptr;
        libqcow_file_t* h = nullptr;
        int ok = l->file_initialize(&h, &error);
        if (ok == 1) ok = l->file_open(h, current.c_str(), LIBQCOW_OPEN_READ, &error);
        if (ok != 1) {
            const std::string text = takeError(*l, error);
            if (h != nullptr) l->file_free(&h, nullptr);
            close();
            return refuse((depth == 0 ? path : path + ": its backing file " + current) + ": not a readable QCOW image (" +
                          text + ")");
        }
        chain_.push_back(h);
        // chain_[size - 2] is the image that named this one.
        if (depth > 0 && l->file_set_parent_file(static_cast<libqcow_file_t*>(chain_[chain_.size() - 2]), h, &error) != 1) {
            const std::string text = takeError(*l, error);
            close();
            return refuse(path + ": its backing file " + current + " cannot be joined to it (" + text + ")");
        }
        Level level;
        if (const std::string why = readLevel(current, level); !why.empty()) {
            close();
            return refuse((depth == 0 ? path : path + ": its backing file " + current) + ": " + why);
        }
        zeroFlags_ = zeroFlags_ || level.zeroFlags;
        // The smallest cluster size in the chain, so each zeroMarked step lies within one cluster
        // of every level.
        stepBits_ = depth == 0 ? level.clusterBits : std::min(stepBits_, level.clusterBits);
        levels_.push_back(std::move(level));
        uint32_t method = LIBQCOW_ENCRYPTION_METHOD_NONE;
        if (l->file_get_encryption_method(h, &method, &error) != 1) takeError(*l, error);
        if (method != LIBQCOW_ENCRYPTION_METHOD_NONE) {
            close();
            return refuse((depth == 0 ? path : path + ": its backing file " + current) + ": an encrypted QCOW image (" +
                          (method == LIBQCOW_ENCRYPTION_METHOD_LUKS ? "LUKS" : "AES") +
                          "); encrypted images are not read");
        }
        size_t nameSize = 0;
        // A size of 0 or 1 holds at most the terminator, so it counts as no backing file, as does
        // a failing query.
        if (l->file_get_utf8_backing_filename_size(h, &nameSize, &error) != 1 || nameSize <= 1) {
            takeError(*l, error);
            break;  // no backing file
        }
        if (nameSize > 4096) {
            close();
            return refuse(current + ": the QCOW image names a backing file of " + std::to_string(nameSize) +
                          " bytes; not a usable name");
        }
        std::string name(nameSize, '\0');
        if (l->file_get_utf8_backing_filename(h, reinterpret_cast<uint8_t*>(name.data()), nameSize, &error) != 1) {
            const std::string text = takeError(*l, error);
            close();
            return refuse(current + ": its backing file's name cannot be read (" + text + ")");
        }
        // Cuts the name at the first NUL.
        name.resize(std::strlen(name.c_str()));
        // Lets the chain hold at most kMaxChain images.
        if (depth + 1 >= kMaxChain) {
            close();
            return refuse(path + ": more than " + std::to_string(kMaxChain) + " backing files in a chain");
        }
        // A relative name is taken from the folder of the image that names it.
        const fs::path named(name);
        const fs::path candidate =
            (named.is_absolute() ? named : fs::absolute(fs::path(current), ec).parent_path() / named).lexically_normal();
        if (!inside(candidate, folder)) {
            close();
            return refuse(current + ": its backing file " + name + " lies outside the folder " + folder.string() +
                          "; it is not followed (put the backing file, or a link to it, beside the image)");
        }
        // A missing file and a file of another format get different messages.
        if (!startsQcow(candidate.string())) {
            close();
            return refuse(current + ": its backing file " + candidate.string() +
                          (fs::exists(candidate, ec) ? " is not a QCOW image; only QCOW backing files are read"
                                                     : " is missing"));
        }
        current = candidate.string();
    }
    libqcow_error_t* error = nullptr;
    size64_t media = 0;
    // The size comes from the top image, through which the backing files are read.
    if (l->file_get_media_size(static_cast<libqcow_file_t*>(chain_.front()), &media, &error) != 1 || !usableSize(media)) {
        const std::string text = takeError(*l, error);
        close();
        return refuse(path + ": the QCOW image gives no usable size (" + text + ")");
    }
    opened(static_cast<int64_t>(media));
    return true;
}

int64_t FileReadSeekQCOW::readLocked(int64_t offset, uint8_t* out, size_t bytes) const {
    const QcowLibrary* l = qcowLibrary(nullptr);
    libqcow_error_t* error = nullptr;
    const ssize_t got =
        l->file_read_buffer_at_offset(static_cast<libqcow_file_t*>(chain_.front()), out, bytes, offset, &error);
    takeError(*l, error);
    // Zero-flagged clusters are cleared over what the library returned, and only when some level
    // has zero flags.
    if (got > 0 && zeroFlags_) zeroMarked(static_cast<uint64_t>(offset), out, static_cast<size_t>(got));
    return got;
}

}  // namespace quenlow::disk
