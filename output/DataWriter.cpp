/*
 * Saves an entry's data into a folder under a ".partial" name of its own, then renames it to the
 * wanted name. It finds a free partial name first, then copies the stream extent by extent (holes
 * as zeros). Then it sets the times, closes the file, and renames it. When the name is taken it
 * asks nextName for another one. Any failure after creation removes the partial file, and
 * outputFull marks failures from a full disk or quota.
 */
#include "output/DataWriter.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "output/OutputName.h"
#include "platform/OutputFile.h"
#include "platform/OutputFolder.h"

namespace quenlow::output {

namespace {

constexpr size_t kPiece = 8u << 20;  // bytes read and written per request
constexpr const char* kPartialSuffix = ".partial";
constexpr int kMaxTries = 1000;  // names tried for one file

}  // namespace

// The suffix always fits within kMaxNameBytes. When the name is too long, the cut steps back past
// UTF-8 continuation bytes, so a character split at the limit is dropped whole.
std::string partialName(const std::string& name) {
    const size_t room = kMaxNameBytes - std::char_traits<char>::length(kPartialSuffix);
    std::string stem = name;
    if (stem.size() > room) {
        size_t cut = room;
        // Cut at a character boundary: never inside a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
        stem.resize(cut);
    }
    return stem + kPartialSuffix;
}

bool outputFullError(int errorNumber) { return errorNumber == ENOSPC || errorNumber == EDQUOT; }

WriteOutcome writeData(fs::EntryData& data, const platform::OutputFolder& folder, const std::string& name,
                       WorkControl& control, const NextName& nextName, const WrittenBytes& written) {
    WriteOutcome outcome;
    const std::string shown = folder.childPath(name);
    // A partial name of its own: another file, or another save into the same folder, may
    // already hold the first choice.
    std::string partial = partialName(name);
    platform::OutputFile out;
    // n starts at 2, so the second try uses name ".2" plus the suffix. Only an existing name leads
    // to another try, and any other create error ends the save.
    for (int n = 2;; ++n) {
        if (!folder.has(partial) && out.createIn(folder.fd(), partial, shown)) break;
        if (out.errorNumber() != 0 && out.errorNumber() != EEXIST) {
            outcome.outputFull = outputFullError(out.errorNumber());
            outcome.error = out.error();
            return outcome;
        }
        if (n >= kMaxTries) {
            outcome.error = shown + ": cannot create: no free name for the unfinished file";
            return outcome;
        }
        partial = partialName(name + "." + std::to_string(n));
    }
    // The error number is read before close, so outputFull reflects the failed write rather than
    // the close.
    auto abandon = [&](std::string error) {
        outcome.outputFull = outputFullError(out.errorNumber());
        out.close();
        folder.removeChild(partial);
        outcome.error = std::move(error);
        return outcome;
    };
    fs::DataStream& stream = *data.stream;
    const uint64_t size = stream.size();
    std::vector<uint8_t> buffer;
    uint64_t at = 0;
    while (at < size) {
        if (control.poll()) {
            outcome.stopped = true;
            return abandon("stopped while saving; the unfinished file was removed");
        }
        fs::DataStream::Extent extent = stream.extentAt(at);
        if (extent.length == 0) break;
        if (extent.hole) {
            if (!out.writeZeros(extent.length)) return abandon(out.error());
            if (written) {
                // The written callback sees the hole's zeros in 64 KiB blocks, the same bytes the
                // file holds.
                static const std::vector<uint8_t> zeros(64 * 1024);
                for (uint64_t left = extent.length; left > 0;) {
                    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
                    written(zeros.data(), n);
                    left -= n;
                }
            }
            at += extent.length;
            continue;
        }
        size_t n = static_cast<size_t>(std::min<uint64_t>(extent.length, kPiece));
        if (buffer.size() < n) buffer.resize(n);
        size_t got = stream.read(at, buffer.data(), n);
        // A zero read stops the copy. The file is then shorter than size, and the missing part
        // shows in stream.damaged().
        if (got == 0) break;
        if (!out.write(buffer.data(), got)) return abandon(out.error());
        if (written) written(buffer.data(), got);
        at += got;
    }
    const fs::EntryTimes& t = data.times;
    if (t.accessed || t.modified) {
        // When only one of the two times is known, it is used for both.
        platform::UnixTime access = t.accessed ? *t.accessed : *t.modified;
        platform::UnixTime modification = t.modified ? *t.modified : *t.accessed;
        if (!out.setTimes(access, modification)) return abandon(out.error());
    }
    if (!out.close()) return abandon(out.error());
    // The complete file takes its name; a name another save took meanwhile is left to it and
    // the next free one is taken, as a name held before the save began would be.
    std::string savedName = name;
    for (int tries = 1;; ++tries) {
        std::string error;
        int errorNumber = 0;
        if (folder.renameChild(partial, savedName, error, &errorNumber)) break;
        // Only EEXIST with a nextName callback, and below the try limit, gets another name. Any
        // other rename failure removes the partial file.
        std::string next = errorNumber == EEXIST && nextName && tries < kMaxTries ? nextName() : std::string();
        if (next.empty()) {
            folder.removeChild(partial);
            outcome.outputFull = outputFullError(errorNumber);
            outcome.error = error;
            return outcome;
        }
        savedName = next;
    }
    outcome.name = savedName;
    outcome.damaged = stream.damaged();
    outcome.ok = true;
    return outcome;
}

}  // namespace quenlow::output
