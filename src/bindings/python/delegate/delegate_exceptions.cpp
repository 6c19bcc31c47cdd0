/*
 * Defines the exception classes of the delegate bindings as constant descriptions: a qualified
 * name, the Python doc text and a base. The base is either a built-in exception or another entry
 * in this list, and together they form a small tree. Most entries lead up to DelegateError, the
 * three edge refusals go through DelegateCascadeError, and the conformance error stands apart
 * under ValueError. Which Python handlers catch a failure follows from these base links, so
 * changing one changes callers' behaviour.
 */
#include "bindings/python/delegate/delegate_exceptions.hpp"

namespace verided::py::delegate {

// `constinit` has the description built at compile time, so other static objects may refer to it
// whatever the order of initialisation. For the same reason the base is given as
// `&PyExc_Exception`: the address is a constant, while the pointer stored there is known only at
// run time.
constinit const ExceptionType kDelegateError{"_verided.DelegateError",
    "Root exception for Delegate runtime-spine operation failures.\n"
    "\n"
    "Catch it to handle every failure of the Delegate runtime spine with one\n"
    "`except` clause.",
    &PyExc_Exception};

// The null in the built-in slot says that the base comes from the last argument instead, here
// DelegateError. The entries below with a null in that place work in the same way.
constinit const ExceptionType kDelegateGenesisError{"_verided.DelegateGenesisError",
    "Raised when Delegate genesis verification fails — the genesis is\n"
    "unrooted, forged (declared owner key != signing keypair), tampered, or its\n"
    "spec version does not bind to the target Delegate.\n"
    "\n"
    "A bad or absent genesis never yields a default or unverified proof: a\n"
    "`RehydrationProof` exists only when verification succeeded.",
    nullptr, &kDelegateError};

// A sibling of the genesis error, not a subclass, so a handler for one does not catch the other;
// code that wants both has to name both or catch DelegateError.
constinit const ExceptionType kDelegateLifecycleError{"_verided.DelegateLifecycleError",
    "Raised when a Delegate lifecycle transition is illegal — a state-skip, a\n"
    "backward edge, a self-edge, or an edge out of the terminal `Archived`\n"
    "state.\n"
    "\n"
    "The lifecycle is strictly linear: Proposed, Instantiated, PostureGraded,\n"
    "Active, Retired, Archived. A refused transition writes no audit entry and leaves\n"
    "the state unchanged.",
    nullptr, &kDelegateError};

// Derives from DelegateError and not from Python's PermissionError, so handlers for operating
// system permission failures do not swallow an access denial.
constinit const ExceptionType kDelegateAccessDeniedError{"_verided.DelegateAccessDeniedError",
    "Raised when the ZARN 5-step access check (`delegate_check_zarn_access`)\n"
    "denies access — R-trust, fail-closed.\n"
    "\n"
    "Any path that does not grant access ends in the default deny; a denial is\n"
    "always this exception, never a falsy return. The message carries the check's\n"
    "step (0 to 4) and a readable reason.",
    nullptr, &kDelegateError};

constinit const ExceptionType kDelegateEnvelopeError{"_verided.DelegateEnvelopeError",
    "Raised when the multi-role effective-envelope computation is denied — an\n"
    "EMPTY role chain (B2: empty = DENY) or a task envelope that WIDENS the role\n"
    "chain (the monotonic-tightening guard).\n"
    "\n"
    "Never answered with an empty or default snapshot, and never with None. The\n"
    "message may name per-dimension widening figures.",
    nullptr, &kDelegateError};

// Has to remain the base of the three classes below: code that refuses an edge for whatever reason
// catches this one class.
constinit const ExceptionType kDelegateCascadeError{"_verided.DelegateCascadeError",
    "Base class for a rejected delegation-cascade edge (`cascade_child`).\n"
    "\n"
    "Every cascade refusal is one of its three subclasses; an accepted edge returns\n"
    "a truthy `DelegateCascadeApproval`. The message names tenant ids, scope domains\n"
    "and widening figures.",
    nullptr, &kDelegateError};

// Its line of bases is DelegateCascadeError, DelegateError, Exception. In Python the first
// matching `except` clause wins, so a handler for this class must be written before one for either
// delegate base.
constinit const ExceptionType kDelegateTenantIsolationError{"_verided.DelegateTenantIsolationError",
    "Raised when a cascade edge crosses a tenant boundary (Option A) — the\n"
    "child's tenant scope differs from the cascade's bound tenant.\n"
    "\n"
    "Tested first: a cascade bound to one tenant refuses a child of another tenant\n"
    "(or a global child) before the scope and envelope checks.",
    nullptr, &kDelegateCascadeError};

constinit const ExceptionType kDelegateCascadeWideningError{"_verided.DelegateCascadeWideningError",
    "Raised when a child delegation scope is NOT a subset of its parent (F1,\n"
    "downward-only) — a wider domain/operation set or a higher financial ceiling.\n"
    "There is no lateral edge that could permit it.",
    nullptr, &kDelegateCascadeError};

// Kept apart from DelegateCascadeWideningError so that a caller can tell which part of the edge
// was too wide: the delegation scope there, the constraint envelope here.
constinit const ExceptionType kDelegateTighteningError{"_verided.DelegateTighteningError",
    "Raised when a child envelope WIDENS any of the 5 ZARN dimensions (financial /\n"
    "operational / temporal / data_access / communication) relative to its parent\n"
    "(F5) — even when the `DelegationScope` subset check passes. This closes the\n"
    "silent-privilege-escalation gap the scope check alone leaves open.",
    nullptr, &kDelegateCascadeError};

// The built-in slot is filled and no delegate base is given, so `except DelegateError` does not
// catch this one. Code that mixes vector loading with runtime operations needs a second clause,
// for ValueError or for this class.
constinit const ExceptionType kDelegateConformanceError{"_verided.DelegateConformanceError",
    "Raised when a delegate conformance vector or vector set fails the\n"
    "behavioural-vector schema — a malformed spec-§ anchor, an empty required\n"
    "field, or a duplicate vector id.\n"
    "\n"
    "A vector that does not validate never enters the published set. A subclass of\n"
    "`ValueError`, so handlers of `ValueError` still catch a malformed vector.",
    &PyExc_ValueError};

}  // namespace verided::py::delegate
