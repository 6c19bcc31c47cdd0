// Text renderings for people: the knowledge access decision re-walked one line per check,
// ending in a "DECISION:" line, and an address described by the names of the roles along
// its path. Pure apart from the wall clock (bridge usability); any thread.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "governance/access.hpp"

namespace verided::governance {

std::string render_access_trace(const AccessInputs& in, core::UtcNanos evaluation_time);
// The item's compartments the clearance lacks, ascending.
std::vector<std::string> missing_compartments(const std::set<std::string>& required, const RoleClearance& clearance);
std::string render_address_description(const Address& address, const CompiledOrg& org);

}  // namespace verided::governance
