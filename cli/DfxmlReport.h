#pragma once
// Reports of saved files and carved finds in Digital Forensics XML, the form forensic tools
// exchange file lists in: a creator and source block (the members and the array's
// geometry), and one fileobject per file written with its name, size, times, state, the
// SHA-256 of what was written and its byte runs on the virtual disk. Beyond what other
// tools write, each byte run says in our own namespace which member and member offset its
// bytes were read from, or that they are rebuilt from the other members.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "filesystems/EntryIdentity.h"
#include "filesystems/VolumeParser.h"

namespace quenlow::disk {
class FileReadSeekRaid;
}

namespace quenlow::cli {

struct DfxmlFile {
    std::string filename;    // on the volume, '/'-separated, or the find's name
    std::string savedAs;     // where it was written
    uint64_t size = 0;
    std::optional<bool> allocated;  // absent for carved finds
    fs::EntryTimes times;
    fs::EntryIdentity identity;
    std::string sha256;
    bool runsKnown = true;   // false: the data is not a plain copy of disk bytes (compressed)
    struct Run {
        uint64_t fileOffset = 0;
        int64_t diskOffset = 0;  // on the virtual disk
        uint64_t length = 0;
    };
    std::vector<Run> runs;
};

struct DfxmlVolume {
    int64_t diskOffset = 0;   // the volume's first byte on the virtual disk
    std::string fileSystem;
};

// The whole document. `array` (may be null) gives the source block and the member runs.
std::string dfxmlDocument(const disk::FileReadSeekRaid* array, const DfxmlVolume& volume,
                          const std::vector<DfxmlFile>& files, const std::string& commandLine);

// The program's command line as the report's creator block gives it; main remembers it.
void rememberCommandLine(int argc, const char* const* argv);
const std::string& dfxmlCommandLine();

}  // namespace quenlow::cli
