#pragma once
// What an opened array cannot give back, in words for the user: members that are short or
// missing where nothing can rebuild them, sectors two RAID-5 members both lack, the same
// file given twice. Empty for a healthy array and for RAID-5 with one member missing.

#include <string>
#include <vector>

#include "disk/ArrayHealth.h"

namespace quenlow::recovery {

std::vector<std::string> arrayWarnings(const disk::ArrayHealth& health);

}  // namespace quenlow::recovery
