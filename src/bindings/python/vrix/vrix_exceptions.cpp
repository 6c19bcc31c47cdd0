/*
 * Defines the Python exception family for trust protocol failures as constant descriptors: a root
 * derived from Python's `Exception` and five classes that point to that root, so one `except` on
 * the root catches them all. `exception_class` in vrix_frame.cpp picks one of these objects by
 * address for each native error variant.
 */
#include "bindings/python/vrix/vrix_exceptions.hpp"

namespace verided::py::vrix {

// `constinit` forces compile-time initialisation, so the pointers between these objects hold
// before any dynamic initialiser runs. `PyExc_Exception` is filled in at run time, which is why
// its address is stored here and not its value.
constinit const ExceptionType kVrixError{"_verided.VrixError",
    "Root exception for all VRIX trust protocol errors.\n"
    "\n"
    "Catch it to handle every error of the VRIX trust protocol with one `except`\n"
    "clause.",
    &PyExc_Exception};

constinit const ExceptionType kVrixValidationError{"_verided.VrixValidationError",
    "Raised when a trust record fails structural or semantic validation.\n"
    "\n"
    "Covers an invalid genesis block, evidence record, reasoning trace or\n"
    "configuration.",
    nullptr, &kVrixError};

constinit const ExceptionType kVrixAuthorityError{"_verided.VrixAuthorityError",
    "Raised when an authority cannot be resolved or trust chain verification\n"
    "fails.\n"
    "\n"
    "Covers signature verification and signing failures, chain integrity\n"
    "violations, access to an empty chain, a block index out of range, duplicate\n"
    "blocks and chain resolution failures.",
    nullptr, &kVrixError};

constinit const ExceptionType kVrixEnvelopeError{"_verided.VrixEnvelopeError",
    "Raised when an envelope / posture / capability transition is denied.\n"
    "\n"
    "Covers a denied posture transition, a denied capability, an exceeded resource\n"
    "limit, revoked records, expired credentials, replayed nonces and expired\n"
    "challenges.",
    nullptr, &kVrixError};

// Of the native variants, only ConstraintViolation is routed to this class.
constinit const ExceptionType kVrixConstraintError{"_verided.VrixConstraintError",
    "Raised when a constraint dimension rejects an operation.\n"
    "\n"
    "Covers financial, temporal, data-access, operational and communication\n"
    "constraint violations and the generic constraint-violation wrapper.",
    nullptr, &kVrixError};

constinit const ExceptionType kVrixDelegationError{"_verided.VrixDelegationError",
    "Raised when a delegation cannot be created, resolved, or honored.\n"
    "\n"
    "Covers delegation constraint violations (tightening failures), a delegation\n"
    "not found, revoked and expired delegations, multi-signature failures and human\n"
    "intervention failures.",
    nullptr, &kVrixError};

}  // namespace verided::py::vrix
