#pragma once
// What an opened array cannot give back, in words for the user: members that are short or
// missing where nothing can rebuild them, sectors two RAID-5 members both lack, the same
// file given twice. Empty for a healthy array and for RAID-5 with one member missing.

#include <string>
#include <vector>

#include "disk/ArrayHealth.h"
#include "disk/FileReadSeekRaid.h"
#include "disk/MemberHealth.h"

namespace quenlow::recovery {

std::vector<std::string> arrayWarnings(const disk::ArrayHealth& health);

// What reading cost, one line for each member with unreadable, skipped or rebuilt sectors
// (counts of FileReadSeekRaid::readCounts(), in the order of health's members).
std::vector<std::string> memberReadLines(const std::vector<disk::MemberReadCounts>& counts,
                                         const disk::ArrayHealth& health);
// The one message for a member given up because its reads keep failing, or
// (`stoppedAnswering`) because a read of it never ended.
std::string memberGivenUpText(const disk::ArrayHealth& health, size_t member, bool stoppedAnswering = false);
// Whether the array's member `member` was given up because a read of it never ended.
bool stoppedAnswering(const disk::FileReadSeekRaid& raid, size_t member);

}  // namespace quenlow::recovery
