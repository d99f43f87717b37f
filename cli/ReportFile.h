#pragma once
// The files reports are written into (body files, DFXML): made new, or a regular file
// replaced, but never a block device and never anything a source of this run lives in
// (checked by name before it is opened and again on the open file, before it is emptied).

#include <string>
#include <string_view>

namespace quenlow::cli {

// The open file's descriptor, or -1 with `error` ("PATH: why").
int openReportFile(const std::string& path, std::string& error);

// Writes `text` into the report file `path`; false with `error` when it cannot.
bool writeReportFile(const std::string& path, std::string_view text, std::string& error);

}  // namespace quenlow::cli
