// The workflow hash: 16 lower-case hex digits of SipHash-1-3 (zero key) over the workflow
// definition's JSON text followed by one 0xFF byte. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/siphash.hpp"
#include "workflow/workflow.hpp"

namespace verided::workflow {

std::string compute_workflow_hash(const Workflow& workflow);

}  // namespace verided::workflow
