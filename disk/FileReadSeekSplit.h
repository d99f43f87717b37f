#pragma once
// Reader over a raw image split into pieces (`split -b`, imagers' .001 .002 …): the pieces,
// found by name beside the first, read as one source, in the order of their names.
//   name.001, name.002, …   (numbers of any width, from 000 or 001)
//   name.aa, name.ab, …     (letters of any width)

#include <string>
#include <vector>

#include "disk/CoreReader.h"
#include "platform/ReadOnlyFile.h"

namespace quenlow::disk {

class FileReadSeekSplit : public CoreReader {
public:
    using CoreReader::CoreReader;

    // The pieces of the set whose first piece is `path`, in order: empty when `path` is not
    // named as a first piece or no other piece lies beside it. Stops at the first name
    // missing; `gap` (when given) receives that name when the piece after it exists.
    static std::vector<std::string> pieces(const std::string& path, std::string* gap = nullptr);

    // Opens every piece read-only. Refused when a piece in the middle is missing.
    bool open(const std::string& path) override;
    ReadReport readAt(int64_t offset, void* out, size_t bytes) const override;
    int64_t sizeBytes() const override { return size_; }
    size_t pieceCount() const { return pieces_.size(); }

private:
    struct Piece {
        platform::ReadOnlyFile file;
        int64_t start = 0;  // offset of its first byte in the whole
    };
    // Reads up to `bytes` at `offset` across pieces; the leading bytes read, or -1.
    int64_t readFull(int64_t offset, uint8_t* out, size_t bytes) const;

    std::vector<Piece> pieces_;
    int64_t size_ = 0;
};

}  // namespace quenlow::disk
