#pragma once
// The metadata a member carries (an md superblock, IMSM, DDF) as the command line shows it:
// one line of text, or a JSON object.

#include <string>

#include <nlohmann/json.hpp>

#include "detect/ArrayDetect.h"

namespace quenlow::cli {

nlohmann::ordered_json mdJson(const detect::MdFinding& finding);
std::string mdLine(const detect::MdFinding& finding);
// Null when the member carries none.
nlohmann::ordered_json imsmJson(const detect::MemberReport& member);
nlohmann::ordered_json ddfJson(const detect::MemberReport& member);
// "" when the member carries none.
std::string imsmLine(const detect::MemberReport& member);
std::string ddfLine(const detect::MemberReport& member);

}  // namespace quenlow::cli
