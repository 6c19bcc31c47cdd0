// What this topic provides to the module: the functions of the governance-required posture.
// The module's registration list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/governance_posture/posture_functions.hpp"

namespace verided::py::governance_posture {

namespace {

constexpr Provided kEntries[]{
    fn<&is_governance_required>(),
    fn<&set_governance_required>(),
    fn<&clear_governance_required_override>(),
};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::governance_posture
