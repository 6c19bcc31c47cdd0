// The one mapping of the database framework's errors onto Python exceptions. Every
// database binding turns a VantorError into the exception to raise here: the typed
// exception of the database family (with its attributes) where the error kind has one,
// otherwise RuntimeError with the message.
//
// The results are deferred errors (frame/errors.hpp): they may be built on any thread, with
// or without the interpreter lock, and touch Python only when raised.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bindings/python/frame/errors.hpp"
#include "vantor/error.hpp"

namespace verided::py::vantor {

// The typed exception for Database, ConstraintViolation, RequiredFieldUnavailable,
// TenantMismatch, RowLockUnsupported and RowClassifiedAggregateRefused, with `message` as
// its message; nothing for every other kind.
std::optional<ErrorValue> typed_vantor_error(std::string message, const verided::vantor::VantorError& error);

// The typed exception, else RuntimeError, with the caller's prepared message. TenantRequired
// and RowClassificationRequired become RuntimeError here.
ErrorValue vantor_error_to_pyerr(std::string message, const verided::vantor::VantorError& error);

// The same with the message "{operation} failed: {error}"; TenantRequired and
// RowClassificationRequired become TenantRequiredError and RowClassificationRequiredError
// with the attribute `model`.
ErrorValue vantor_error_to_pyerr_with_op(std::string_view operation, const verided::vantor::VantorError& error);

// The mapping of a blocking call (frame/blocking_call.hpp) that names its operation.
struct VantorErrorWithOp {
  std::string_view operation;
  ErrorValue operator()(const verided::vantor::VantorError& error) const {
    return vantor_error_to_pyerr_with_op(operation, error);
  }
};

}  // namespace verided::py::vantor
