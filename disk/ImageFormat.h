#pragma once
// What kind of image a member is, told by its content (and a split raw image by its name),
// and the reader that reads it. Each member is told on its own, so an array can mix them.

#include <memory>
#include <string>

#include "disk/readWriteInterface.h"

namespace quenlow::disk {

enum class ImageFormat { Raw, Vhd, Vhdx, Vmdk, Qcow, Ewf, SplitRaw };

// "raw", "VHD", "VHDX", "VMDK", "QCOW", "EWF", "split raw".
const char* imageFormatName(ImageFormat format);

// The format of the file or drive at `path`: a drive, a file that cannot be opened and one
// of no known format are raw. Reads only the file's first sectors (and a VHD's footer).
ImageFormat imageFormatOf(const std::string& path);

// A reader, not yet opened, for the member at `path`, of its format. With `vhd` (the
// members were said to be VHD files) a raw file gets the VHD reader, which refuses it.
std::unique_ptr<readWriteInterface> makeImageReader(const std::string& path, bool vhd, RecoveryContext* context);

// The file name patterns of the images read (for file choosers), separated by spaces.
const char* imageNamePatterns();

}  // namespace quenlow::disk
