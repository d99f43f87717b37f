/*
 * Opens one volume for reading and runs its parse and its name searches. open looks up the
 * record's file system in the parser registry and refuses a name with no parser, a recovery mode
 * the parser does not offer, an unreadable start sector or a failed parser build, each with an
 * error also given to feedback. Otherwise it builds the parser on a disk view starting at the
 * volume's first byte. parse and search share mutex_ and the parsing_ and searching_ flags: a
 * search waits on parseEnded_ until the parse clears parsing_, and FlagWhile clears each flag
 * however the work ends.
 */
#include "recovery/VolumeSession.h"

#include <strings.h>

#include "filesystems/ParserRegistry.h"
#include "recovery/ParseCompletion.h"
#include "recovery/RecycleBinRestorer.h"

namespace quenlow::recovery {

namespace {

// The file-system texts a volume record may carry and the file system each names: those
// this build has no parser for yet are refused with a clear word rather than "not a valid
// drive.".
struct KnownName {
    const char* typeName;
    const char* fileSystem;
};
// Matched with strcasecmp, so "NTFS" matches "ntfs"; "fat" and "fat16" both name FAT16, and
// "fat64" and "exFat" both name exFAT.
constexpr KnownName kKnownNames[] = {{"ntfs", "NTFS"},   {"fat32", "FAT32"}, {"fat16", "FAT16"},
                                     {"fat", "FAT16"},   {"extX", "ext2/3/4"}, {"fat64", "exFAT"},
                                     {"exFat", "exFAT"}, {"HFS+", "HFS+"}};

// Sets a flag under the session's lock for as long as it lives (also when the work throws).
class FlagWhile {
public:
    FlagWhile(std::mutex& mutex, bool& flag, std::condition_variable* ended = nullptr)
        : mutex_(mutex), flag_(flag), ended_(ended) {}
    // The flag is cleared under the lock, but waiters are notified only after it is released; only
    // parse passes a condition variable, so only the end of a parse wakes waiting searches.
    ~FlagWhile() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            flag_ = false;
        }
        if (ended_ != nullptr) ended_->notify_all();
    }

private:
    std::mutex& mutex_;
    bool& flag_;
    std::condition_variable* ended_;
};

// A sector is taken as 512 bytes: sector 2048 gives byte 1048576, while a negative or overflowing
// sector gives -1, which open refuses.
int64_t startByte(const volumes::VolumeRecord& volume) {
    int64_t start;
    if (volume.startSector < 0 || __builtin_mul_overflow(volume.startSector, int64_t{512}, &start)) return -1;
    return start;
}

}  // namespace

std::unique_ptr<VolumeSession> VolumeSession::open(disk::readWriteInterface& reader, const volumes::VolumeRecord& volume,
                                                   fs::FolderTree& tree, Feedback& feedback, const Options& options,
                                                   std::string& error) {
    const fs::ParserInfo* info = fs::parserFor(volume);
    if (info == nullptr) {
        // Consulted only when the registry has no parser; the first matching name returns, and no
        // match falls through to the generic "not a valid drive." text and status.
        for (const KnownName& known : kKnownNames) {
            if (::strcasecmp(known.typeName, volume.fileSystem.c_str()) != 0) continue;
            error = "volume " + volume.volumeNumber + " holds " + known.fileSystem + " (\"" + volume.fileSystem +
                    "\"): reading this file system is not supported yet";
            feedback.message(error);
            return nullptr;
        }
        error = kNotValidDriveText;
        feedback.message(kNotValidDriveText);
        feedback.status(kNotValidDriveStatus);
        return nullptr;
    }
    if (!info->offers(options.mode)) {
        error = std::string("the ") + fs::modeName(options.mode) + " recovery mode of " + info->name +
                " is not supported yet";
        feedback.message(error);
        return nullptr;
    }
    int64_t start = startByte(volume);
    if (start < 0) {
        error = "volume " + volume.volumeNumber + " starts at a sector that cannot be read";
        feedback.message(error);
        return nullptr;
    }
    fs::ParserSetup setup;
    setup.view = disk::VolumeView(reader, start);
    setup.volume = volume;
    setup.tree = &tree;
    setup.rootLabel = options.rootLabel;
    setup.context = options.context;
    std::unique_ptr<fs::VolumeParser> parser = info->create(setup);
    if (!parser) {
        error = "the " + info->name + " parser could not be made";
        feedback.message(error);
        return nullptr;
    }
    if (!info->selectedStatus.empty()) feedback.status(info->selectedStatus);
    std::unique_ptr<VolumeSession> session(new VolumeSession(*info, std::move(parser), tree, feedback, options.mode));
    const int64_t bytes = volumes::recordSizeBytes(volume);
    // One MiB is added to the record's size, so a 500 MiB record gives 501 MiB; a size of zero or
    // less, or one that would overflow, gives 0 for unknown.
    session->volumeBytes_ = bytes <= 0 || bytes > INT64_MAX - 1048576 ? 0 : static_cast<uint64_t>(bytes) + 1048576;
    return session;
}

fs::ParseOutcome VolumeSession::parse(bool restoreRecycleNames) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The flag is set here because the guard below only clears it.
        parsing_ = true;
    }
    FlagWhile parsing(mutex_, parsing_, &parseEnded_);
    fs::ParseOutcome outcome = parser_->parse(control_, *feedback_, mode_);
    if (outcome.complete) {
        // Completion runs only for a complete outcome; otherwise restoredNames_ keeps its earlier
        // value, 0 for a fresh session.
        completeParse(tree_, *parser_, *feedback_, [&] {
            if (info_.restoresRecycleBin && restoreRecycleNames)
                restoredNames_ = RecycleBinRestorer(tree_, *parser_, info_).restore(*feedback_);
        });
    }
    return outcome;
}

NameSearch::Outcome VolumeSession::search(const std::string& pattern, Feedback& feedback,
                                          const std::function<void(const SearchRow&)>& onRow) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // A search started before any parse begins does not wait.
        parseEnded_.wait(lock, [&] { return !parsing_; });
        // Returning here builds no guard, so the running search's flag stays set.
        if (searching_) return NameSearch::Outcome::Ignored;
        searching_ = true;
    }
    FlagWhile searching(mutex_, searching_);
    return NameSearch(tree_, *parser_, control_).run(pattern, feedback, onRow);
}

}  // namespace quenlow::recovery
