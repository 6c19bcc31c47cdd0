// The compiled organisation as Python reads it: `ZarnCompiledOrg` (a shared, read-only
// handle on one compiled organisation), `ZarnOrgNode` (a copy of one node) and
// `ZarnRoleSummary` (one role's address, id, name and department). All immutable copies.
//
// Thread safety: requires the interpreter lock; the records never change.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "governance/compiled_org.hpp"
#include "governance/engine.hpp"

namespace verided::py::zarn {

struct PyCompiledOrg {
  std::shared_ptr<const governance::CompiledOrg> org;
};

struct PyOrgNode {
  governance::OrgNode node;
};

struct PyRoleSummary {
  governance::RoleSummary summary;
};

}  // namespace verided::py::zarn

VERIDED_PY_CLASS(verided::py::zarn::PyCompiledOrg);
VERIDED_PY_CLASS(verided::py::zarn::PyOrgNode);
VERIDED_PY_CLASS(verided::py::zarn::PyRoleSummary);
