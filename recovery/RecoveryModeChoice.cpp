/*
 * Works out from the file-system text which recovery modes to offer, starts on Standard, and
 * copies the formatted flag into the shared recovery context, when one is given, each time the
 * mode or the box changes it.
 */
#include "recovery/RecoveryModeChoice.h"

#include "disk/RecoveryContext.h"
#include "filesystems/ParserRegistry.h"

namespace quenlow::recovery {

RecoveryModeChoice::RecoveryModeChoice(const std::string& fileSystem, disk::RecoveryContext* context)
    : context_(context) {
    // Only leading blanks are dropped; trailing ones stay in the name that is looked up.
    const size_t begin = fileSystem.find_first_not_of(" \t\r\n");
    const std::string name = begin == std::string::npos ? std::string() : fileSystem.substr(begin);
    fatName_ = volumes::isFatFamilyName(name);
    if (const fs::ParserInfo* info = fs::findParser(name)) {
        advanced_ = info->offers(fs::Mode::Advanced);
        deep_ = info->offers(fs::Mode::Deep);
    } else {
        // No parser reads it: every mode is offered, but Deep belongs to no FAT volume.
        deep_ = !fatName_;
    }
    // Standard is always offered, so construction also writes false to the context.
    choose(fs::Mode::Standard);
}

bool RecoveryModeChoice::offers(fs::Mode mode) const {
    switch (mode) {
        case fs::Mode::Standard: return true;
        case fs::Mode::Advanced: return advanced_;
        case fs::Mode::Deep: return deep_;
    }
    // Reached only for a value outside the enum.
    return false;
}

bool RecoveryModeChoice::choose(fs::Mode mode) {
    if (!offers(mode)) return false;
    writeFormatted(false);
    mode_ = mode;
    return true;
}

bool RecoveryModeChoice::setFormatted(bool formatted) {
    if (!showsFormatted()) return false;
    writeFormatted(formatted);
    return true;
}

void RecoveryModeChoice::writeFormatted(bool formatted) {
    formatted_ = formatted;
    if (context_ != nullptr) context_->driveFormatted = formatted;
}

}  // namespace quenlow::recovery
