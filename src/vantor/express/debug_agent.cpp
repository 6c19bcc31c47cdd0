#include "vantor/express/debug_agent.hpp"

#include <fmt/format.h>

#include "core/overloaded.hpp"
#include "core/result_try.hpp"
#include "vantor/error_report.hpp"
#include "vantor/express/statements.hpp"
#include "vantor/express/internal/frame.hpp"
#include "vantor/query/read_statements.hpp"
#include "vantor/query/scoped_statements.hpp"
#include "vantor/query/write_statements.hpp"
#include "vantor/query_explanation.hpp"

namespace verided::vantor::express {

namespace {

using query::BuiltStatement;

VantorError unregistered(std::string_view model) {
  return VantorError::Config{fmt::format("model '{}' is not registered with this Vantor instance", model)};
}

Result<ModelPtr, VantorError> registered(const VantorExpress& express, std::string_view model) {
  auto found = express.lookup_model(model);
  if (!found) return std::unexpected(unregistered(model));
  return found;
}

core::Value key_of(const model::ModelDefinition& m, const core::ValueMap& params) {
  const core::Value* key = params.find(m.primary_key_column());
  return key == nullptr ? core::Value() : *key;
}

Result<BuiltStatement, VantorError> insert_statement(const model::ModelDefinition& m, core::ValueMap record,
                                                     const std::optional<std::string>& tenant) {
  m.tenant_binding(record, tenant);
  return query::build_insert_sql(m, record);
}

// The read the read operation sends: live rows of the tenant at or below the clearance.
// A preview carries no caller, so the lowest clearance stands.
Result<BuiltStatement, VantorError> read_statement(const model::ModelDefinition& m, const core::ValueMap& params,
                                                   const std::optional<std::string>& tenant) {
  VERIDED_TRY(base, query::build_read_by_pk_sql(m, key_of(m, params), false));
  VERIDED_TRY(tenanted, with_tenant(m, std::move(*base), frame::statement_tenant(m, tenant)));
  return query::apply_row_classification_filter(m, std::move(*tenanted), 0);
}

// The key names the row; the rest of the parameters is the patch.
Result<BuiltStatement, VantorError> update_statement(const model::ModelDefinition& m, core::ValueMap params,
                                                     const std::optional<std::string>& tenant) {
  const core::Value key = key_of(m, params);
  params.erase(m.primary_key_column());
  return build_update_by_key(m, key, params, frame::statement_tenant(m, tenant));
}

Result<BuiltStatement, VantorError> delete_statement(const model::ModelDefinition& m, const core::ValueMap& params,
                                                     const std::optional<std::string>& tenant) {
  VERIDED_TRY(base, query::build_delete_by_pk_sql(m, key_of(m, params)));
  return with_tenant(m, std::move(base->statement), frame::statement_tenant(m, tenant));
}

std::string display(const core::Value& value) { return value.is_null() ? "NULL" : param_text(value); }

bool is_field(const model::ModelDefinition& m, std::string_view name) { return m.find_field(name) != nullptr; }

void unknown_field_warnings(const model::ModelDefinition& m, const core::ValueMap& data,
                            std::vector<std::string>& warnings) {
  for (const auto& [key, value] : data)
    if (!is_field(m, key)) warnings.push_back(fmt::format("unknown field '{}' not in model '{}'", key, m.name));
}

// The tenant id fills the tenant column, so a required tenant column is not missing then.
void missing_field_warnings(const model::ModelDefinition& m, const core::ValueMap& data,
                            const std::optional<std::string>& tenant, std::vector<std::string>& warnings) {
  const bool tenant_fills = tenant.has_value() && m.multi_tenant;
  for (const auto& f : m.fields) {
    if (f.primary_key || f.auto_managed || !f.required || data.find(f.name) != nullptr) continue;
    if (tenant_fills && f.name == m.tenant_column_name()) continue;
    warnings.push_back(fmt::format("required field '{}' is missing", f.name));
  }
}

// The root cause of each kind of failure, as the debug agent words it. A new kind of failure
// fails to compile until it has one.
using VE = VantorError;

// Storage and schema: the connection, migrations, query building and lookups.
std::string root_cause_of(const VE::Database&) {
  return "Database-level error (connection, query, or constraint failure)";
}
std::string root_cause_of(const VE::ConstraintViolation& e) {
  const std::string code =
      e.sqlstate.state == SqlstateStatus::State::Reported ? e.sqlstate.code : std::string("<not reported>");
  const std::string on = e.constraint ? fmt::format(" on constraint '{}'", *e.constraint) : std::string();
  return fmt::format("Integrity constraint violation ({}, SQLSTATE {}){}", constraint_kind_text(e.kind), code, on);
}
std::string root_cause_of(const VE::Config&) { return "Configuration error (invalid URL, missing settings)"; }
std::string root_cause_of(const VE::Migration&) { return "Schema migration error"; }
std::string root_cause_of(const VE::DdlFailed&) {
  return "Schema-migration DDL failed (auto_migrate fail-fast)";
}
std::string root_cause_of(const VE::SchemaPoisoned&) {
  return "Schema poisoned by prior failed migration; subsequent access refused";
}
std::string root_cause_of(const VE::QueryBuild&) { return "Query construction error (invalid data or missing fields)"; }
std::string root_cause_of(const VE::InvalidIdentifier&) {
  return "Invalid SQL identifier (empty, too long, or contains disallowed characters)";
}
std::string root_cause_of(const VE::InvalidFilter&) { return "Invalid filter expression"; }
std::string root_cause_of(const VE::ModelDefinition&) { return "Model definition error (invalid schema)"; }
std::string root_cause_of(const VE::NotFound&) { return "Record not found in database"; }
std::string root_cause_of(const VE::Conflict&) { return "Data conflict (unique constraint violation)"; }
std::string root_cause_of(const VE::MissingEnvVar& e) { return fmt::format("Missing environment variable: {}", e.var); }

// Transactions and pools.
std::string root_cause_of(const VE::TransactionFinished&) { return "Transaction already committed or rolled back"; }
std::string root_cause_of(const VE::TransactionBeginFailed&) { return "Failed to begin database transaction"; }
std::string root_cause_of(const VE::PoolNotFound& e) {
  return fmt::format("Shared pool not found in registry: {}", e.key);
}
std::string root_cause_of(const VE::SharedPoolSerializationBlocked&) {
  return "Cannot serialize a shared-pool Vantor instance";
}
std::string root_cause_of(const VE::PoolConfigError&) { return "Pool configuration is invalid"; }

// Tenant isolation and row locks.
std::string root_cause_of(const VE::TenantRequired& e) {
  return fmt::format("Model '{}' requires tenant isolation but no tenant_id was provided", e.model);
}
std::string root_cause_of(const VE::TenantMismatch& e) {
  return fmt::format("Operation requested tenant '{}' inside a transaction bound to tenant '{}'", e.requested_tenant,
                     e.transaction_tenant);
}
std::string root_cause_of(const VE::RowLockUnsupported& e) {
  return fmt::format(
      "Transactional read on model '{}' requested {}, which {} cannot take; the read was refused rather "
      "than performed without the lock",
      e.model, e.lock, e.dialect);
}
std::string root_cause_of(const VE::UnscopedNodeRefused& e) {
  return fmt::format(
      "Model '{}' requires tenant isolation and node '{}' applies no tenant predicate; destructive "
      "operation refused (fail-closed) — supply '{}' in the workflow inputs, or declare "
      "'allow_unscoped_nodes()' on the model for a deliberate cross-tenant operation",
      e.model, e.node, e.missing_input);
}
std::string root_cause_of(const VE::TenantScopedMethodRequired& e) {
  return fmt::format(
      "Model '{}' requires tenant isolation and '{}' applies no tenant predicate; write refused "
      "(fail-closed) — call '{}' with an explicit tenant_id",
      e.model, e.method, e.replacement);
}
std::string root_cause_of(const VE::TenantScopeUnproven& e) {
  return fmt::format(
      "Source '{}' requires a scoped read but its query does not constrain column '{}' (the tenant column, "
      "or the row-classification column); read refused (fail-closed)",
      e.source_name, e.column);
}

// Row and column classification.
std::string root_cause_of(const VE::RowClassificationRequired& e) {
  return fmt::format("Model '{}' is row-classified but no classification was provided", e.model);
}
std::string root_cause_of(const VE::RowClassifiedAggregateRefused& e) {
  return fmt::format(
      "'{}' over row-classified model '{}' is refused by default; list the rows the caller may see "
      "instead",
      e.operation, e.model);
}
std::string root_cause_of(const VE::RowClassifiedDerivedRefused& e) {
  return fmt::format(
      "'{}' on derived model '{}' is refused because its source model '{}' is row-classified and a derived "
      "table carries no classification bound; read the source through a bounded Express list",
      e.operation, e.derived_model, e.source_model);
}
std::string root_cause_of(const VE::ClassifiedColumnRefused& e) {
  return fmt::format(
      "Model '{}' was queried with a column in {} whose classification is above the caller's clearance; "
      "query refused (fail-closed) — raise the caller's clearance, drop the reference, or declare "
      "'allow_query_reference()' on that field (column {})",
      e.model, e.position, e.column_fingerprint);
}
std::string root_cause_of(const VE::DeploymentClassificationLowered& e) {
  return fmt::format(
      "Deployment classification policy would lower '{0}.{1}' from {2} to {3}; model registration refused "
      "(fail-closed) — raising a field needs no acknowledgment, but lowering un-protects data the model "
      "author classified higher (or never classified, in which case {2} is the fail-closed default). "
      "If the reduction is intended, declare '.acknowledge_lowering()' on that policy entry",
      e.model, e.field, classification_name(e.declared), classification_name(e.requested));
}
std::string root_cause_of(const VE::DeploymentClassificationUnknownField& e) {
  return fmt::format(
      "Deployment classification policy names a field on model '{}' that the model does not declare; "
      "registration refused (fail-closed) — an entry matching nothing supplies no classification while "
      "looking like it does, so check the name against the model's declaration (field {})",
      e.model, e.field_fingerprint);
}

// Reservoir isolation.
std::string root_cause_of(const VE::ReservoirDenied&) {
  return "Mode-B reservoir isolation denied (caller's trust boundary does not resolve to this reservoir; "
         "read/write refused, fail-closed)";
}
std::string root_cause_of(const VE::ReservoirRebindRejected&) {
  return "Mode-B reservoir rebind rejected (engine already bound to a different reservoir; rebinding would "
         "widen the isolation boundary)";
}

// Validation, parameterized products and node registration.
std::string root_cause_of(const VE::ValidationFailed& e) {
  const std::size_t n = e.failures.size();
  return fmt::format("Field validation failed ({} error{})", n, n == 1 ? "" : "s");
}
std::string root_cause_of(const VE::ParameterizedProduct& e) {
  if (e.missing_params.empty())
    return fmt::format(
        "Parameterized product '{}' was called without any parameters; the product mode requires "
        "parameters even if no required names were declared",
        e.product);
  return fmt::format("Parameterized product '{}' is missing required parameter{}: {}", e.product,
                     e.missing_params.size() == 1 ? "" : "s", fmt::join(e.missing_params, ", "));
}
std::string root_cause_of(const VE::NodeRegistration& e) {
  return fmt::format(
      "Node registration for model '{}' was refused because one of its 11 generated node type names is "
      "already registered. Node types are immutable after registration, so the earlier "
      "factory still serves that type. Register the model into a fresh registry, or resolve the duplicate "
      "model name.",
      e.model);
}

}  // namespace

Result<OperationStatement, VantorError> build_operation_statement(const VantorExpress& express,
                                                                  std::string_view model, std::string_view operation,
                                                                  const core::ValueMap& params,
                                                                  const std::optional<std::string>& tenant) {
  VERIDED_TRY(found, registered(express, model));
  const model::ModelDefinition& m = **found;
  if (m.multi_tenant && !frame::usable_tenant(tenant)) return std::unexpected(VantorError::TenantRequired{m.name});

  Result<BuiltStatement, VantorError> built = std::unexpected(VantorError::Config{""});
  if (operation == "insert" || operation == "create")
    built = insert_statement(m, params, tenant);
  else if (operation == "select" || operation == "read")
    built = read_statement(m, params, tenant);
  else if (operation == "update")
    built = update_statement(m, params, tenant);
  else if (operation == "delete")
    built = delete_statement(m, params, tenant);
  else
    return std::unexpected(VantorError::Config{fmt::format(
        "unknown operation '{}': valid operations are 'insert', 'select', 'update', 'delete'", operation)});
  if (!built) return std::unexpected(built.error());

  OperationStatement out{std::move(built->sql), {}};
  out.params.reserve(built->values.size());
  for (const auto& v : built->values) out.params.push_back(display(v));
  return out;
}

namespace debug_agent {

std::string root_cause(const VantorError& error) {
  using core::Overloaded;
  return std::visit(Overloaded{[&](const VantorError::RequiredFieldUnavailable&) { return error.to_string(); },
                               [](const auto& e) { return root_cause_of(e); }},
                    error.variant());
}

Diagnosis diagnose(const VantorExpress& express, const VantorError& error) {
  ErrorContext context;
  context.connection = express.engine() ? std::optional<std::string>(express.engine()->config().database_url)
                                        : std::nullopt;
  EnhancedError enhanced = error_enhancer::enhance(error, context);
  return Diagnosis{root_cause(error), std::move(enhanced.context),
                   enhanced.suggestion.value_or("Review the error message and check your Vantor configuration.")};
}

Result<DryRunResult, VantorError> dry_run(const VantorExpress& express, std::string_view model,
                                          std::string_view operation, const core::ValueMap& data,
                                          const std::optional<std::string>& tenant) {
  VERIDED_TRY(found, registered(express, model));
  const model::ModelDefinition& m = **found;
  DryRunResult out;
  unknown_field_warnings(m, data, out.warnings);
  if (operation == "insert" || operation == "create") missing_field_warnings(m, data, tenant, out.warnings);
  auto built = build_operation_statement(express, model, operation, data, tenant);
  if (!built) {
    out.warnings.push_back(fmt::format("query build failed: {}", built.error().to_string()));
    return out;
  }
  out.sql = std::move(built->sql);
  out.params = std::move(built->params);
  out.valid = out.warnings.empty();
  return out;
}

}  // namespace debug_agent

}  // namespace verided::vantor::express
