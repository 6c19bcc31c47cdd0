// The knowledge side of the governance classes: `ZarnClassificationLevel` (one of the five
// levels), `ZarnKnowledgeItem` (an item Python builds and hands to the access checks) and
// `ZarnKnowledgeSharePolicy` (a view of one sharing policy), `ZarnAccessDecision` (the
// engine's answer to one check), and `ZarnExplainStep` / `ZarnExplainedAccessDecision` (the
// answer with what each step of the check found). All immutable.
//
// Thread safety: requires the interpreter lock; the records never change.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "governance/access.hpp"
#include "governance/access_explain.hpp"
#include "governance/records.hpp"

namespace verided::py::zarn {

struct PyClassificationLevel {
  governance::ClassificationLevel level = governance::ClassificationLevel::Public;
};

struct PyKnowledgeItem {
  governance::KnowledgeItem item;
};

// A read-only view of one knowledge-sharing policy.
struct PyKnowledgeSharePolicy {
  governance::KnowledgeSharePolicy policy;
};

struct PyAccessDecision {
  governance::AccessDecision decision;
};

struct PyExplainStep {
  governance::ExplainStep step;
};

struct PyExplainedAccessDecision {
  governance::ExplainedAccessDecision explained;
};

}  // namespace verided::py::zarn

VERIDED_PY_CLASS(verided::py::zarn::PyClassificationLevel);
VERIDED_PY_CLASS(verided::py::zarn::PyKnowledgeItem);
VERIDED_PY_CLASS(verided::py::zarn::PyKnowledgeSharePolicy);
VERIDED_PY_CLASS(verided::py::zarn::PyAccessDecision);
VERIDED_PY_CLASS(verided::py::zarn::PyExplainStep);
VERIDED_PY_CLASS(verided::py::zarn::PyExplainedAccessDecision);
