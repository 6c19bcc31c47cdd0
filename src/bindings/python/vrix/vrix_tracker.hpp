// The evidence tracker and the small values it takes: `VrixActionType` (what kind of action),
// `VrixActionOutcome` (how it ended), `VrixResourceConsumption` (what it consumed),
// `VrixResourceLimits` and `VrixConstraintDimensions` (what a trust level allows), and
// `VrixTracker`, which signs every recorded action as evidence, keeps it, appends it to its
// own ledger and adds its consumption to running totals. Recording, counting and the limit
// check run on the trust area's shared runtime with the interpreter lock released.
//
// Thread safety: requires the interpreter lock; the native tracker is shared and locks its
// own state, so every method borrows the object shared.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/frame/errors.hpp"
#include "vrix/evidence.hpp"
#include "vrix/nonce_tracker.hpp"
#include "vrix/tracker.hpp"
#include "vrix/trust_posture.hpp"

namespace verided::py::vrix {

struct PyActionType {
  ::verided::vrix::ActionType type = ::verided::vrix::ActionType::LlmCall;
  friend bool operator==(const PyActionType&, const PyActionType&) = default;
};

struct PyActionOutcome {
  ::verided::vrix::ActionOutcome outcome;
};

struct PyResourceConsumption {
  ::verided::vrix::ResourceConsumed consumed;
};

struct PyResourceLimits {
  ::verided::vrix::ResourceLimits limits;
};

struct PyConstraintDimensions {
  ::verided::vrix::ConstraintDimensions dimensions;
};

// The two settings Python gives an evaluation; every other option stays at its default.
struct PyVerifyOptions {
  bool dry_run = false;
  bool verbose = false;
};

struct PyNonceTracker {
  std::shared_ptr<::verided::vrix::NonceTracker> tracker;
};

struct PyTracker {
  std::shared_ptr<::verided::vrix::VrixTracker> tracker;
};

// The evidence-recording operation shared with the trust operations facade: the details
// (str keys, values converted as free-form values) recorded with the lock released; the
// record as a dict (record_id, agent_id, action_type, outcome, timestamp, tokens_used).
std::expected<PyRef, ErrorValue> record_evidence(const PyTracker& tracker, const PyActionType& type,
                                                 const DictArg& details, const PyActionOutcome& outcome,
                                                 const PyResourceConsumption& resources);

}  // namespace verided::py::vrix

VERIDED_PY_CLASS(verided::py::vrix::PyActionType);
VERIDED_PY_CLASS(verided::py::vrix::PyActionOutcome);
VERIDED_PY_CLASS(verided::py::vrix::PyResourceConsumption);
VERIDED_PY_CLASS(verided::py::vrix::PyResourceLimits);
VERIDED_PY_CLASS(verided::py::vrix::PyConstraintDimensions);
VERIDED_PY_CLASS(verided::py::vrix::PyTracker);
VERIDED_PY_CLASS(verided::py::vrix::PyVerifyOptions);
VERIDED_PY_CLASS(verided::py::vrix::PyNonceTracker);
