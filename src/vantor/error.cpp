/*
 * Classifies driver errors and renders the framework's error variant as text. A driver error
 * enters through from_driver_error, which keeps it as a plain database error or, when its SQLSTATE
 * maps to a constraint kind, as a constraint violation with the extracted parts. The accessors
 * later hand back those parts or the borrowed source. Two visitors produce the user message and
 * the structural debug form, and both pass driver errors and the migration, DDL and conflict texts
 * through redaction before they join the output. The small helpers in the unnamed namespace build
 * the debug syntax.
 */
#include "vantor/error.hpp"

#include <fmt/format.h>

#include "core/overloaded.hpp"
#include "core/text_forms.hpp"

namespace verided::vantor {

namespace rd = redact::driver_error_redact;

// Snake-case names for the user message, such as foreign_key; constraint_kind_debug gives the
// enumerator spelling for the debug form. The switch has no default label, so a compiler that
// warns about unhandled enumerators can point out a new kind. The return after it serves values
// outside the enumeration.
std::string_view constraint_kind_text(ConstraintKind kind) {
  switch (kind) {
    case ConstraintKind::Unique: return "unique";
    case ConstraintKind::ForeignKey: return "foreign_key";
    case ConstraintKind::NotNull: return "not_null";
    case ConstraintKind::Check: return "check";
    case ConstraintKind::Exclusion: return "exclusion";
    case ConstraintKind::Restrict: return "restrict";
    case ConstraintKind::Other: return "other";
  }
  return "other";
}

// Shared by to_string and debug, so the reason reads the same in both; it is printed bare, without
// the string quoting used for text fields.
std::string_view reason_name(RequiredFieldUnavailableReason reason) {
  switch (reason) {
    case RequiredFieldUnavailableReason::UnknownField: return "UnknownField";
    case RequiredFieldUnavailableReason::MissingValue: return "MissingValue";
    case RequiredFieldUnavailableReason::NullValue: return "NullValue";
    case RequiredFieldUnavailableReason::ClearanceAbsent: return "ClearanceAbsent";
    case RequiredFieldUnavailableReason::ClearanceUnverified: return "ClearanceUnverified";
    case RequiredFieldUnavailableReason::InsufficientClearance: return "InsufficientClearance";
  }
  return "UnknownField";
}

// Spells a level as its enumerator name. Both renderings of DeploymentClassificationLowered use
// it, so a renamed level changes the message and the debug form together.
std::string_view classification_name(DataClassification level) {
  switch (level) {
    case DataClassification::Public: return "Public";
    case DataClassification::Internal: return "Internal";
    case DataClassification::Sensitive: return "Sensitive";
    case DataClassification::PII: return "PII";
    case DataClassification::GDPR: return "GDPR";
    case DataClassification::HighlyConfidential: return "HighlyConfidential";
  }
  return "Public";
}

namespace {

// A null source gives empty text instead of a dereference, so a Database error without one reads
// "database error: " with nothing after it.
std::string redacted(const DriverErrorPtr& e) { return e ? redact::redact_driver_error(*e) : std::string(); }

// Cleans text that is held as a plain string and not as a driver error. When
// apply_redaction_patterns returns no value, the input is copied through as it is.
std::string patterns(std::string_view text) {
  auto out = rd::apply_redaction_patterns(text);
  return out ? std::move(*out) : std::string(text);
}

// The separator goes before each item except the first, so there is none at the end: "a" and "b"
// with "; " give "a; b", and an empty list gives an empty string.
std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out.append(sep);
    out.append(items[i]);
  }
  return out;
}

// The one place where text becomes a debug string; opt, list_debug and the record fields build on
// it, so a change here alters the whole debug form.
std::string q(std::string_view text) { return core::text_forms::string_debug(text); }

// Keeps an absent value apart from an empty one: the first is None, the second is Some( ) around
// the rendered empty string.
std::string opt(const std::optional<std::string>& text) { return text ? "Some(" + q(*text) + ")" : "None"; }

// Debug form "Name { a: x, b: y }" from already rendered field values.
std::string record(std::string_view name, std::initializer_list<std::pair<std::string_view, std::string>> fields) {
  // Values must arrive already rendered, because they are appended as they are. Two fields a and b
  // with values 1 and 2 give "Name { a: 1, b: 2 }". The caller chooses between quoted text,
  // through q or opt, and bare text, as for numbers and enumerator names.
  std::string out(name);
  out.append(" { ");
  bool first = true;
  for (const auto& [field, value] : fields) {
    if (!first) out.append(", ");
    first = false;
    out.append(field).append(": ").append(value);
  }
  out.append(" }");
  return out;
}

// The single-value counterpart of record. The value is not quoted here, so callers pass strings
// through q first.
std::string tuple(std::string_view name, const std::string& value) { return fmt::format("{}({})", name, value); }

// Only a reported state shows its code; the other two print their name alone, so a missing code
// cannot be mistaken for an empty one.
std::string sqlstate_debug(const SqlstateStatus& s) {
  switch (s.state) {
    case SqlstateStatus::State::Reported: return "Reported(" + q(s.code) + ")";
    case SqlstateStatus::State::NotReported: return "NotReported";
    case SqlstateStatus::State::Undetermined: return "Undetermined";
  }
  return "NotReported";
}

// Must be kept in step with constraint_kind_text: a new kind needs a case in both, or it is
// printed as Other here and other there.
std::string constraint_kind_debug(ConstraintKind kind) {
  switch (kind) {
    case ConstraintKind::Unique: return "Unique";
    case ConstraintKind::ForeignKey: return "ForeignKey";
    case ConstraintKind::NotNull: return "NotNull";
    case ConstraintKind::Check: return "Check";
    case ConstraintKind::Exclusion: return "Exclusion";
    case ConstraintKind::Restrict: return "Restrict";
    case ConstraintKind::Other: return "Other";
  }
  return "Other";
}

// Renders each failure as a nested record inside square brackets, in the order given; no failures
// give "[]". The offending value is optional and therefore goes through opt.
std::string validation_debug(const std::vector<ValidationError>& failures) {
  std::vector<std::string> items;
  for (const auto& f : failures)
    items.push_back(record("ValidationError", {{"field", q(f.field)},
                                               {"rule", q(f.rule)},
                                               {"message", q(f.message)},
                                               {"value", opt(f.value)}}));
  return "[" + join(items, ", ") + "]";
}

// Each item is rendered before joining, so a comma inside an item stays within its own string and
// is not taken for a separator.
std::string list_debug(const std::vector<std::string>& items) {
  std::vector<std::string> quoted;
  for (const auto& i : items) quoted.push_back(q(i));
  return "[" + join(quoted, ", ") + "]";
}

}  // namespace

// Gives callers outside the unnamed namespace the same rendering that debug uses for the sqlstate
// field.
std::string sqlstate_status_debug(const SqlstateStatus& status) { return sqlstate_debug(status); }

// Joins one entry per failure with "; ". A field age with message too small, rule min and value 3
// gives "field 'age': too small (min) [value: 3]"; without a value the bracketed part is dropped.
// An empty list leaves just the prefix "validation failed: ".
std::string validation_failures_text(const std::vector<ValidationError>& failures) {
  std::vector<std::string> entries;
  entries.reserve(failures.size());
  for (const auto& f : failures) {
    if (f.value)
      entries.push_back(fmt::format("field '{}': {} ({}) [value: {}]", f.field, f.message, f.rule, *f.value));
    else
      entries.push_back(fmt::format("field '{}': {} ({})", f.field, f.message, f.rule));
  }
  return "validation failed: " + join(entries, "; ");
}

// Decides between the two alternatives that hold a driver error. ConstraintViolation needs
// database parts, a code among them, and a code that maps to a constraint kind; when one of these
// is lacking, the error stays a Database, with its source kept. The source is moved only in the
// return statements, after the parts have been read from it.
VantorError VantorError::from_driver_error(DriverErrorPtr error) {
  // Settled first because the next step dereferences the pointer. The null is kept, and redacted,
  // driver_source and database_error_details each allow for it.
  if (!error) return Database{std::move(error)};
  auto parts = rd::database_error_parts(*error);
  if (!parts || !parts->code) return Database{std::move(error)};
  auto kind = rd::constraint_kind_from_sqlstate(*parts->code);
  if (!kind) return Database{std::move(error)};
  // The code, constraint and table are stored beside the source, so database_error_details can
  // answer later without taking the driver error apart again.
  return ConstraintViolation{*kind, SqlstateStatus::reported(*parts->code), parts->constraint, parts->table,
                             std::move(error)};
}

// Undetermined leaves the switch and shares the final return with values outside the enumeration,
// so an unknown state reads as undetermined and not as reported.
std::string_view DatabaseErrorDetails::status_text() const {
  switch (sqlstate_status.state) {
    case SqlstateStatus::State::Reported: return "reported";
    case SqlstateStatus::State::NotReported: return "not_reported";
    case SqlstateStatus::State::Undetermined: break;
  }
  return "undetermined";
}

// The code field means something only in the Reported state. Callers should use this accessor and
// not read the field directly, since driver_error_details leaves it empty for NotReported.
std::optional<std::string> DatabaseErrorDetails::sqlstate() const {
  if (sqlstate_status.state != SqlstateStatus::State::Reported) return std::nullopt;
  return sqlstate_status.code;
}

// Separates two kinds of missing code. An error that yields no database parts gives default
// details, while one that yields parts without a code is marked NotReported and still carries its
// constraint and table.
DatabaseErrorDetails driver_error_details(const redact::DriverError& error) {
  auto parts = rd::database_error_parts(error);
  if (!parts) return {};
  // The code is moved out of parts here and the constraint and table below; each is taken once, so
  // parts must not be read afterwards.
  SqlstateStatus status = parts->code ? SqlstateStatus::reported(std::move(*parts->code))
                                      : SqlstateStatus{SqlstateStatus::State::NotReported, {}};
  return DatabaseErrorDetails{std::move(status), std::move(parts->constraint), std::move(parts->table)};
}

// A Database error is examined anew on each call, whereas a ConstraintViolation returns the values
// stored when it was built. Other alternatives, and a Database with a null source, give default
// details.
DatabaseErrorDetails VantorError::database_error_details() const {
  if (auto* d = as<Database>()) return d->source ? driver_error_details(*d->source) : DatabaseErrorDetails{};
  if (auto* c = as<ConstraintViolation>()) return DatabaseErrorDetails{c->sqlstate, c->constraint, c->table};
  return {};
}

// The pointer is borrowed: the caller must not delete it or rely on it after this error is gone.
// Null means either that the alternative holds no driver error or that its source was null, so
// test it before use.
const redact::DriverError* VantorError::driver_source() const {
  if (auto* d = as<Database>()) return d->source.get();
  if (auto* c = as<ConstraintViolation>()) return c->source.get();
  return nullptr;
}

// The message meant for people. Driver errors go through redacted, and migration, DDL and conflict
// texts through patterns; the other texts are inserted as they are, so whoever builds those errors
// decides what may be shown.
std::string VantorError::to_string() const {
  using core::Overloaded;
  // std::visit needs a handler for each alternative, so a new error type does not compile until it
  // is added here and in debug. The handlers must also share one return type, which is why fixed
  // messages are wrapped in std::string.
  return std::visit(
      Overloaded{
          [](const Database& e) { return "database error: " + redacted(e.source); },
          [](const ConstraintViolation& e) {
            // Only the kind and the redacted source appear, as in "constraint violation (unique):
            // ..."; the constraint and table names are left to debug and database_error_details.
            return fmt::format("constraint violation ({}): {}", constraint_kind_text(e.kind), redacted(e.source));
          },
          [](const Config& e) { return "configuration error: " + e.text; },
          [](const Migration& e) { return "migration failed: " + patterns(e.text); },
          [](const DdlFailed& e) { return "DDL failed: " + patterns(e.message); },
          [](const SchemaPoisoned& e) {
            return fmt::format(
                "schema poisoned: model '{}' has a failed migration; clear poison or restart with corrected schema",
                e.model);
          },
          [](const QueryBuild& e) { return "query build error: " + e.text; },
          [](const InvalidIdentifier& e) { return "invalid SQL identifier: " + e.text; },
          [](const InvalidFilter& e) { return "invalid filter operator: " + e.text; },
          [](const ModelDefinition& e) { return "model definition error: " + e.text; },
          [](const RequiredFieldUnavailable& e) {
            // The field is identified by its position and fingerprint, not by its name. Keep it
            // so, because the error holds no plain name to print here.
            return fmt::format("required field unavailable on {}: request {} ({}), {}", e.model, e.required_index,
                               e.field_fingerprint, reason_name(e.reason));
          },
          [](const NotFound& e) { return "not found: " + e.text; },
          [](const Conflict& e) { return "conflict: " + patterns(e.text); },
          [](const MissingEnvVar& e) { return fmt::format("environment variable {} not set", e.var); },
          [](const TransactionFinished&) { return std::string("transaction already committed or rolled back"); },
          [](const TransactionBeginFailed& e) { return "failed to begin transaction: " + e.text; },
          [](const PoolNotFound& e) { return "pool not found: " + e.key; },
          [](const SharedPoolSerializationBlocked&) {
            return std::string("shared-pool Vantor instances are runtime-only and cannot be serialized");
          },
          [](const PoolConfigError& e) { return "pool configuration error: " + e.message; },
          [](const TenantRequired& e) {
            return fmt::format("tenant required: model {} is multi-tenant but no tenant_id was provided", e.model);
          },
          [](const TenantMismatch& e) {
            // The bound tenant comes first and the requested one second. Both are plain arguments
            // to fmt, so swapping them would still compile and would reverse the meaning.
            return fmt::format(
                "tenant mismatch on model {}: this transaction is bound to tenant {} but the operation requested "
                "tenant {}",
                e.model, e.transaction_tenant, e.requested_tenant);
          },
          [](const RowLockUnsupported& e) {
            return fmt::format(
                "row lock unsupported on model {}: {} is not available on {}; the read was refused rather than "
                "performed without the lock",
                e.model, e.lock, e.dialect);
          },
          [](const RowClassificationRequired& e) {
            return fmt::format(
                "row classification required: model {} is row-classified but no classification was provided",
                e.model);
          },
          [](const RowClassifiedAggregateRefused& e) {
            return fmt::format(
                "aggregate refused: {} over row-classified model {} is refused by default; "
                "aggregate over a model that is not row-classified, or list the visible rows and aggregate them",
                e.operation, e.model);
          },
          [](const RowClassifiedDerivedRefused& e) {
            // The arguments follow the sentence: operation, derived model, source model. The debug
            // form lists the same fields in another order.
            return fmt::format(
                "derived model refused: {} on derived model {} is refused because its source model {} is "
                "row-classified and a derived table carries no classification bound; read the source "
                "model through a bounded Express list, or derive from a model that is not row-classified",
                e.operation, e.derived_model, e.source_model);
          },
          [](const ClassifiedColumnRefused& e) {
            // The column is given by fingerprint only, while the model and the position of the
            // reference are in clear. The remedies are part of the message text and run from the
            // narrowest to the widest.
            return fmt::format(
                "classified column refused: model {} has a column referenced in {} whose classification is above "
                "the caller's clearance (column {}). Remedies, narrowest first: raise the caller's clearance; or, "
                "if the field is genuinely public, declare it with `classification=DataClassification.public()` "
                "(this also fixes what `read()` returns); or drop the reference. Only as a deliberate analytics "
                "exemption, declare that field with `allow_query_reference=True` \u2014 it permits GROUP BY, which "
                "discloses the column's distinct value set and frequency histogram",
                e.model, e.position, e.column_fingerprint);
          },
          [](const UnscopedNodeRefused& e) {
            // The backquoted slots are the node and the input it lacks, with the model between
            // them; this order differs from that of the debug record.
            return fmt::format(
                "unscoped node refused: `{}` applies no tenant predicate and model {} is multi-tenant; supply `{}` "
                "in the WORKFLOW inputs, or declare `allow_unscoped_nodes()` on the model for a deliberate "
                "cross-tenant operation",
                e.node, e.model, e.missing_input);
          },
          [](const DeploymentClassificationLowered& e) {
            // Numbered placeholders are used because the declared level appears twice. For
            // User.email lowered from PII to Public, {2} is PII in both places and {3} is Public.
            // fmt does not allow numbered and automatic placeholders in one format string, so an
            // added argument needs its number too.
            return fmt::format(
                "deployment classification refused: policy entry for {0}.{1} would lower its effective "
                "classification from {2} to {3}. Raising needs no acknowledgment; lowering un-protects data the "
                "model author classified higher (or never classified at all, in which case {2} is the "
                "fail-closed default). If the reduction is intended, declare `.acknowledge_lowering()` on that "
                "policy entry",
                e.model, e.field, classification_name(e.declared), classification_name(e.requested));
          },
          [](const DeploymentClassificationUnknownField& e) {
            // The unmatched field is shown as a fingerprint, so the reader has to compare the
            // policy's field names with the model's declaration to find it.
            return fmt::format(
                "deployment classification refused: policy names field {} on model {}, which has no such field. "
                "A policy entry that matches nothing silently supplies no classification \u2014 check the field "
                "name against the model's declaration",
                e.field_fingerprint, e.model);
          },
          [](const TenantScopedMethodRequired& e) {
            // Names the method that was called first and the one to call instead last, with the
            // model between them.
            return fmt::format(
                "tenant required: `{}` applies no tenant predicate and model {} is multi-tenant; call `{}` with an "
                "explicit tenant_id",
                e.method, e.model, e.replacement);
          },
          [](const TenantScopeUnproven& e) {
            return fmt::format(
                "read scope unproven: source '{}' requires a scoped read but its executed query does not "
                "constrain column '{}'; refusing to return rows",
                e.source_name, e.column);
          },
          [](const ReservoirDenied&) { return std::string("access denied"); },
          [](const ReservoirRebindRejected&) {
            // The two reservoirs are kept out of this message; only the debug form prints the
            // existing and the attempted one.
            return std::string(
                "reservoir rebind rejected: engine already bound to a different reservoir (rebinding widens the "
                "isolation boundary)");
          },
          [](const ValidationFailed& e) { return validation_failures_text(e.failures); },
          [](const ParameterizedProduct& e) {
            // An empty list gets a placeholder, since the sentence would otherwise end after the
            // colon. With region and year missing, it ends "region, year".
            return fmt::format("product '{}' is Parameterized; missing required parameters: {}", e.product,
                               e.missing_params.empty() ? std::string("<no parameters supplied>")
                                                        : join(e.missing_params, ", "));
          },
          [](const NodeRegistration& e) {
            return fmt::format("node registration failed for model '{}': node type '{}' is already registered",
                               e.model, e.node_type);
          },
      },
      v_);
}

// The structural form for logs and tests of equality by text: the alternative's name with its
// fields. Single texts use tuple, named fields use record, and alternatives printed without data
// return the bare name. The same texts are redacted as in to_string.
std::string VantorError::debug() const {
  using core::Overloaded;
  return std::visit(
      Overloaded{
          [](const Database& e) { return tuple("Database", redacted(e.source)); },
          [](const ConstraintViolation& e) {
            // The source is the redacted driver text and is inserted without quoting, unlike the
            // optional constraint and table, which print as Some(...) or None.
            return record("ConstraintViolation", {{"kind", constraint_kind_debug(e.kind)},
                                                  {"sqlstate", sqlstate_debug(e.sqlstate)},
                                                  {"constraint", opt(e.constraint)},
                                                  {"table", opt(e.table)},
                                                  {"source", redacted(e.source)}});
          },
          [](const Config& e) { return tuple("Config", q(e.text)); },
          [](const Migration& e) { return tuple("Migration", q(patterns(e.text))); },
          [](const DdlFailed& e) {
            // Redaction runs before quoting, so the patterns see the message itself and not its
            // debug rendering. An absent statement prints as None.
            return record("DdlFailed", {{"message", q(patterns(e.message))}, {"sql", opt(e.sql)}});
          },
          [](const SchemaPoisoned& e) { return tuple("SchemaPoisoned", q(e.model)); },
          [](const QueryBuild& e) { return tuple("QueryBuild", q(e.text)); },
          [](const InvalidIdentifier& e) { return tuple("InvalidIdentifier", q(e.text)); },
          [](const InvalidFilter& e) { return tuple("InvalidFilter", q(e.text)); },
          [](const ModelDefinition& e) { return tuple("ModelDefinition", q(e.text)); },
          [](const RequiredFieldUnavailable& e) {
            // The index and the reason are bare, as a number and an enumerator name, while the
            // texts are quoted.
            return record("RequiredFieldUnavailable", {{"model", q(e.model)},
                                                       {"required_index", std::to_string(e.required_index)},
                                                       {"field_fingerprint", q(e.field_fingerprint)},
                                                       {"reason", std::string(reason_name(e.reason))}});
          },
          [](const NotFound& e) { return tuple("NotFound", q(e.text)); },
          [](const Conflict& e) { return tuple("Conflict", q(patterns(e.text))); },
          [](const MissingEnvVar& e) { return record("MissingEnvVar", {{"var", q(e.var)}}); },
          [](const TransactionFinished&) { return std::string("TransactionFinished"); },
          [](const TransactionBeginFailed& e) { return tuple("TransactionBeginFailed", q(e.text)); },
          [](const PoolNotFound& e) { return record("PoolNotFound", {{"key", q(e.key)}}); },
          [](const SharedPoolSerializationBlocked&) { return std::string("SharedPoolSerializationBlocked"); },
          [](const PoolConfigError& e) { return record("PoolConfigError", {{"message", q(e.message)}}); },
          [](const TenantRequired& e) { return record("TenantRequired", {{"model", q(e.model)}}); },
          [](const TenantMismatch& e) {
            return record("TenantMismatch", {{"model", q(e.model)},
                                             {"transaction_tenant", q(e.transaction_tenant)},
                                             {"requested_tenant", q(e.requested_tenant)}});
          },
          [](const RowLockUnsupported& e) {
            return record("RowLockUnsupported",
                          {{"model", q(e.model)}, {"lock", q(e.lock)}, {"dialect", q(e.dialect)}});
          },
          [](const RowClassificationRequired& e) {
            return record("RowClassificationRequired", {{"model", q(e.model)}});
          },
          [](const RowClassifiedAggregateRefused& e) {
            return record("RowClassifiedAggregateRefused", {{"model", q(e.model)}, {"operation", q(e.operation)}});
          },
          [](const RowClassifiedDerivedRefused& e) {
            return record("RowClassifiedDerivedRefused", {{"derived_model", q(e.derived_model)},
                                                          {"source_model", q(e.source_model)},
                                                          {"operation", q(e.operation)}});
          },
          [](const ClassifiedColumnRefused& e) {
            return record("ClassifiedColumnRefused", {{"model", q(e.model)},
                                                      {"position", q(e.position)},
                                                      {"column_fingerprint", q(e.column_fingerprint)}});
          },
          [](const UnscopedNodeRefused& e) {
            return record("UnscopedNodeRefused",
                          {{"model", q(e.model)}, {"node", q(e.node)}, {"missing_input", q(e.missing_input)}});
          },
          [](const DeploymentClassificationLowered& e) {
            // Levels are printed as bare enumerator names, so they stand apart from the quoted
            // model and field.
            return record("DeploymentClassificationLowered",
                          {{"model", q(e.model)},
                           {"field", q(e.field)},
                           {"declared", std::string(classification_name(e.declared))},
                           {"requested", std::string(classification_name(e.requested))}});
          },
          [](const DeploymentClassificationUnknownField& e) {
            return record("DeploymentClassificationUnknownField",
                          {{"model", q(e.model)}, {"field_fingerprint", q(e.field_fingerprint)}});
          },
          [](const TenantScopedMethodRequired& e) {
            return record("TenantScopedMethodRequired",
                          {{"model", q(e.model)}, {"method", q(e.method)}, {"replacement", q(e.replacement)}});
          },
          [](const TenantScopeUnproven& e) {
            return record("TenantScopeUnproven", {{"source_name", q(e.source_name)}, {"column", q(e.column)}});
          },
          [](const ReservoirDenied&) { return std::string("ReservoirDenied"); },
          [](const ReservoirRebindRejected& e) {
            return record("ReservoirRebindRejected", {{"existing", q(e.existing)}, {"attempted", q(e.attempted)}});
          },
          [](const ValidationFailed& e) { return tuple("ValidationFailed", validation_debug(e.failures)); },
          [](const ParameterizedProduct& e) {
            // An empty list prints as "[]" here, where to_string shows its placeholder instead.
            return record("ParameterizedProduct",
                          {{"product", q(e.product)}, {"missing_params", list_debug(e.missing_params)}});
          },
          [](const NodeRegistration& e) {
            // The node type is wrapped as a nested AlreadyRegistered(...) value under source,
            // though the error itself holds it as the plain field node_type.
            return record("NodeRegistration",
                          {{"model", q(e.model)}, {"source", "AlreadyRegistered(" + q(e.node_type) + ")"}});
          },
      },
      v_);
}

}  // namespace verided::vantor
