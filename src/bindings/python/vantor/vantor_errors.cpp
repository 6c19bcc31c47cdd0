// The mapping of VantorError onto the database exception family: which exception each
// error kind becomes and the attributes it carries.
#include "bindings/python/vantor/vantor_errors.hpp"

#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "bindings/python/vantor/required_field_reason.hpp"
#include "bindings/python/vantor/vantor_exceptions.hpp"

namespace verided::py::vantor {

namespace {

using verided::vantor::VantorError;

// A false `required` marks an attribute whose failure to be set is only reported. `value` is taken
// by value and moved on, so a caller may hand over a temporary or let the text of a const error be
// copied.
ErrorAttribute text_attr(const char* name, std::string value, bool required) {
  return {name, std::move(value), required};
}

// An absent text still yields an attribute, holding the default value that the Python help text
// describes as None, so `constraint` and `table` are listed even when the database named neither.
ErrorAttribute optional_text_attr(const char* name, std::optional<std::string> value) {
  ErrorAttribute attribute{name, {}, false};
  if (value) attribute.value = std::move(*value);
  return attribute;
}

// sqlstate_status, sqlstate, constraint, table: failures to set them are only reported.
ErrorValue with_sqlstate_details(ErrorValue error, const VantorError& source) {
  // `details` is this function's own object, so its strings can be moved into the attributes. The
  // two method calls come before those moves and read it while it is whole.
  verided::vantor::DatabaseErrorDetails details = source.database_error_details();
  error.attributes.push_back(text_attr("sqlstate_status", std::string(details.status_text()), false));
  error.attributes.push_back(optional_text_attr("sqlstate", details.sqlstate()));
  error.attributes.push_back(optional_text_attr("constraint", std::move(details.constraint)));
  error.attributes.push_back(optional_text_attr("table", std::move(details.table)));
  return error;
}

// The reference is to a namespace-scope constant and stays valid after the call. Kinds without a
// subclass, such as exclusion and restrict, take the default and remain distinguishable by
// `constraint_kind`.
const ExceptionType& constraint_exception(verided::vantor::ConstraintKind kind) {
  switch (kind) {
    case verided::vantor::ConstraintKind::Unique: return kUniqueViolationError;
    case verided::vantor::ConstraintKind::ForeignKey: return kForeignKeyViolationError;
    case verided::vantor::ConstraintKind::NotNull: return kNotNullViolationError;
    case verided::vantor::ConstraintKind::Check: return kCheckViolationError;
    default: return kConstraintViolationError;
  }
}

ErrorValue model_error(const ExceptionType& type, std::string message, std::string model) {
  return custom_error(type, std::move(message)).with(text_attr("model", std::move(model), false));
}

}  // namespace

std::optional<ErrorValue> typed_vantor_error(std::string message, const VantorError& error) {
  if (error.as<VantorError::Database>() != nullptr)
    return with_sqlstate_details(custom_error(kVantorDatabaseError, std::move(message)), error);
  if (const auto* e = error.as<VantorError::ConstraintViolation>()) {
    // The kind decides both the type and the text: a unique violation gives UniqueViolationError,
    // an exclusion gives ConstraintViolationError with "exclusion" in `constraint_kind`.
    ErrorValue typed = custom_error(constraint_exception(e->kind), std::move(message))
                           .with(text_attr("constraint_kind", std::string(verided::vantor::constraint_kind_text(e->kind)), false));
    return with_sqlstate_details(std::move(typed), error);
  }
  // The reason travels as a number and a function pointer, not as a Python object, because the
  // error may be built without the interpreter lock and touches Python only when raised.
  if (const auto* e = error.as<VantorError::RequiredFieldUnavailable>()) {
    return custom_error(kRequiredFieldUnavailableError, std::move(message))
        .with(text_attr("model", e->model, true))
        .with({"required_index", std::uint64_t{e->required_index}, true})
        .with(text_attr("field_fingerprint", e->field_fingerprint, true))
        .with({"reason", ErrorAttribute::Object{&required_field_reason_member, static_cast<int>(e->reason)}, true});
  }
  if (const auto* e = error.as<VantorError::TenantMismatch>()) {
    return custom_error(kTenantMismatchError, std::move(message))
        .with(text_attr("model", e->model, true))
        .with(text_attr("transaction_tenant", e->transaction_tenant, true))
        .with(text_attr("requested_tenant", e->requested_tenant, true));
  }
  if (const auto* e = error.as<VantorError::RowLockUnsupported>()) {
    return custom_error(kRowLockUnsupportedError, std::move(message))
        .with(text_attr("model", e->model, true))
        .with(text_attr("lock", e->lock, true))
        .with(text_attr("dialect", e->dialect, true));
  }
  if (const auto* e = error.as<VantorError::RowClassifiedAggregateRefused>()) {
    return custom_error(kRowClassifiedAggregateRefusedError, std::move(message))
        .with(text_attr("model", e->model, true))
        .with(text_attr("operation", e->operation, true));
  }
  return std::nullopt;
}

ErrorValue vantor_error_to_pyerr(std::string message, const VantorError& error) {
  // `message` is copied into this call because the RuntimeError below needs it when no typed
  // exception fits.
  if (auto typed = typed_vantor_error(message, error)) return std::move(*typed);
  return runtime_error(std::move(message));
}

// With the operation "create" the message reads "create failed: " followed by the error's own
// text.
ErrorValue vantor_error_to_pyerr_with_op(std::string_view operation, const VantorError& error) {
  std::string message = fmt::format("{} failed: {}", operation, error.to_string());
  // These two kinds must be tested before the general mapping, which would turn them into
  // RuntimeError. Each move of `message` is part of a return, so the last line still finds it
  // intact.
  if (const auto* e = error.as<VantorError::TenantRequired>())
    return model_error(kTenantRequiredError, std::move(message), e->model);
  if (const auto* e = error.as<VantorError::RowClassificationRequired>())
    return model_error(kRowClassificationRequiredError, std::move(message), e->model);
  return vantor_error_to_pyerr(std::move(message), error);
}

}  // namespace verided::py::vantor
