/*
 * Finds the pieces of a split raw image by stepping the suffix of the first piece's name until a
 * name is absent, opens each read-only and records where each starts in the concatenated whole.
 * readAt() finds the piece holding an offset by binary search over those starts and reads on
 * across piece boundaries through readInPieces. Until open() has succeeded pieces_ is empty and
 * nothing is served.
 */
#include "disk/FileReadSeekSplit.h"

#include <algorithm>
#include <filesystem>

#include "disk/PieceRead.h"
#include "disk/RecoveryContext.h"

namespace quenlow::disk {

namespace {

// The name after `name` in its sequence ("x.009" -> "x.010", "x.az" -> "x.ba"), or empty
// when the suffix has no next at its width.
std::string nextName(const std::string& name, size_t suffixAt) {
    // Counts like an odometer from the last character back to suffixAt: a '9' or 'z' wraps and
    // carries left, any other character steps up. "x.009": the last '9' becomes '0', then the
    // middle '0' becomes '1', giving "x.010".
    std::string next = name;
    for (size_t i = next.size(); i-- > suffixAt;) {
        char& c = next[i];
        if (c == '9') c = '0';
        else if (c == 'z') c = 'a';
        else {
            ++c;
            return next;
        }
    }
    // Every suffix character wrapped, as for "x.99" or "x.zz", so no next name of this width
    // exists.
    return {};
}

// Where the suffix of a first piece starts (after the last '.'), or npos: two or more
// characters, all digits ending in 0 or 1 with zeros before, or all 'a'.
size_t firstSuffix(const std::string& path) {
    // Searching for '/' too keeps a dot in a directory name from being taken: when the last
    // separator is a slash, path[dot] is not '.' and the path is refused.
    const size_t dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.' || path.size() - dot - 1 < 2) return std::string::npos;
    const std::string suffix = path.substr(dot + 1);
    // "00", "001" and "0000" pass as digits while "002" or "10" do not, so a later piece is never
    // taken for a first one.
    const bool digits = std::all_of(suffix.begin(), suffix.end() - 1, [](char c) { return c == '0'; }) &&
                        (suffix.back() == '0' || suffix.back() == '1');
    const bool letters = std::all_of(suffix.begin(), suffix.end(), [](char c) { return c == 'a'; });
    return digits || letters ? dot + 1 : std::string::npos;
}

bool isFile(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

std::vector<std::string> FileReadSeekSplit::pieces(const std::string& path, std::string* gap) {
    const size_t at = firstSuffix(path);
    if (at == std::string::npos) return {};
    std::vector<std::string> names{path};
    for (std::string next = nextName(path, at); !next.empty() && isFile(next); next = nextName(next, at))
        names.push_back(next);
    // A piece missing in the middle of the set: the one after it is there.
    const std::string missing = nextName(names.back(), at);
    const std::string after = missing.empty() ? std::string() : nextName(missing, at);
    // Only a present name after the absent one marks a hole; when both are absent the set simply
    // ended there.
    const bool broken = !after.empty() && isFile(after);
    if (broken && gap != nullptr) *gap = missing;
    // A lone file with a hole after it still comes back, so open() can name the missing piece.
    if (names.size() < 2 && !broken) return {};
    return names;
}

bool FileReadSeekSplit::open(const std::string& path) {
    pieces_.clear();
    size_ = 0;
    handle_ = -1;
    std::string gap;
    std::vector<std::string> names = pieces(path, &gap);
    // A path not named as a first piece is read as a single-piece image.
    if (names.empty()) names.push_back(path);
    if (!gap.empty()) {
        reportFailure("invalid handle ...", path + ": a piece of this split image is missing: " + gap);
        return false;
    }
    int64_t start = 0;
    for (const std::string& name : names) {
        Piece piece;
        if (!piece.file.open(name)) {
            pieces_.clear();
            reportFailure("invalid handle ...", piece.file.error());
            return false;
        }
        // Starts accumulate: pieces of 100, 100 and 50 bytes start at 0, 100 and 200, making a
        // whole of 250.
        piece.start = start;
        start += static_cast<int64_t>(piece.file.size());
        pieces_.push_back(std::move(piece));
    }
    size_ = start;
    length_ = start;
    handle_ = pieces_.front().file.fd();
    position_ = 0;
    next_ = 0;
    if (context_ != nullptr) context_->totalSectors = static_cast<uint64_t>(size_) / kSectorSize;
    return true;
}

int64_t FileReadSeekSplit::readFull(int64_t offset, uint8_t* out, size_t bytes) const {
    // The piece holding `offset`: the last one starting at or before it.
    auto it = std::upper_bound(pieces_.begin(), pieces_.end(), offset,
                               [](int64_t o, const Piece& p) { return o < p.start; });
    if (it == pieces_.begin()) return -1;
    size_t done = 0;
    for (--it; it != pieces_.end() && done < bytes; ++it) {
        const int64_t at = offset + static_cast<int64_t>(done) - it->start;
        const int64_t inPiece = static_cast<int64_t>(it->file.size()) - at;
        // A piece with no bytes at this point, such as an empty piece or an offset past its end,
        // is stepped over.
        if (inPiece <= 0) continue;
        const size_t want = std::min<size_t>(bytes - done, static_cast<size_t>(inPiece));
        const int64_t got = it->file.readAt(out + done, want, static_cast<uint64_t>(at));
        if (got > 0) done += static_cast<size_t>(got);
        // A short or failed read ends the walk; the bytes already read still count.
        if (got != static_cast<int64_t>(want)) break;
    }
    return done > 0 ? static_cast<int64_t>(done) : -1;
}

ReadReport FileReadSeekSplit::readAt(int64_t offset, void* out, size_t bytes) const {
    if (pieces_.empty() || offset < 0) return ReadReport::nothingRead(out, bytes);
    return readInPieces(offset, static_cast<uint8_t*>(out), bytes, size_,
                        [this](int64_t at, uint8_t* to, size_t n) { return readFull(at, to, n); });
}

}  // namespace quenlow::disk
