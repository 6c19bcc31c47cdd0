// `VrixVerdict` (the four zones of the trust gradient an enforcer places an action in) and
// `VrixHeldBehavior` (what becomes of an action whose verdict is Held). Each value has one
// object per process: the class attribute, `from_str` and the strict enforcer all hand out
// that object. Both compare equal to their integer value and are unhashable.
//
// Thread safety: requires the interpreter lock; the objects never change.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/errors.hpp"

namespace verided::py::vrix {

enum class VerdictCode : std::uint8_t { AutoApproved = 0, Flagged = 1, Held = 2, Blocked = 3 };
enum class HeldBehaviorCode : std::uint8_t { Queue = 0, Notify = 1, Resumable = 2 };

struct PyVerdict {
  VerdictCode code = VerdictCode::AutoApproved;
};

struct PyHeldBehavior {
  HeldBehaviorCode code = HeldBehaviorCode::Queue;
};

// "auto_approved", "flagged", "held", "blocked".
const char* verdict_text(VerdictCode code);
// "queue", "notify", "resumable".
const char* held_behavior_text(HeldBehaviorCode code);

// The process-wide object of each value (a new reference), null with the error pending.
PyObject* verdict_object(VerdictCode code);
PyObject* held_behavior_object(HeldBehaviorCode code);

// The held behaviour of `object` when it is a `VrixHeldBehavior` (subclasses included),
// read under a shared borrow; none when it is another object. A borrow conflict is raised.
std::expected<std::optional<HeldBehaviorCode>, ErrorValue> try_borrow_held_behavior(PyObject* object);

}  // namespace verided::py::vrix

VERIDED_PY_CLASS(verided::py::vrix::PyVerdict);
VERIDED_PY_CLASS(verided::py::vrix::PyHeldBehavior);
