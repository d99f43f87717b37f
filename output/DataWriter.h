#pragma once
// Writes one entry's data into a new file of an output folder: holes stay holes, the stop
// request is honoured between pieces, the times are set, and what could not be read is
// reported. The file is written under a name that says it is unfinished ("name.partial")
// and takes its own name only when it is complete, so an interrupted save never leaves a
// partial file under a real name; a stopped one is removed.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "disk/WorkControl.h"
#include "filesystems/VolumeParser.h"

namespace quenlow::platform {
class OutputFolder;
}

namespace quenlow::output {

struct WriteOutcome {
    bool ok = false;
    bool stopped = false;                 // the stop request ended it; nothing was left
    bool outputFull = false;              // the output's file system is full; nothing was left
    std::string name;                     // the name it was saved under
    std::string error;                    // why it failed
    std::vector<disk::ByteRange> damaged; // byte ranges of the data that could not be read
};

// The name a file is written under until it is complete.
std::string partialName(const std::string& name);

// Whether a system error number says the output's file system has no room left (ENOSPC,
// EDQUOT): every later file would fail the same way.
bool outputFullError(int errorNumber);

// Gives the next free name when the one a file was to take is held by the time the file is
// complete (another save into the same folder got there first); empty gives up.
using NextName = std::function<std::string()>;

// Sees every byte written, in order, holes as zeros (for a hash of what was saved).
using WrittenBytes = std::function<void(const uint8_t* bytes, size_t count)>;

// Writes `data` as `name` (which must not exist) inside `folder`; when `name` is taken
// meanwhile, under the names `nextName` gives.
WriteOutcome writeData(fs::EntryData& data, const platform::OutputFolder& folder, const std::string& name,
                       WorkControl& control, const NextName& nextName = {}, const WrittenBytes& written = {});

}  // namespace quenlow::output
