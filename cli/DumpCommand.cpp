// quenlow dump: sectors of the assembled virtual disk to standard output or a file.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cli/CliContext.h"
#include "cli/Command.h"
#include "disk/FileReadSeekRaid.h"
#include "platform/SourceGuard.h"

namespace quenlow::cli {
namespace {

// Filled by the option parser before the subcommand callback runs; run only reads it, through a
// const reference.
struct DumpOptions {
    // The first sector of the virtual disk to dump, counted from 0; run refuses a negative value
    // before the array is opened.
    int64_t start = 0;
    int64_t count = -1;  // -1: to the end of the virtual disk
    std::string out;     // empty or "-": standard output
    bool force = false;  // --force: an existing file may be replaced
};

// A single write may take fewer bytes than it was given, for example part of a 4 MiB chunk on a
// pipe, so the loop moves past what was written and writes the rest. A write cut short by a signal
// (EINTR) is tried again. Any other error returns false and leaves errno for the caller's message.
bool writeAll(int fd, const unsigned char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The cheap range checks on the options come before the array is opened, so a usage error never
// needs the members; if openArray fails, run returns with no status set here.
void run(CliContext& context, const DumpOptions& options) {
    if (options.start < 0) {
        context.error("--start: must not be negative");
        context.exitStatus = kExitUsage;
        return;
    }
    // -1 is the "to the end" default, so only values below it are refused.
    if (options.count < -1) {
        context.error("--count: must not be negative");
        context.exitStatus = kExitUsage;
        return;
    }
    if (!context.openArray()) return;
    auto& raid = *context.recovery.raidDisk;
    const int64_t total = static_cast<int64_t>(raid.totalSectors());
    // Example: with 1000 sectors, start 1000 is refused and the message names the valid range 0 to
    // 999.
    if (options.start >= total) {
        context.error("--start: sector " + std::to_string(options.start) +
                      " lies at or beyond the virtual disk's end (" + std::to_string(total) + " sectors, 0 to " +
                      std::to_string(total - 1) + ")");
        context.exitStatus = kExitUsage;
        return;
    }
    // Compared against the sectors left rather than start + count, which could overflow. Example:
    // 1000 sectors, start 900, count 200 is refused because only 100 are left. The -1 default
    // always passes, since at least one sector is left at this point.
    if (options.count > total - options.start) {
        context.error("--count: " + std::to_string(options.count) + " sectors from sector " +
                      std::to_string(options.start) + " run past the virtual disk's end (" + std::to_string(total) +
                      " sectors); at most " + std::to_string(total - options.start) + " are left");
        context.exitStatus = kExitUsage;
        return;
    }
    int64_t count = options.count < 0 ? total - options.start : options.count;

    int fd = STDOUT_FILENO;
    bool toFile = !options.out.empty() && options.out != "-";
    // Also decides two later steps: open uses O_EXCL only for a new file, and refuse deletes the
    // output only when this dump created it.
    bool exists = false;
    // The members are open now, so the output is checked against them: never a member, the
    // file behind a member loop device, or a folder on a member disk.
    auto refuse = [&](const std::string& text) {
        context.error(text);
        context.exitStatus = kExitUsage;
        // With standard output fd is never closed, and before a successful open there is nothing
        // to close or delete.
        if (!toFile || fd < 0) return;
        ::close(fd);
        if (!exists) ::unlink(options.out.c_str());  // made by this dump, still empty
    };
    if (toFile) {
        struct stat st {};
        // stat follows symbolic links, so a link that leads to a disk or a source is refused like
        // its target.
        exists = ::stat(options.out.c_str(), &st) == 0;
        if (exists && S_ISBLK(st.st_mode))
            return refuse("--out: " + options.out + " is a block device; a dump never writes to a disk");
        if (std::string why = platform::sourceConflictAt(options.out); !why.empty())
            return refuse("--out: " + options.out + ": " + why + "; a dump never writes to a source");
        // A file that is there is kept unless --force is given (a pipe or /dev/null replaces
        // nothing); with it, the file is emptied only once the open file itself was checked.
        const bool replaces = exists && S_ISREG(st.st_mode);
        if (replaces && !options.force)
            return refuse("--out: " + options.out + " exists; a dump never replaces a file (--force replaces it)");
        // There is no O_TRUNC, so opening never empties an existing file; that happens only at
        // ftruncate, after the checks below. O_EXCL makes open fail if a file appears at a path
        // that was free when stat ran. The mode 0644 is still reduced by the umask.
        fd = ::open(options.out.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | (exists ? 0 : O_EXCL), 0644);
        if (fd < 0) {
            context.error("--out: " + options.out + ": " + std::strerror(errno));
            context.exitStatus = kExitFailed;
            return;
        }
        // st is refreshed from the open descriptor, so the block-device test here and the
        // regular-file test at ftruncate describe the file actually opened, not the one found by
        // path.
        if (::fstat(fd, &st) != 0 || S_ISBLK(st.st_mode))
            return refuse("--out: " + options.out + " is a block device; a dump never writes to a disk");
        if (std::string why = platform::sourceConflictOfOpen(fd); !why.empty())
            return refuse("--out: " + options.out + ": " + why + "; a dump never writes to a source");
        // Only regular files are emptied; a pipe or character device such as /dev/null is written
        // as it is. An existing regular file reaches this line only with --force.
        if (S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
            context.error("--out: " + options.out + ": " + std::strerror(errno));
            context.exitStatus = kExitFailed;
            ::close(fd);
            return;
        }
    } else if (::isatty(STDOUT_FILENO) == 1) {
        context.error("dump: standard output is a terminal; give --out FILE or redirect it");
        context.exitStatus = kExitUsage;
        return;
    } else if (std::string why = platform::sourceConflictOfOpen(STDOUT_FILENO); !why.empty()) {
        // toFile is false here, so refuse reports the error and does not close standard output.
        return refuse("dump: standard output: " + why + "; a dump never writes to a source");
    }

    // 8192 sectors × 512 bytes = 4194304 bytes per read, and the single buffer is reused for every
    // chunk.
    constexpr int64_t kChunkSectors = 8192;  // 4 MiB per read
    std::vector<unsigned char> buffer(static_cast<size_t>(kChunkSectors) * 512);
    // Installed before the loop, so Ctrl-C is polled after each read and the dump stops between
    // chunks, not in the middle of a write.
    installInterruptHandler();
    context.feedback.status("dumping sectors");
    // Progress is counted in sectors, from 0 to the number being dumped.
    context.feedback.progressRange(0, count);
    int64_t done = 0, failedSectors = 0, firstFailed = -1, lastFailed = -1;
    bool ok = true;
    while (done < count) {
        // The last chunk may be shorter: a count of 10000 reads 8192 sectors, then 1808.
        int64_t n = std::min(kChunkSectors, count - done);
        const int64_t at = options.start + done;
        // Sectors that could not be read are written as zeros, and counted. A read that
        // Ctrl-C cut short is not written.
        const disk::ReadReport report = raid.readAt(at * 512, buffer.data(), static_cast<size_t>(n) * 512);
        // Checked before the chunk is written, so a chunk cut short is dropped and done counts
        // only sectors that were written.
        if (interruptRequested()) {
            context.error("dump: stopped after " + std::to_string(done) + " sectors");
            ok = false;
            break;
        }
        // Each failed range is a byte offset and length inside this chunk, and its bytes are
        // zeroed before the write. Example: at 100, offset 1024, length 1536, end 2560 gives first
        // 102 and last 100 + 2559/512 = 104, so 3 sectors are counted.
        for (const auto& r : report.failed) {
            std::memset(buffer.data() + r.offset, 0, static_cast<size_t>(r.length));
            const int64_t first = at + static_cast<int64_t>(r.offset / 512);
            const int64_t last = at + static_cast<int64_t>((r.end() - 1) / 512);
            // firstFailed keeps the first failing sector and lastFailed the latest. The reported
            // span can therefore include readable sectors that lie between failed ranges, while
            // failedSectors counts only the failed ones.
            if (failedSectors == 0) firstFailed = first;
            failedSectors += last - first + 1;
            lastFailed = last;
        }
        if (!writeAll(fd, buffer.data(), static_cast<size_t>(n) * 512)) {
            context.error("dump: cannot write: " + std::string(std::strerror(errno)));
            ok = false;
            break;
        }
        done += n;
        context.feedback.progressPosition(done);
    }
    // Every path out of the loop, whether finished, interrupted or failed on a write, ends the
    // progress display here.
    context.feedback.finishProgress();
    // close can report a write error that was deferred, so a failing close also makes the dump
    // fail.
    if (toFile && ::close(fd) != 0) {
        context.error("--out: " + options.out + ": " + std::strerror(errno));
        ok = false;
    }
    // A dump that reached its end still exits as failed when any sector had to be written as
    // zeros.
    if (failedSectors > 0) {
        context.error("dump: " + std::to_string(failedSectors) + " sector(s) could not be read, from sector " +
                      std::to_string(firstFailed) + " to " + std::to_string(lastFailed) +
                      "; they were written as zeros");
        ok = false;
    }
    context.exitStatus = ok ? kExitOk : kExitFailed;
}

// options is a shared_ptr because the callback runs after this lambda has returned; context is
// captured by reference and must outlive the parse.
Registration registration(40, [](CLI::App& app, CliContext& context) {
    auto options = std::make_shared<DumpOptions>();
    auto* cmd = app.add_subcommand("dump", "write sectors of the virtual disk to standard output or a file");
    cmd->add_option("--start", options->start, "first sector (default 0)")->check(wholeNumber());
    cmd->add_option("--count", options->count, "number of sectors (default: to the end)")->check(wholeNumber());
    cmd->add_option("--out", options->out, "output file, made new (default: standard output)");
    cmd->add_flag("--force", options->force, "replace the --out file when it exists (never a member or a disk)");
    cmd->callback([&context, options] { run(context, *options); });
});

}  // namespace
}  // namespace quenlow::cli
