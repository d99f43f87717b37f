/*
 * Finds which byte ranges of files' data cannot be read, without writing anything. Each entry
 * point sets up a Run. walk gathers files into a batch through add, and flush checks the batch.
 * Plain data is checked by reading its volume bytes once each (readSources) and mapping the failed
 * volume ranges back onto each file's logical offsets. Other data is read through its stream. All
 * plain pieces of a batch share the Run's one view, and a stop clears the batch without reporting
 * it.
 */
#include "output/DamageCheck.h"

#include <algorithm>
#include <memory>

#include "output/FolderSaver.h"

namespace quenlow::output {

namespace {

// A batch ends at this many files or pieces (the memory a check holds at once).
constexpr size_t kBatchFiles = 4096;
// 65536 pieces.
constexpr size_t kBatchPieces = 1u << 16;
// Bytes read per request.
constexpr size_t kChunk = 8u << 20;
// Folders are descended only while depth + 1 stays below this; deeper ones are passed over without
// a report.
constexpr int kMaxDepth = 1000;
constexpr uint64_t kSector = disk::kSectorSize;

// For example, base "" and name "a" give "a", and base "x" gives "x/a".
std::string join(const std::string& base, const std::string& name) { return base.empty() ? name : base + "/" + name; }

// Pieces from views that differ in reader or start cannot share a batch, since readSources reads
// every piece through the one Run view.
bool sameView(const disk::VolumeView& a, const disk::VolumeView& b) {
    return a.reader() == b.reader() && a.start() == b.start();
}

}  // namespace

// A file of the batch: plain pieces, or a kept stream to read through, or an error when its data
// would not open.
struct DamageCheck::File {
    std::string path;
    fs::EntryRef entry = fs::kNoEntry;
    std::unique_ptr<fs::DataStream> stream;  // kept only for data that is read through
    std::vector<fs::DataStream::SourcePiece> pieces;
    std::vector<disk::ByteRange> ranges;  // known before reading
    std::string error;
};

// The state of one check. seen makes each entry checked once, even when linked twice. pieces
// counts the batch's pieces, and buffer is reused by every read.
struct DamageCheck::Run {
    DamageReport report;
    const OnDamaged* onDamaged = nullptr;
    std::unordered_set<fs::EntryRef> seen;
    std::vector<File> batch;
    size_t pieces = 0;
    disk::VolumeView view;  // of the batch's plain pieces
    std::vector<uint8_t> buffer;
};

DamageCheck::DamageCheck(fs::VolumeParser& parser, Feedback& feedback, WorkControl& control)
    : parser_(parser), feedback_(feedback), control_(control) {}

DamageReport DamageCheck::checkFolder(fs::EntryRef folder, const std::string& base, const OnDamaged& onDamaged) {
    if (folder == fs::kNoEntry || !parser_.isFolder(folder)) return {};
    return run(FolderSaver::childrenOf(parser_, folder), base, folder, onDamaged);
}

DamageReport DamageCheck::checkEntries(const std::vector<fs::EntryRef>& entries, const std::string& base,
                                       const OnDamaged& onDamaged) {
    return run(entries, base, fs::kNoEntry, onDamaged);
}

DamageReport DamageCheck::checkFile(fs::EntryRef file, const std::string& path, const OnDamaged& onDamaged) {
    if (file == fs::kNoEntry || parser_.isFolder(file) || !parser_.isFile(file)) return {};
    // Without this, a stop left from earlier work would end the check at its first poll.
    control_.clearStop();
    Run r;
    r.onDamaged = &onDamaged;
    r.report.counted = 1;
    if (parser_.skipWhenSaving(file))
        ++r.report.skipped;
    else
        add(file, path, r);
    flush(r);
    return r.report;
}

DamageReport DamageCheck::run(const std::vector<fs::EntryRef>& entries, const std::string& base, fs::EntryRef self,
                              const OnDamaged& onDamaged) {
    control_.clearStop();
    Run r;
    r.onDamaged = &onDamaged;
    FolderSaver counter(parser_, feedback_, control_);
    r.report.counted = self != fs::kNoEntry ? counter.countFiles(self) : counter.countFiles(entries);
    feedback_.progressRange(0, static_cast<int64_t>(static_cast<uint32_t>(r.report.counted)));
    // The folder itself counts as seen, so a child linking back to it is not walked again.
    if (self != fs::kNoEntry) r.seen.insert(self);
    walk(entries, base, r, 0);
    // A stopped check drops the files gathered so far unreported.
    if (!r.report.stopped) flush(r);
    feedback_.progressPosition(static_cast<int64_t>(static_cast<uint32_t>(r.report.checked)));
    return r.report;
}

void DamageCheck::walk(const std::vector<fs::EntryRef>& entries, const std::string& base, Run& r, int depth) {
    for (fs::EntryRef e : entries) {
        if (r.report.stopped) return;
        if (!r.seen.insert(e).second) continue;
        const std::string name = parser_.name(e);
        if (parser_.isFolder(e)) {
            // "." entries are skipped, because they would walk the same folder again.
            if (name == "." || depth + 1 >= kMaxDepth) continue;
            walk(FolderSaver::childrenOf(parser_, e), join(base, name), r, depth + 1);
        } else if (parser_.isFile(e)) {
            if (parser_.skipWhenSaving(e))
                ++r.report.skipped;
            else
                add(e, join(base, name), r);
        }
    }
}

void DamageCheck::add(fs::EntryRef file, const std::string& path, Run& r) {
    if (control_.poll()) {
        r.report.stopped = true;
        return;
    }
    File f;
    f.path = path;
    f.entry = file;
    fs::Result<fs::EntryData> data = parser_.openData(file, silentFeedback());
    if (!data) {
        f.error = data.reason();
        const int64_t size = parser_.dataSize(file);
        // Failed opens report the whole known size as damaged. With size 0 or less they carry no
        // range, but the error still marks the file damaged.
        if (size > 0) f.ranges.push_back({0, static_cast<uint64_t>(size)});
    } else {
        fs::DataStream& stream = *data->stream;
        disk::VolumeView view;
        if (stream.sourcePieces(f.pieces, view)) {
            // This flushes before this file joins the batch, so the earlier files are read through
            // their own view.
            if (!f.pieces.empty() && r.pieces > 0 && !sameView(view, r.view)) flush(r);
            if (!f.pieces.empty()) r.view = view;
            r.pieces += f.pieces.size();
        } else {
            // pieces is emptied after a false return so that flush maps no pieces onto a
            // read-through file.
            f.pieces.clear();
            f.stream = std::move(data->stream);
        }
        // Plain data's unplaceable parts are known now. Read-through streams give theirs only
        // after flush reads them.
        if (f.stream == nullptr) f.ranges = stream.damaged();
    }
    // The flush above can set stopped, and then this file is dropped.
    if (r.report.stopped) return;
    r.batch.push_back(std::move(f));
    if (r.batch.size() >= kBatchFiles || r.pieces >= kBatchPieces) flush(r);
}

bool DamageCheck::readSources(Run& r, std::vector<disk::ByteRange>& failed) {
    // The volume bytes of every plain piece, in whole sectors, joined where they touch.
    std::vector<disk::ByteRange> spans;
    spans.reserve(r.pieces);
    for (const File& f : r.batch)
        for (const auto& p : f.pieces) {
            // Pieces with no length or with a negative offset have no volume bytes to read.
            if (p.length == 0 || p.volumeOffset < 0) continue;
            const uint64_t from = static_cast<uint64_t>(p.volumeOffset) / kSector * kSector;
            const uint64_t end = static_cast<uint64_t>(p.volumeOffset) + p.length;
            // Spans are widened to whole sectors. For example, offset 1000 and length 100 give
            // [512, 1536).
            spans.push_back({from, (end + kSector - 1) / kSector * kSector - from});
        }
    std::sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.offset < b.offset; });
    std::vector<disk::ByteRange> joined;
    for (const disk::ByteRange& s : spans) {
        // Overlapping or touching spans merge, so [0,1024) and [1024,2048) become [0,2048) and are
        // read once.
        if (!joined.empty() && s.offset <= joined.back().end())
            joined.back().length = std::max(joined.back().end(), s.end()) - joined.back().offset;
        else
            joined.push_back(s);
    }
    for (const disk::ByteRange& s : joined) {
        for (uint64_t done = 0; done < s.length;) {
            if (control_.poll()) return false;
            const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, s.length - done));
            if (r.buffer.size() < n) r.buffer.resize(n);
            const uint64_t at = s.offset + done;
            const disk::VolumeView::ReadReport report = r.view.read(static_cast<int64_t>(at), r.buffer.data(), n);
            // ReadReport ranges are relative to the request, so they are shifted by at. Bytes past
            // the source count as failed.
            for (const auto* list : {&report.failed, &report.pastSource})
                for (const disk::ByteRange& bad : *list) disk::addRange(failed, at + bad.offset, bad.length);
            done += n;
        }
    }
    return true;
}

void DamageCheck::flush(Run& r) {
    if (r.batch.empty()) return;
    feedback_.status("Checking the data of " + std::to_string(r.batch.size()) + " file(s) from " + r.batch.front().path);
    std::vector<disk::ByteRange> failed;
    // Batches with no plain pieces skip the volume read.
    if (r.pieces > 0 && !readSources(r, failed)) {
        r.report.stopped = true;
        r.batch.clear();
        return;
    }
    for (File& f : r.batch) {
        if (f.stream != nullptr) {
            // Read through: the stream itself learns what it cannot read.
            std::vector<uint8_t>& buffer = r.buffer;
            const uint64_t size = f.stream->size();
            for (uint64_t at = 0; at < size;) {
                if (control_.poll()) {
                    r.report.stopped = true;
                    r.batch.clear();
                    return;
                }
                const fs::DataStream::Extent extent = f.stream->extentAt(at);
                // A zero-length extent or zero-byte read ends the read. Holes are skipped and
                // never read.
                if (extent.length == 0) break;
                if (extent.hole) {
                    at += extent.length;
                    continue;
                }
                const size_t n = static_cast<size_t>(std::min<uint64_t>(extent.length, kChunk));
                if (buffer.size() < n) buffer.resize(n);
                const size_t got = f.stream->read(at, buffer.data(), n);
                if (got == 0) break;
                at += got;
            }
            f.ranges = f.stream->damaged();
            f.stream.reset();
        }
        for (const auto& p : f.pieces) {
            if (p.volumeOffset < 0) continue;
            const uint64_t from = static_cast<uint64_t>(p.volumeOffset);
            const uint64_t end = from + p.length;
            // The search goes to the last failed range starting at or before from, which may still
            // overlap the piece. It relies on failed being in offset order.
            auto it = std::upper_bound(failed.begin(), failed.end(), from,
                                       [](uint64_t o, const disk::ByteRange& b) { return o < b.offset; });
            if (it != failed.begin()) --it;
            for (; it != failed.end() && it->offset < end; ++it) {
                const uint64_t a = std::max(from, it->offset);
                const uint64_t b = std::min(end, it->end());
                // For example, a piece with logical 4096, volumeOffset 10000 and length 2000,
                // against failed [10500,11000), adds logical [4596,5096).
                if (a < b) disk::addRange(f.ranges, p.logical + (a - from), b - a);
            }
        }
        ++r.report.checked;
        if (!f.ranges.empty() || !f.error.empty()) {
            ++r.report.damaged;
            DamagedFile d{std::move(f.path), f.entry, std::move(f.ranges), std::move(f.error)};
            if (*r.onDamaged) (*r.onDamaged)(d);
        }
    }
    feedback_.progressPosition(static_cast<int64_t>(static_cast<uint32_t>(r.report.checked)));
    r.batch.clear();
    // Pieces are counted anew for the next batch.
    r.pieces = 0;
}

}  // namespace quenlow::output
