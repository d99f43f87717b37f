/*
 * Lists member indexes flagged missing, in ascending order; empty when every member is present.
 */
#include "disk/ArrayHealth.h"

namespace quenlow::disk {

std::vector<size_t> ArrayHealth::missingMembers() const {
    std::vector<size_t> out;
    for (size_t i = 0; i < members.size(); ++i)
        if (members[i].missing) out.push_back(i);
    return out;
}

}  // namespace quenlow::disk
