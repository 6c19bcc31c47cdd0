// The model operations of VantorTransaction and the names of their outcomes.
#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "core/utf8.hpp"
#include "vantor/classification/clearance.hpp"
#include "vantor/connection/transaction.hpp"
#include "vantor/event_payload.hpp"
#include "vantor/query/read_statements.hpp"
#include "vantor/query/scoped_statements.hpp"
#include "vantor/query/write_statements.hpp"
#include "vantor/tenancy/tenant_scope.hpp"

namespace verided::vantor::connection {

// With no default in the switch, a compiler can warn when a Kind is added without a name here; the
// return after it serves only a value outside the enum.
std::string_view WriteOutcome::name() const {
  switch (kind) {
    case Kind::Applied: return "applied";
    case Kind::Unchanged: return "unchanged";
    case Kind::NoMatch: return "no_match";
  }
  return "";
}

std::string_view CasOutcome::name() const {
  switch (kind) {
    case Kind::AppliedPendingCommit: return "applied_pending_commit";
    case Kind::RevisionConflict: return "revision_conflict";
    case Kind::NoVisibleRow: return "no_visible_row";
  }
  return "";
}

namespace {

using core::Value;
using model::ModelDefinition;
using query::BuiltStatement;

// The leading space keeps the clause apart from the statement text it follows.
constexpr std::string_view kForUpdate = " FOR UPDATE";

VantorError build_error(std::string text) { return VantorError::QueryBuild{std::move(text)}; }

// read_one, update, delete and compare-and-set address one row: an Array or Object in the
// key position would be read as a filter and widen the statement.
Result<void, VantorError> check_scalar_id(std::string_view operation, const ModelDefinition& m, const Value& id) {
  // Every other kind of value passes, a null included. The callers run this check before they
  // build a statement, so a refused id sends nothing.
  if (!id.is_array() && !id.is_object()) return {};
  return std::unexpected(build_error(fmt::format(
      "{} on model '{}' addresses a single row by primary key, but the id is a {} rather than a scalar; an object in "
      "that position is read as a filter OPERATOR and would widen the statement to every row in scope",
      operation, m.name, id.is_array() ? "array" : "object")));
}

// The row-lock suffix of a read, refused on SQLite rather than read without the lock.
Result<std::string_view, VantorError> lock_suffix(const ModelDefinition& m, Dialect dialect, bool for_update) {
  // A read that asks for no lock passes on every dialect, with nothing to append; the dialect
  // matters only for a locking read.
  if (!for_update) return std::string_view();
  if (dialect == Dialect::Sqlite) return std::unexpected(VantorError::RowLockUnsupported{m.name, "FOR UPDATE", "SQLite"});
  return kForUpdate;
}

// Walks the fields, so callers ask once per statement and not per row. A single field with an
// effective classification above 0 is enough to send the rows through the mask.
bool needs_masking(const ModelDefinition& m) {
  for (const auto& f : m.fields)
    if (model::effective_classification(f) > 0) return true;
  return false;
}

Record decoded(Record row, const ModelDefinition& m, bool mask, std::uint8_t clearance) {
  Record record = query::row_to_record(std::move(row), m);
  return mask ? classification::mask_record_for_clearance(m, std::move(record), clearance) : record;
}

// The key read of a model for the tenant, bounded by the clearance.
Result<BuiltStatement, VantorError> scoped_key_read(const ModelDefinition& m, const Value& id,
                                                    const std::optional<std::string>& tenant,
                                                    std::uint8_t clearance) {
  // The conditions are added in layers: key, tenant, clearance. Each step takes the text and its
  // values together and returns both, so that the bound values keep matching the placeholders. A
  // row hidden by the tenant or the clearance is simply not returned, and the caller cannot tell
  // it from a missing one.
  VERIDED_TRY(read, query::build_read_by_pk_sql(m, id, false));
  VERIDED_TRY(scoped, query::append_tenant_conjunct(m, query::WhereClause{std::move(read->sql), std::move(read->values)},
                                                    tenant));
  return query::apply_row_classification_filter(m, BuiltStatement{std::move(scoped->text), std::move(scoped->values), {}},
                                                clearance);
}

// The conditions of a list or count merged with the tenant scope, as conditions.
Result<std::vector<query::FilterCondition>, VantorError> tenant_merged(
    const ModelDefinition& m, const std::vector<query::FilterCondition>& conditions,
    const std::optional<std::string>& tenant) {
  // The merge yields one filter document, parsed back here because ListQuery takes separate
  // conditions; count_on hands the document on as it is. No document means that neither the caller
  // nor the tenant restricts the rows, hence the empty list.
  VERIDED_TRY(document, query::merge_tenant_filter(m, conditions, tenant));
  if (!*document) return std::vector<query::FilterCondition>();
  return query::parse_filter(**document, m);
}

// The identity record of a single-row write: the key and, multi-tenant, the tenant; and
// the tenant column the SET list must not re-assign.
struct Identity {
  Record record;
  std::optional<std::string> guard;
};

Result<Identity, VantorError> identity_of(const ModelDefinition& m, const Value& id,
                                          const std::optional<std::string>& tenant) {
  // For key 5 and tenant "t1" on a multi-tenant model the record holds both values, and the UPDATE
  // has to match both; on other models it holds the key alone.
  auto [record, column] = query::inject_tenant_into_record(m, m.primary_key_column(), id, tenant);
  VERIDED_TRY(guard, query::check_update_predicate_strip(m, column));
  return Identity{std::move(record), std::move(*guard)};
}

// The UPDATE of a single-row write, reaching only rows at or below the clearance.
Result<BuiltStatement, VantorError> bounded_update(const ModelDefinition& m, const Identity& identity,
                                                   const Record& patch, std::uint8_t clearance) {
  // The identity goes into the key position as an object, the very form check_scalar_id refuses
  // from callers. It is read as a filter, which is how the tenant and the revision of a
  // compare-and-set join the key in the condition. The caller's id must therefore have passed
  // check_scalar_id before identity_of wraps it.
  VERIDED_TRY(update, query::build_update_sql(m, Value(identity.record), Value(patch), identity.guard));
  return query::apply_row_classification_filter(m, std::move(*update), clearance);
}

// The revision column's checks of a compare-and-set, in order.
Result<void, VantorError> check_revision_column(const ModelDefinition& m, const std::string& column,
                                                const Record& patch, std::int64_t expected) {
  const model::FieldDef* f = m.find_field(column);
  if (!f) return std::unexpected(build_error("unknown compare-and-set revision column"));
  // The column must hold an integer that can be compared and raised by one, so a nullable or
  // optional field is refused: a NULL equals no expected revision. Key, tenant and classification
  // columns are ruled out because raising them would change which row this is or who may reach it,
  // and auto-managed and soft-delete columns have a meaning of their own.
  const bool usable = f->field_type.kind() == model::FieldType::Kind::Integer && !f->nullable && f->required &&
                      !f->primary_key && !f->auto_managed && !f->soft_delete &&
                      !(m.multi_tenant && column == m.tenant_column_name()) &&
                      !(m.row_classified && column == m.classification_column_name());
  if (!usable) return std::unexpected(build_error("compare-and-set requires a writable, required integer revision column"));
  // The compare-and-set writes this column itself, so a value for it in the patch would be
  // overwritten; it is refused instead of being dropped silently.
  if (patch.contains(column) || expected < 0)
    return std::unexpected(build_error("compare-and-set revision must be nonnegative and absent from the patch"));
  // The new revision is expected + 1. At 9223372036854775807 that sum would overflow a signed
  // 64-bit integer, which is undefined behaviour, so the largest usable expected value is one
  // less.
  if (expected == std::numeric_limits<std::int64_t>::max())
    return std::unexpected(build_error("compare-and-set revision overflow"));
  return {};
}

}  // namespace

// What an operation works from once its checks have passed: its own bound copy of the model and
// the resolved tenant. A coroutine keeps it in its frame, so the reference `m` taken from it stays
// valid across each co_await, whatever the caller does with its model.
struct VantorTransaction::Prepared {
  ModelDefinition model;
  std::optional<std::string> tenant;
};

Result<VantorTransaction::Tenant, VantorError> VantorTransaction::operation_tenant(const ModelDefinition& model,
                                                                                  const Tenant& requested) const {
  // Resolving comes first, so a requested tenant that resolve_tenant refuses gives that error and
  // not TenantRequired. On a multi-tenant model a tenant made only of white space counts as none:
  // "  " trims to nothing and is refused. Other models pass with or without a tenant.
  VERIDED_TRY(tenant, resolve_tenant(model, requested));
  if (model.multi_tenant && (!*tenant || core::utf8::trim_white_space(**tenant).empty()))
    return std::unexpected(VantorError::TenantRequired{model.name});
  return tenant;
}

Result<void, VantorError> VantorTransaction::bind_model(ModelDefinition& model) const {
  // Changes the model in place, and before validate(), so that the validation sees the
  // classifications that will be in force. Callers pass a copy they own.
  classification::resolve_field_classifications(model, context_);
  return model.validate();
}

Result<VantorTransaction::Prepared, VantorError> VantorTransaction::prepare(ModelDefinition model,
                                                                            const Tenant& requested) const {
  // The model is bound before the tenant is resolved, so an invalid model is reported first,
  // whatever tenant was requested.
  if (auto bound = bind_model(model); !bound) return std::unexpected(bound.error());
  VERIDED_TRY(tenant, operation_tenant(model, requested));
  return Prepared{std::move(model), std::move(*tenant)};
}

// ---- bound models ----

namespace {

// At most this many models are kept bound per transaction; a transaction writing more
// models than that binds the older ones again.
constexpr std::size_t kBoundModelsKept = 8;

// Whether binding the model can warn that classification enforcement is off for it (the
// warning is due on every binding, so such a model is bound afresh each time): only the
// policy can lower a field, and a bound model with a field above Public keeps enforcement.
bool binding_may_warn(const ModelDefinition& bound, const classification::ClassificationBinding& context) {
  if (bound.has_classified_fields()) return false;
  // The policy is ordered by model name, then field, so the search lands on the model's first
  // entry if it has one. With a single entry for "orders", a search for "invoices" also lands
  // there; comparing the name tells the two cases apart.
  auto entry = context.policy.lower_bound({bound.name, std::string()});
  return entry != context.policy.end() && entry->first.first == bound.name;
}

// Whether model equality tells the model apart from every other: a float default compares
// equal across 0.0 and -0.0, and an array or object default may hold floats.
bool equality_exact(const ModelDefinition& m) {
  return std::none_of(m.fields.begin(), m.fields.end(), [](const model::FieldDef& f) {
    return f.default_value && (f.default_value->is_float() || f.default_value->is_array() || f.default_value->is_object());
  });
}

}  // namespace

// Tries the model used last before the others, so a run of creates on one model costs one
// comparison. The bounds check covers the empty list. The pointer refers into bound_models_ and
// holds only until remember_bound next changes that vector.
VantorTransaction::BoundModel* VantorTransaction::known_bound(const ModelDefinition& given) {
  if (last_bound_ < bound_models_.size() && bound_models_[last_bound_].given.matches(given))
    return &bound_models_[last_bound_];
  for (std::size_t i = 0; i < bound_models_.size(); ++i) {
    if (i == last_bound_ || !bound_models_[i].given.matches(given)) continue;
    last_bound_ = i;
    return &bound_models_[i];
  }
  return nullptr;
}

// A model that fails either test is bound anew for each create. If an inexact model were kept, a
// later one differing only in the sign of a zero default would match it and be written with the
// wrong default.
bool VantorTransaction::keeps_bound(const ModelDefinition& given, const ModelDefinition& bound) const {
  return equality_exact(given) && !binding_may_warn(bound, context_);
}

VantorTransaction::BoundModel& VantorTransaction::remember_bound(const ModelDefinition& given, ModelDefinition bound) {
  // The entry bound longest ago goes, however recently it was used: with eight kept, a ninth
  // pushes out the first and lands at index 7. Erasing and appending both invalidate pointers and
  // references from earlier calls.
  if (bound_models_.size() == kBoundModelsKept) bound_models_.erase(bound_models_.begin());
  // The snapshot is of the model as given, not as bound, because later calls are matched by what
  // the caller passes in.
  bound_models_.push_back(BoundModel{model::ModelSnapshot(given), std::move(bound), std::nullopt});
  last_bound_ = bound_models_.size() - 1;
  return bound_models_.back();
}

// ---- create, upsert ----

Result<void, VantorError> VantorTransaction::admit_create(const ModelDefinition& m, Record& data,
                                                         const Tenant& requested) const {
  // A model without tenants in a transaction bound to none: no tenant to resolve or write.
  if (!m.multi_tenant && binding_.kind == TenantBinding::Kind::Unbound) {
    // The shortcut returns before the check further down, so it has to refuse row-classified
    // models itself.
    if (m.row_classified) return std::unexpected(VantorError::RowClassificationRequired{m.name});
    return {};
  }
  VERIDED_TRY(tenant, operation_tenant(m, requested));
  if (m.row_classified) return std::unexpected(VantorError::RowClassificationRequired{m.name});
  // This takes the record by reference and may add the tenant to it, so the record's shape is
  // settled only after this call; a plan must be matched or built afterwards.
  m.tenant_binding(data, *tenant);
  return {};
}

Result<VantorTransaction::HeldStatement, VantorError> VantorTransaction::known_insert(BoundModel& known, Record& data,
                                                                                    const Tenant& requested) {
  const ModelDefinition& m = known.bound;
  // Admission runs for every record, also when the plan is already known: the tenant can differ
  // from call to call, and it has to be in the record before fits() looks at the shape.
  if (auto admitted = admit_create(m, data, requested); !admitted) return std::unexpected(std::move(admitted.error()));
  if (known.insert && known.insert->plan.fits(data)) {
    // The fast path: a spare statement gets the stored text and this record's values, and no SQL
    // is built or translated.
    HeldStatement statement = spare();
    if (auto bound = known.insert->bind_into(*statement, m, data); !bound)
      return std::unexpected(std::move(bound.error()));
    return statement;
  }
  // First record of this model, or one of another shape. The new plan replaces the stored one, so
  // creates that alternate between two shapes plan each time, while a run of one shape plans once.
  VERIDED_TRY(planned, query::InsertPlan::build(m, data));
  BuiltStatement& built = planned->statement;
  VERIDED_TRY(statement, hinted_write(std::move(built.sql), built.values, built.hints));
  // Stored only after hinted_write has succeeded, and with the text that came out of it, so the
  // fast path can send that text unchanged and a failure leaves the earlier plan in place.
  known.insert = InsertText{std::move(planned->plan), statement->sql()};
  return held(std::move(*statement));
}

Result<VantorTransaction::HeldStatement, VantorError> VantorTransaction::insert_of(const ModelDefinition& given,
                                                                                 Record& data,
                                                                                 const Tenant& requested) {
  if (BoundModel* known = known_bound(given)) return known_insert(*known, data, requested);
  // Bound on a copy: `given` must stay as the caller passed it, since it is what remember_bound
  // takes its snapshot from.
  ModelDefinition bound = given;
  if (auto valid = bind_model(bound); !valid) return std::unexpected(valid.error());
  if (keeps_bound(given, bound)) return known_insert(remember_bound(given, std::move(bound)), data, requested);
  // The model may not be kept, so the statement is built for this record alone, with the same
  // admission and hints but no stored plan.
  if (auto admitted = admit_create(bound, data, requested); !admitted)
    return std::unexpected(std::move(admitted.error()));
  VERIDED_TRY(insert, query::build_insert_sql(bound, data));
  VERIDED_TRY(statement, hinted_write(std::move(insert->sql), insert->values, insert->hints));
  return held(std::move(*statement));
}

// A plain function rather than a coroutine: the work before the statement is done in the
// call, and the statement's own task is the one returned.
async::Task<Result<std::uint64_t, VantorError>> VantorTransaction::create(const ModelDefinition& model, Record data,
                                                                         Tenant tenant) {
  auto insert = insert_of(model, data, tenant);
  // A failure before sending comes back as an already completed task, so callers await both
  // outcomes alike. The model can be taken by reference because it is used only during the call;
  // the coroutines below take theirs by value, as they go on using it after they suspend.
  if (!insert) return async::ready<Result<std::uint64_t, VantorError>>(unexpected(std::move(insert.error())));
  return send_write(std::move(*insert));
}

async::Task<Result<void, VantorError>> VantorTransaction::upsert(ModelDefinition model, Record data, Tenant tenant) {
  VERIDED_CO_TRY(prepared, prepare(std::move(model), tenant));
  const ModelDefinition& m = prepared->model;
  if (m.row_classified) co_return unexpected(VantorError::RowClassificationRequired{m.name});
  // The tenant is bound into the data before the upsert is built from it. The guard derived here
  // goes into the statement and keeps a key conflict from overwriting a row of another tenant.
  VERIDED_CO_TRY(guard, query::check_upsert_guard_merge(m, m.tenant_binding(data, prepared->tenant)));
  VERIDED_CO_TRY(upsert, query::build_upsert_sql(m, data, *guard));
  std::optional<Value> key;
  // A missing key is no error yet, as the write may still report rows; it matters only when
  // nothing was written and the row has to be looked up.
  if (const Value* k = data.find(m.primary_key_column())) key = *k;
  auto step = write_step(std::move(upsert->sql), std::move(upsert->values), std::move(upsert->hints));
  VERIDED_CO_TRY(rows, co_await std::move(step));
  // Rows were written, or the model has no tenants: then no guard can have held the write back,
  // and zero rows is not a refusal.
  if (*rows > 0 || !m.multi_tenant) co_return Result<void, VantorError>{};
  // Nothing written on a multi-tenant model: either the row is this tenant's and already
  // held these values, or the guard left another tenant's row alone.
  if (!key)
    co_return unexpected(build_error(fmt::format(
        "upsert on model '{}' affected no rows and carries no primary key to verify against; cannot establish "
        "whether the write was refused",
        m.name)));
  // The lookup uses the caller's own tenant. Found means the row was there with these values
  // already; not found covers a row of another tenant, which ends as NotFound below instead of
  // passing for a success.
  auto check = presence_check(m, *key, prepared->tenant, 0);
  VERIDED_CO_TRY(present, co_await std::move(check));
  if (*present) co_return Result<void, VantorError>{};
  co_return unexpected(VantorError::NotFound{
      fmt::format("failed to read back upserted record with pk={}",
                  event_payload::format_record_id_for_event(m, &*key))});
}

// ---- reads ----

async::Task<Result<std::optional<Record>, VantorError>> VantorTransaction::read(ModelDefinition model, Value id,
                                                                               Tenant tenant) {
  // The clearance is read in the call itself and handed on as an argument, so the whole operation
  // keeps the caller's level even if the current level changes before the task gets to run. The
  // other public operations with an `_on` form do the same.
  return read_on(std::move(model), std::move(id), std::move(tenant), classification::current_clearance_level());
}

async::Task<Result<std::optional<Record>, VantorError>> VantorTransaction::read_on(ModelDefinition model, Value id,
                                                                                  Tenant tenant,
                                                                                  std::uint8_t clearance) {
  VERIDED_CO_TRY(prepared, prepare(std::move(model), tenant));
  const ModelDefinition& m = prepared->model;
  VERIDED_CO_TRY(read, scoped_key_read(m, id, prepared->tenant, clearance));
  // The proof is made on the finished text, with the tenant and clearance conditions in it; if it
  // fails, the read ends before anything is sent.
  if (auto proven = tenant_scope::scope_for_model(m, clearance, read->sql); !proven)
    co_return unexpected(std::move(proven.error()));
  auto step = optional_row_step(std::move(read->sql), std::move(read->values));
  VERIDED_CO_TRY(row, co_await std::move(step));
  if (!*row) co_return std::optional<Record>();
  co_return std::optional<Record>(query::row_to_record(std::move(**row), m));
}

async::Task<Result<std::optional<Record>, VantorError>> VantorTransaction::read_one(ModelDefinition model, Value id,
                                                                                   Tenant tenant, bool for_update) {
  return read_one_on(std::move(model), std::move(id), std::move(tenant), for_update,
                     classification::current_clearance_level());
}

async::Task<Result<std::optional<Record>, VantorError>> VantorTransaction::read_one_on(ModelDefinition model, Value id,
                                                                                      Tenant tenant, bool for_update,
                                                                                      std::uint8_t clearance) {
  VERIDED_CO_TRY(prepared, prepare(std::move(model), tenant));
  const ModelDefinition& m = prepared->model;
  if (auto scalar = check_scalar_id("read_one", m, id); !scalar) co_return unexpected(std::move(scalar.error()));
  // Settled before the read is built, so a lock the dialect cannot give fails the call instead of
  // returning an unlocked row.
  VERIDED_CO_TRY(suffix, lock_suffix(m, dialect(), for_update));
  VERIDED_CO_TRY(read, scoped_key_read(m, id, prepared->tenant, clearance));
  VERIDED_CO_TRY(text,
              tenant_scope::prepare_scoped_statement(dialect(), m, prepared->tenant, clearance, read->sql, *suffix));
  auto step = row_step(std::move(*text), std::move(read->values));
  VERIDED_CO_TRY(rows, co_await std::move(step));
  if (rows->empty()) co_return std::optional<Record>();
  co_return std::optional<Record>(decoded(std::move(rows->front()), m, needs_masking(m), clearance));
}

async::Task<Result<Records, VantorError>> VantorTransaction::list(ModelDefinition model, ListOptions options,
                                                                 Tenant tenant) {
  return list_on(std::move(model), std::move(options), std::move(tenant), classification::current_clearance_level());
}

async::Task<Result<Records, VantorError>> VantorTransaction::list_on(ModelDefinition model, ListOptions options,
                                                                    Tenant tenant, std::uint8_t clearance) {
  VERIDED_CO_TRY(prepared, prepare(std::move(model), tenant));
  const ModelDefinition& m = prepared->model;
  VERIDED_CO_TRY(suffix, lock_suffix(m, dialect(), options.for_update));
  // The tenant condition joins the caller's own conditions here, before paging, so limit and
  // offset count only rows of this tenant. The clearance filter is likewise put into the SQL and
  // not applied to the fetched rows, which would leave pages short.
  VERIDED_CO_TRY(conditions, tenant_merged(m, options.conditions, prepared->tenant));
  query::ListQuery list;
  list.conditions = std::move(*conditions);
  list.order_by = std::move(options.order_by);
  list.descending = options.descending;
  // Without a limit the largest 64-bit value is used, so the query still has a limit but no real
  // table reaches it.
  list.limit = options.limit.value_or(std::numeric_limits<std::int64_t>::max());
  list.offset = options.offset;
  list.include_deleted = options.include_deleted;
  VERIDED_CO_TRY(select, query::build_list_sql(m, list));
  VERIDED_CO_TRY(bounded, query::apply_row_classification_filter(m, std::move(*select), clearance));
  VERIDED_CO_TRY(text,
              tenant_scope::prepare_scoped_statement(dialect(), m, prepared->tenant, clearance, bounded->sql, *suffix));
  auto step = row_step(std::move(*text), std::move(bounded->values));
  VERIDED_CO_TRY(rows, co_await std::move(step));
  const bool mask = needs_masking(m);
  Records out;
  out.reserve(rows->size());
  for (auto& row : *rows) out.push_back(decoded(std::move(row), m, mask, clearance));
  co_return out;
}

async::Task<Result<std::int64_t, VantorError>> VantorTransaction::count(ModelDefinition model,
                                                                       std::vector<query::FilterCondition> conditions,
                                                                       bool include_deleted, Tenant tenant) {
  return count_on(std::move(model), std::move(conditions), include_deleted, std::move(tenant),
                  classification::current_clearance_level());
}

async::Task<Result<std::int64_t, VantorError>> VantorTransaction::count_on(
    ModelDefinition model, std::vector<query::FilterCondition> conditions, bool include_deleted, Tenant tenant,
    std::uint8_t clearance) {
  VERIDED_CO_TRY(prepared, prepare(std::move(model), tenant));
  const ModelDefinition& m = prepared->model;
  VERIDED_CO_TRY(document, query::merge_tenant_filter(m, conditions, prepared->tenant));
  VERIDED_CO_TRY(counted, query::build_count_sql(m, *document, include_deleted));
  VERIDED_CO_TRY(bounded, query::apply_row_classification_filter(m, std::move(*counted), clearance));
  VERIDED_CO_TRY(text,
              tenant_scope::prepare_scoped_statement(dialect(), m, prepared->tenant, clearance, bounded->sql, ""));
  auto step = row_step(std::move(*text), std::move(bounded->values));
  VERIDED_CO_TRY(rows, co_await std::move(step));
  const Value* n = rows->empty() ? nullptr : rows->front().find("count");
  // No row, no "count" column or a value that is not an integer is an error, never a zero: a
  // caller could not tell a made-up 0 from an empty table.
  if (!n || !n->is_integer())
    co_return unexpected(build_error(fmt::format("count on model '{}' did not return an integer", m.name)));
  co_return n->as_integer();
}

// ---- update, delete, compare-and-set ----

async::Task<Result<WriteOutcome, VantorError>> VantorTransaction::interpret_write(std::uint64_t rows,
                                                                                 ModelDefinition model, Value id,
                                                                                 Tenant tenant,
                                                                                 std::uint8_t clearance) {
  // Any written row settles the outcome. Zero is ambiguous, so the row is looked up under the same
  // tenant and clearance as the write: still visible means unchanged, otherwise no match. The
  // second query is thus paid only when nothing was written.
  if (rows > 0) co_return WriteOutcome::applied(rows);
  auto check = presence_check(std::move(model), std::move(id), std::move(tenant), clearance);
  VERIDED_CO_TRY(present, co_await std::move(check));
  co_return *present ? WriteOutcome::unchanged() : WriteOutcome::no_match();
}

async::Task<Result<WriteOutcome, VantorError>> VantorTransaction::update(ModelDefinition model, Value id, Record patch,
                                                                        Tenant tenant) {
  return update_on(std::move(model), std::move(id), std::move(patch), std::move(tenant),
                   classification::current_clearance_level());
}

async::Task<Result<WriteOutcome, VantorError>> VantorTransaction::update_on(ModelDefinition model, Value id,
                                                                           Record patch, Tenant tenant,
                                                                           std::uint8_t clearance) {
  VERIDED_CO_TRY(prepared, prepare(std::move(model), tenant));
  const ModelDefinition& m = prepared->model;
  // This has to come before identity_of, which puts the id into an object where an array or object
  // would act as a filter.
  if (auto scalar = check_scalar_id("update", m, id); !scalar) co_return unexpected(std::move(scalar.error()));
  VERIDED_CO_TRY(identity, identity_of(m, id, prepared->tenant));
  VERIDED_CO_TRY(update, bounded_update(m, *identity, patch, clearance));
  auto step = write_step(std::move(update->sql), std::move(update->values), std::move(update->hints));
  VERIDED_CO_TRY(rows, co_await std::move(step));
  // Moves the model out of `prepared`, so `m` must not be read from here on.
  auto outcome = interpret_write(*rows, std::move(prepared->model), std::move(id), std::move(prepared->tenant), clearance);
  co_return co_await std::move(outcome);
}

async::Task<Result<WriteOutcome, VantorError>> VantorTransaction::remove(ModelDefinition model, Value id,
                                                                        Tenant tenant) {
  return remove_on(std::move(model), std::move(id), std::move(tenant), classification::current_clearance_level());
}

async::Task<Result<WriteOutcome, VantorError>> VantorTransaction::remove_on(ModelDefinition model, Value id,
                                                                           Tenant tenant, std::uint8_t clearance) {
  VERIDED_CO_TRY(prepared, prepare(std::move(model), tenant));
  const ModelDefinition& m = prepared->model;
  if (auto scalar = check_scalar_id("delete", m, id); !scalar) co_return unexpected(std::move(scalar.error()));
  VERIDED_CO_TRY(deletion, query::build_delete_by_pk_sql(m, id));
  BuiltStatement& built = deletion->statement;
  // Text and values go through the tenant and clearance steps as a pair, as in scoped_key_read, so
  // a delete reaches only rows that such a read could see. The key must be a scalar by now, or the
  // delete would take in every row its filter matched.
  VERIDED_CO_TRY(scoped, query::append_tenant_conjunct(m, query::WhereClause{std::move(built.sql), std::move(built.values)},
                                                       prepared->tenant));
  VERIDED_CO_TRY(bounded, query::apply_row_classification_filter(
      m, BuiltStatement{std::move(scoped->text), std::move(scoped->values), {}}, clearance));
  auto step = write_step(std::move(bounded->sql), std::move(bounded->values), {});
  VERIDED_CO_TRY(rows, co_await std::move(step));
  auto outcome = interpret_write(*rows, std::move(prepared->model), std::move(id), std::move(prepared->tenant), clearance);
  co_return co_await std::move(outcome);
}

async::Task<Result<CasOutcome, VantorError>> VantorTransaction::compare_and_set(ModelDefinition model, Value id,
                                                                               Record patch,
                                                                               std::string revision_column,
                                                                               std::int64_t expected_revision,
                                                                               Tenant tenant) {
  return compare_and_set_on(std::move(model), std::move(id), std::move(patch), std::move(revision_column),
                            expected_revision, std::move(tenant), classification::current_clearance_level());
}

async::Task<Result<CasOutcome, VantorError>> VantorTransaction::compare_and_set_on(
    ModelDefinition model, Value id, Record patch, std::string revision_column, std::int64_t expected_revision,
    Tenant tenant, std::uint8_t clearance) {
  VERIDED_CO_TRY(prepared, prepare(std::move(model), tenant));
  const ModelDefinition& m = prepared->model;
  if (auto scalar = check_scalar_id("compare-and-set", m, id); !scalar) co_return unexpected(std::move(scalar.error()));
  if (auto usable = check_revision_column(m, revision_column, patch, expected_revision); !usable)
    co_return unexpected(std::move(usable.error()));
  VERIDED_CO_TRY(identity, identity_of(m, id, prepared->tenant));
  // The expected revision becomes part of the condition and the next one part of the SET list.
  // With 7 expected, the row is changed only while it still holds 7, and it then holds 8; a second
  // writer that also expects 7 matches no row. Check and write are one statement, so nothing can
  // slip in between them.
  identity->record[revision_column] = Value(expected_revision);
  patch[revision_column] = Value(expected_revision + 1);
  VERIDED_CO_TRY(update, bounded_update(m, *identity, patch, clearance));
  auto step = write_step(std::move(update->sql), std::move(update->values), std::move(update->hints));
  VERIDED_CO_TRY(rows, co_await std::move(step));
  if (*rows == 1) co_return CasOutcome::applied(expected_revision);
  // A primary key should match one row at most. More than one is reported as an error, but the
  // rows are already changed within the transaction, and nothing here undoes them.
  if (*rows > 1) co_return unexpected(build_error("compare-and-set affected more than one primary-key row"));
  auto check = presence_check(std::move(prepared->model), std::move(id), std::move(prepared->tenant), clearance);
  VERIDED_CO_TRY(present, co_await std::move(check));
  // Nothing matched: a row still visible to this tenant and clearance must have failed on the
  // revision, so it is a conflict the caller can answer by reading again. Otherwise the row is
  // missing or hidden, and the two are not told apart.
  co_return *present ? CasOutcome::conflict() : CasOutcome::no_visible_row();
}

}  // namespace verided::vantor::connection
