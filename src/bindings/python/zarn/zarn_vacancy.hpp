// The vacancy side of the governance classes: `ZarnVacancyStatus` (how many roles of the
// organisation are vacant) and `ZarnVacancyDesignation` (an acting occupant covering a
// vacant or suspended role until it expires). Both immutable; only `is_active` reads the
// clock.
//
// Thread safety: requires the interpreter lock; the records never change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/errors.hpp"
#include "core/result.hpp"
#include "governance/engine.hpp"
#include "governance/stores.hpp"

namespace verided::py::zarn {

struct PyVacancyStatus {
  governance::VacancyStatus status;
};

struct PyVacancyDesignation {
  governance::VacancyDesignation designation;
};

// The designation the constructor and the engine's setter build: the address read by the
// address parser (ValueError with its text), an expiry `expiry_hours` after `now`
// (OverflowError "expiry_hours out of range" when no instant can hold it).
Result<governance::VacancyDesignation, ErrorValue> designation_from_args(std::string_view role_address,
                                                                         std::string acting_occupant,
                                                                         std::string designated_by,
                                                                         std::int64_t expiry_hours,
                                                                         core::UtcNanos now);

}  // namespace verided::py::zarn

VERIDED_PY_CLASS(verided::py::zarn::PyVacancyStatus);
VERIDED_PY_CLASS(verided::py::zarn::PyVacancyDesignation);
