/*
 * Defines the exception types with their docstrings and bases. The validation and conformance
 * errors derive from ValueError; the other three derive from the validation error, so catching
 * A2AValidationError also catches transport and disclosure failures. Being constinit, the records
 * are ready before any dynamic initialization runs.
 */
#include "bindings/python/a2a/a2a_exceptions.hpp"

namespace verided::py::a2a {

// The address of PyExc_ValueError is stored, not its value, because the interpreter fills that
// variable at run time.
constinit const ExceptionType kA2AValidationError{"_verided.A2AValidationError",
    "Raised when an A2A payload violates the v1.0 data model.\n"
    "\n"
    "Carries a `violations` attribute: a list of `(field, description)` pairs naming EVERY\n"
    "offending field, so a caller fixes them in one pass rather than one per round trip.",
    &PyExc_ValueError};

constinit const ExceptionType kA2ATransportError{"_verided.A2ATransportError",
    "A client operation could not reach a protocol verdict; failure_kind identifies the operational class.",
    nullptr, &kA2AValidationError};

constinit const ExceptionType kRequiredFieldDisclosureError{"_verided.RequiredFieldDisclosureError",
    "An opted-in required field could not be disclosed; disclosure_reason is the closed Vantor reason enum.",
    nullptr, &kA2AValidationError};

constinit const ExceptionType kA2ADisclosureMetadataError{"_verided.A2ADisclosureMetadataError",
    "A remote disclosure detail was present but malformed, duplicated or unknown; disclosure_reason is None.",
    nullptr, &kA2AValidationError};

constinit const ExceptionType kA2AConformanceError{"_verided.A2AConformanceError",
    "A vector catalogue was refused. The kind attribute is the stable reason code.",
    &PyExc_ValueError};

}  // namespace verided::py::a2a
