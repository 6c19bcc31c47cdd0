// The Python classes of held actions and vacancies: `OrchBypassManager`, `OrchHeldAction`,
// `OrchBypassRecord`, `OrchVacancyManager`, `OrchVacancyEvent`, `OrchOrphanType` and
// `OrchVacancyAction`. The managers hold shared handles to their engine components (shared
// with governance hooks); held actions, records, events and the two enumerations are values.
//
// `approved_by` and `rejected_by` are attributions the caller supplies, not authenticated
// identities.
//
// Thread safety: the PyClass definitions and conversions require the interpreter lock; the
// components lock on their own, and queries copy under their locks before Python objects are
// made.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/agents/governance/bypass.hpp"
#include "pellix/agents/governance/vacancy.hpp"

namespace verided::py::orchestration {

struct PyOrchBypassManager {
  std::shared_ptr<::verided::pellix::agents::governance::BypassManager> manager;
};

struct PyOrchHeldAction {
  ::verided::pellix::agents::governance::HeldAction held;
};

struct PyOrchBypassRecord {
  ::verided::pellix::agents::governance::BypassRecord record;
};

struct PyOrchVacancyManager {
  std::shared_ptr<::verided::pellix::agents::governance::VacancyManager> manager;
};

struct PyOrchVacancyEvent {
  ::verided::pellix::agents::governance::VacancyEvent event;
};

struct PyOrchOrphanType {
  ::verided::pellix::agents::governance::OrphanType type;
};

struct PyOrchVacancyAction {
  ::verided::pellix::agents::governance::VacancyAction action;
};

}  // namespace verided::py::orchestration

VERIDED_PY_CLASS(verided::py::orchestration::PyOrchBypassManager);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchHeldAction);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchBypassRecord);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchVacancyManager);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchVacancyEvent);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchOrphanType);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchVacancyAction);
