/*
 * Opens report files for writing only when the path is a regular file or does not exist yet, and
 * is not a source of this run. The check is made by name before the open and again on the open
 * descriptor. The file is emptied only after both checks pass. writeReportFile writes the whole
 * text through that descriptor and reports the first failure.
 */
#include "cli/ReportFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/TerminalText.h"
#include "platform/SourceGuard.h"

namespace quenlow::cli {

int openReportFile(const std::string& path, std::string& error) {
    const std::string shown = terminalText(path);
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        error = shown + " is no regular file; a report is written into a file of its own";
        return -1;
    }
    if (std::string why = platform::sourceConflictAt(path); !why.empty()) {
        error = shown + ": " + why + "; a report never writes to a source";
        return -1;
    }
    // Without O_TRUNC an existing file stays intact until the checks on the descriptor pass.
    // O_EXCL for a new path makes the open fail if something appears there between stat and open.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | (exists ? 0 : O_EXCL), 0644);
    if (fd < 0) {
        error = shown + ": " + std::strerror(errno);
        return -1;
    }
    std::string why;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        why = shown + " is no regular file; a report is written into a file of its own";
    else if (std::string conflict = platform::sourceConflictOfOpen(fd); !conflict.empty())
        why = shown + ": " + conflict + "; a report never writes to a source";
    else if (::ftruncate(fd, 0) != 0)
        why = shown + ": " + std::strerror(errno);
    if (!why.empty()) {
        ::close(fd);
        // Only a file this call created is removed; an existing file that failed a check is left
        // alone.
        if (!exists) ::unlink(path.c_str());
        error = why;
        return -1;
    }
    return fd;
}

bool writeReportFile(const std::string& path, std::string_view text, std::string& error) {
    const int fd = openReportFile(path, error);
    if (fd < 0) return false;
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        // An interrupted write is retried; a write of 0 bytes is treated as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = terminalText(path) + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        // Short writes advance the view, so the loop continues until every byte is written.
        text.remove_prefix(static_cast<size_t>(n));
    }
    if (::close(fd) != 0) {
        error = terminalText(path) + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace quenlow::cli
