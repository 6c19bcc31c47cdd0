// VantorError: the one error type of the database framework. Each variant carries the
// details of one failure and renders one fixed message; the Python layer turns it into
// a Python exception. A driver error stays inside the error as its cause, but every
// piece of driver text that reaches a message or a debug form is redacted first, so
// values quoted by the database never leave the process in clear.
//
// An immutable value, safe to share between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "redact/driver_error.hpp"
#include "redact/driver_error_redact.hpp"

namespace verided::vantor {

using redact::ConstraintKind;

// "unique", "foreign_key", "not_null", "check", "exclusion", "restrict", "other".
std::string_view constraint_kind_text(ConstraintKind kind);

// Whether a constraint violation came with its SQLSTATE.
struct SqlstateStatus {
  enum class State { Reported, NotReported, Undetermined };
  State state = State::NotReported;
  std::string code;  // with Reported only

  static SqlstateStatus reported(std::string code) { return {State::Reported, std::move(code)}; }
};
// "Reported(\"23505\")", "NotReported", "Undetermined".
std::string sqlstate_status_debug(const SqlstateStatus& status);

// The database's own details of a failure, as the Python exceptions carry them. Owns
// copies of its texts.
struct DatabaseErrorDetails {
  // Undetermined: no database error from the server behind the failure.
  SqlstateStatus sqlstate_status{SqlstateStatus::State::Undetermined, {}};
  std::optional<std::string> constraint;
  std::optional<std::string> table;

  // "reported", "not_reported" or "undetermined".
  std::string_view status_text() const;
  // The code, present exactly when the status is reported.
  std::optional<std::string> sqlstate() const;

  friend bool operator==(const DatabaseErrorDetails& a, const DatabaseErrorDetails& b) {
    return a.sqlstate_status.state == b.sqlstate_status.state && a.sqlstate() == b.sqlstate() &&
           a.constraint == b.constraint && a.table == b.table;
  }
};

// The details of a driver error: reported (with its code) or not_reported for a database
// error from the server, with the constraint and table it named; undetermined with no
// constraint and no table for any other driver error. Never fails.
DatabaseErrorDetails driver_error_details(const redact::DriverError& error);

// Why a field that a read required is unavailable; shown by its name.
enum class RequiredFieldUnavailableReason {
  UnknownField,
  MissingValue,
  NullValue,
  ClearanceAbsent,
  ClearanceUnverified,
  InsufficientClearance,
};
std::string_view reason_name(RequiredFieldUnavailableReason reason);

// The classification levels of the framework, shown by their level names.
enum class DataClassification : std::uint8_t { Public, Internal, Sensitive, PII, GDPR, HighlyConfidential };
std::string_view classification_name(DataClassification level);

// One failed field validation.
struct ValidationError {
  std::string field;
  std::string rule;
  std::string message;
  std::optional<std::string> value;
};

// The driver's error as the framework keeps it: whole, shared, shown only redacted.
using DriverErrorPtr = std::shared_ptr<const redact::DriverError>;

class VantorError {
 public:
  struct Database {
    DriverErrorPtr source;
  };
  struct ConstraintViolation {
    ConstraintKind kind = ConstraintKind::Other;
    SqlstateStatus sqlstate;
    std::optional<std::string> constraint;
    std::optional<std::string> table;
    DriverErrorPtr source;
  };
  struct Config {
    std::string text;
  };
  struct Migration {
    std::string text;
  };
  struct DdlFailed {
    std::string message;
    std::optional<std::string> sql;  // shown only in the debug form
  };
  struct SchemaPoisoned {
    std::string model;
  };
  struct QueryBuild {
    std::string text;
  };
  // The text never holds the identifier itself.
  struct InvalidIdentifier {
    std::string text;
  };
  struct InvalidFilter {
    std::string text;
  };
  struct ModelDefinition {
    std::string text;
  };
  struct RequiredFieldUnavailable {
    std::string model;
    std::size_t required_index = 0;
    std::string field_fingerprint;
    RequiredFieldUnavailableReason reason = RequiredFieldUnavailableReason::UnknownField;
  };
  struct NotFound {
    std::string text;
  };
  struct Conflict {
    std::string text;
  };
  struct MissingEnvVar {
    std::string var;
  };
  struct TransactionFinished {};
  struct TransactionBeginFailed {
    std::string text;
  };
  struct PoolNotFound {
    std::string key;
  };
  struct SharedPoolSerializationBlocked {};
  struct PoolConfigError {
    std::string message;
  };
  struct TenantRequired {
    std::string model;
  };
  struct TenantMismatch {
    std::string model;
    std::string transaction_tenant;
    std::string requested_tenant;
  };
  struct RowLockUnsupported {
    std::string model;
    std::string lock;
    std::string dialect;
  };
  struct RowClassificationRequired {
    std::string model;
  };
  struct RowClassifiedAggregateRefused {
    std::string model;
    std::string operation;
  };
  struct RowClassifiedDerivedRefused {
    std::string derived_model;
    std::string source_model;
    std::string operation;
  };
  struct ClassifiedColumnRefused {
    std::string model;
    std::string position;
    std::string column_fingerprint;
  };
  struct UnscopedNodeRefused {
    std::string model;
    std::string node;
    std::string missing_input;
  };
  struct DeploymentClassificationLowered {
    std::string model;
    std::string field;
    DataClassification declared = DataClassification::Public;
    DataClassification requested = DataClassification::Public;
  };
  struct DeploymentClassificationUnknownField {
    std::string model;
    std::string field_fingerprint;
  };
  struct TenantScopedMethodRequired {
    std::string model;
    std::string method;
    std::string replacement;
  };
  struct TenantScopeUnproven {
    std::string source_name;
    std::string column;
  };
  struct ReservoirDenied {};
  struct ReservoirRebindRejected {
    std::string existing;
    std::string attempted;
  };
  struct ValidationFailed {
    std::vector<ValidationError> failures;
    std::size_t rewritten = 0;
  };
  struct ParameterizedProduct {
    std::string product;
    std::vector<std::string> missing_params;
  };
  // The node registry refused a second node type of this name.
  struct NodeRegistration {
    std::string model;
    std::string node_type;
  };

  using Variant =
      std::variant<Database, ConstraintViolation, Config, Migration, DdlFailed, SchemaPoisoned, QueryBuild,
                   InvalidIdentifier, InvalidFilter, ModelDefinition, RequiredFieldUnavailable, NotFound,
                   Conflict, MissingEnvVar, TransactionFinished, TransactionBeginFailed, PoolNotFound,
                   SharedPoolSerializationBlocked, PoolConfigError, TenantRequired, TenantMismatch,
                   RowLockUnsupported, RowClassificationRequired, RowClassifiedAggregateRefused,
                   RowClassifiedDerivedRefused, ClassifiedColumnRefused, UnscopedNodeRefused,
                   DeploymentClassificationLowered, DeploymentClassificationUnknownField,
                   TenantScopedMethodRequired, TenantScopeUnproven, ReservoirDenied, ReservoirRebindRejected,
                   ValidationFailed, ParameterizedProduct, NodeRegistration>;

  // Implicit from any variant, so `unexpected(VantorError::Config{...})` reads as it should.
  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  VantorError(V&& v) : v_(std::forward<V>(v)) {}  // NOLINT(google-explicit-constructor)

  // A driver error whose SQLSTATE is of class 23 becomes ConstraintViolation (with the
  // constraint and table the driver gave); every other one Database. Never fails.
  static VantorError from_driver_error(DriverErrorPtr error);
  template <class E>
    requires std::is_base_of_v<redact::DriverError, std::decay_t<E>>
  static VantorError from_driver_error(E&& error) {
    return from_driver_error(DriverErrorPtr(std::make_shared<std::decay_t<E>>(std::forward<E>(error))));
  }

  const Variant& variant() const { return v_; }
  template <class V>
  const V* as() const {
    return std::get_if<V>(&v_);
  }
  // The driver error inside Database and ConstraintViolation, else nullptr.
  const redact::DriverError* driver_source() const;

  // Database: the details of its driver error; ConstraintViolation: the details recorded
  // when it was made; every other variant: undetermined, nothing else. Never fails.
  DatabaseErrorDetails database_error_details() const;

  // The display text.
  std::string to_string() const;
  // The variant name with its fields: tuple form for one unnamed field, record form for
  // named fields; driver texts redacted.
  std::string debug() const;

 private:
  Variant v_;
};

// "validation failed: " and the entries joined with "; ".
std::string validation_failures_text(const std::vector<ValidationError>& failures);

}  // namespace verided::vantor
