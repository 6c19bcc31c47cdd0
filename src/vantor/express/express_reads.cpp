// The reads of the express API: read by key (through the read cache), list and count.
#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "vantor/classification/clearance.hpp"
#include "vantor/connection/raw_sql.hpp"
#include "vantor/data_events.hpp"
#include "vantor/express/express.hpp"
#include "vantor/express/internal/frame.hpp"
#include "vantor/express/statements.hpp"
#include "vantor/model/sql_identifier.hpp"
#include "vantor/query/read_statements.hpp"
#include "vantor/query/scoped_statements.hpp"
#include "vantor/reservoir.hpp"

namespace verided::vantor::express {

namespace {

using Reason = RequiredFieldUnavailableReason;

VantorError unavailable(const model::ModelDefinition& m, std::size_t index, std::string_view name, Reason reason) {
  return VantorError::RequiredFieldUnavailable{m.name, index, model::identifier_fingerprint(name), reason};
}

Reason hidden_reason(const classification::ClearanceVerdict& verdict) {
  switch (verdict.state) {
    case async::ClearanceState::Absent:
      return Reason::ClearanceAbsent;
    case async::ClearanceState::Unverified:
      return Reason::ClearanceUnverified;
    case async::ClearanceState::Verified:
      break;
  }
  return Reason::InsufficientClearance;
}

// Every required name visible to the caller at `level` and present with a value, then the
// record masked for that level, in place. The caller's level is read where the record is
// answered.
Result<void, VantorError> check_required_fields(Record& record, const RegisteredModel& r,
                                                const std::vector<std::string>& required, std::uint8_t level) {
  const model::ModelDefinition& m = *r.model;
  for (std::size_t i = 0; i < required.size(); ++i) {
    const model::FieldDef* field = m.find_field(required[i]);
    if (!field) return std::unexpected(unavailable(m, i, required[i], Reason::UnknownField));
    if (level < model::effective_classification(*field))
      return std::unexpected(unavailable(m, i, required[i], hidden_reason(classification::current_caller_clearance())));
    const core::Value* value = std::as_const(record).find(required[i]);
    if (!value) return std::unexpected(unavailable(m, i, required[i], Reason::MissingValue));
    if (value->is_null()) return std::unexpected(unavailable(m, i, required[i], Reason::NullValue));
  }
  if (r.plan->masks) record = classification::mask_record_for_clearance(m, std::move(record), level);
  return {};
}

// The answer of a read that found the record, made in `out`: the record, checked and
// masked, or the refusal.
void answer(std::optional<Result<std::optional<Record>, VantorError>>& out, Record&& record,
            const RegisteredModel& r, const std::vector<std::string>& required, std::uint8_t level) {
  auto& answered = out.emplace(std::in_place, std::move(record));
  if (auto checked = check_required_fields(**answered, r, required, level); !checked)
    answered = std::unexpected(std::move(checked.error()));
}

}  // namespace

// What a read by key works out before it reaches the database: its answer when it needs
// none (a refusal, a cache hit), else the statement and what the row is answered with.
// Kept apart from the coroutine so that the coroutine's frame holds only what lives
// across its one suspension.
struct VantorExpress::KeyRead {
  std::optional<ReadAnswer> answer;
  // The model as this thread's last look-up holds it, which stands until this thread's next
  // express call; a read that suspends first takes its own copy.
  const RegisteredModel* model = nullptr;
  std::optional<RegisteredModel> own_model;
  // This thread's key-read statement: built and started with no suspension in between, it
  // is left with its text and room for arguments for the thread's next read.
  sql::Query* query = nullptr;
  std::optional<std::string> cache_key;  // where the row read goes in the cache

  void keep_model() {
    own_model = *model;
    model = &*own_model;
  }
};

void VantorExpress::start_read(KeyRead& r, std::string_view name, const core::Value& key,
                               const std::vector<std::string>& required, const std::optional<std::string>& tenant,
                               bool include_deleted) const {
  const auto refuse = [&r](VantorError e) { r.answer = std::unexpected(std::move(e)); };
  const std::uint8_t clearance = classification::current_clearance_level();
  // The model is used from the entry this thread holds; a read that suspends takes its own
  // copy first (`KeyRead::keep_model`).
  auto entered = frame::enter_known(*this, name, tenant);
  if (!entered) return refuse(std::move(entered.error()));
  const RegisteredModel& registered = **entered;
  const model::ModelDefinition& m = *registered.model;
  if (auto known = classification::check_required_fields(m, required); !known) return refuse(std::move(known.error()));
  core::Value converted;
  auto coerced = coerce_primary_key_in(m, key, converted);
  if (!coerced) return refuse(std::move(coerced.error()));
  const core::Value& id = **coerced;
  const auto scope_tenant = frame::statement_tenant(m, tenant);

  if (!include_deleted && !m.row_classified && cache_) {
    // A cached read renders its key on every call: this thread's buffer spares a hit the
    // allocation. It is not held across a suspension, so the next call may reuse it.
    thread_local std::string text;
    if (auto rendered = render_read_key(text, registered, id, scope_tenant); !rendered)
      return refuse(std::move(rendered.error()));
    if (auto hit = cache_->lookup(text); hit && hit->value.is_object()) {
      if (m.multi_tenant && !read_cache::key_proves_tenant(text, identity_, *scope_tenant))
        return refuse(VantorError::TenantScopeUnproven{m.name, std::string(m.tenant_column_name())});
      // No suspension since the clearance was read: it is the one in force now.
      return answer(r.answer, std::move(hit->value.as_object()), registered, required, clearance);
    }
    r.cache_key = text;
  }

  r.model = &registered;
  thread_local sql::Query statement{std::string()};
  r.query = &statement;
  if (auto made = frame::key_read_query(statement, registered, id, include_deleted, scope_tenant, clearance);
      !made)
    return refuse(std::move(made.error()));
}

Result<void, VantorError> VantorExpress::render_read_key(std::string& out, const RegisteredModel& r,
                                                         const core::Value& key,
                                                         const std::optional<std::string>& tenant) const {
  const model::ModelDefinition& m = *r.model;
  out.clear();
  const auto& head = r.plan->read_key_head;
  if (const std::int64_t* n = key.if_integer(); n && head) {
    // An integer key's record text is its digits, which need no escaping.
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, *n).ptr;
    out += *head;
    out.append(digits, static_cast<std::size_t>(end - digits));
    return {};
  }
  const std::string record = cache_record_text(m, key);
  if (head) {
    read_cache::append_key_text_under(out, *head, record);
    return {};
  }
  VERIDED_TRY(built, read_cache::build_key_text(identity_, m, "read", record, tenant));
  out = std::move(*built);
  return {};
}

void VantorExpress::finish_read(KeyRead& r, Result<std::optional<sql::Row>, sql::SqlError>&& row,
                                const std::vector<std::string>& required) const {
  const auto refuse = [&r](VantorError e) { r.answer = std::unexpected(std::move(e)); };
  if (!row) return refuse(connection::driver_error(std::move(row.error())));
  if (!*row) return static_cast<void>(r.answer.emplace(std::optional<Record>()));
  const model::ModelDefinition& m = *r.model->model;
  auto decoded = frame::decode_one(std::move(**row), m, r.model->plan->record_rows);
  if (!decoded) return refuse(std::move(decoded.error()));
  if (r.cache_key) {
    auto put = cache_->store_if_version(*r.cache_key, core::Value(*decoded), std::nullopt);
    if (put.kind != cache::SetIfVersionOutcome::Kind::Stored) data_events::cache_slot_already_populated(m.name);
  }
  answer(r.answer, std::move(*decoded), *r.model, required, classification::current_clearance_level());
}

async::Task<Result<std::optional<Record>, VantorError>> VantorExpress::read(std::string name, core::Value key,
                                                                            std::vector<std::string> required,
                                                                            std::optional<std::string> tenant,
                                                                            bool include_deleted) {
  // One co_return of the read's own answer: the frame keeps no second answer beside it.
  KeyRead r;
  start_read(r, name, key, required, tenant, include_deleted);
  if (!r.answer) {
    auto started = engine_->read_pool().start_fetch_optional(*r.query);
    if (started.index() == 0) {
      finish_read(r, std::get<0>(std::move(started)), required);
    } else {
      r.keep_model();
      auto row = co_await std::get<1>(std::move(started));
      finish_read(r, std::move(row), required);
    }
  }
  co_return std::move(*r.answer);
}

struct VantorExpress::ListStatement {
  RegisteredModel model;
  query::BuiltStatement statement;
};

Result<VantorExpress::ListStatement, VantorError> VantorExpress::list_statement(std::string_view name,
                                                                                const ListOptions& options) const {
  const std::uint8_t clearance = classification::current_clearance_level();
  if (auto ok = reservoir::check_caller_boundary(engine_->reservoir_binding()); !ok)
    return std::unexpected(ok.error());
  if (options.offset && *options.offset < 0)
    return std::unexpected(VantorError::QueryBuild{fmt::format("OFFSET must be non-negative, got {}", *options.offset)});
  VERIDED_TRY(entered, frame::enter(*this, name, options.tenant_id));
  const ModelPtr m = entered->model;
  if (options.filters)
    if (auto checked = query::validate_filter_conditions(*options.filters); !checked)
      return std::unexpected(checked.error());
  query::ListQuery q;
  if (options.filters) q.conditions = *options.filters;
  q.order_by = options.order_by;
  q.descending = options.descending;
  q.limit = options.limit.value_or(INT64_MAX);
  q.offset = options.offset.value_or(0);
  q.include_deleted = options.include_deleted;
  VERIDED_TRY(base, query::build_list_sql(*m, q));
  VERIDED_TRY(tenanted, frame::tenant_first(*m, std::move(*base), options.tenant_id));
  VERIDED_TRY(statement, frame::scoped_read(*m, std::move(*tenanted), options.tenant_id, clearance));
  return ListStatement{std::move(*entered), std::move(*statement)};
}

// Its statement is built in a plain call, so that the coroutine's frame holds only what
// lives across the round trip and stays small enough to be reused.
async::Task<Result<Records, VantorError>> VantorExpress::list(std::string name, ListOptions options) {
  VERIDED_CO_TRY(prepared, list_statement(name, options));
  sql::Query query = frame::bound(std::move(prepared->statement));
  auto started = engine_->read_pool().start_fetch_all(query);
  std::optional<Result<std::vector<sql::Row>, sql::SqlError>> rows;
  if (started.index() == 0) {
    rows.emplace(std::get<0>(std::move(started)));
  } else {
    rows.emplace(co_await std::get<1>(std::move(started)));
  }
  auto records = frame::records_of(std::move(*rows), prepared->model);
  if (records) frame::mask_all(prepared->model, *records);
  co_return records;
}

async::Task<Result<std::int64_t, VantorError>> VantorExpress::count(
    std::string name, std::optional<std::vector<query::FilterCondition>> filters, std::optional<std::string> tenant,
    bool include_deleted) {
  const std::uint8_t clearance = classification::current_clearance_level();
  VERIDED_CO_TRY(entered, frame::enter(*this, name, tenant));
  const ModelPtr m = entered->model;
  std::optional<core::Value> document;
  if (filters) {
    VERIDED_CO_TRY(checked, query::validate_filter_conditions(*filters));
    document = std::move(*checked);
  }
  VERIDED_CO_TRY(base, query::build_count_sql(*m, document, include_deleted));
  VERIDED_CO_TRY(tenanted, frame::tenant_first(*m, std::move(*base), tenant));
  VERIDED_CO_TRY(statement, frame::scoped_read(*m, std::move(*tenanted), tenant, clearance));
  auto fetching = engine_->read_pool().fetch_one(frame::bound(std::move(*statement)));
  auto row = co_await std::move(fetching);
  if (!row) co_return std::unexpected(connection::driver_error(std::move(row.error())));
  const core::Value count = row->size() > 0 ? connection::decode_cell(row->cell(0)) : core::Value();
  if (!count.is_integer()) co_return std::unexpected(VantorError::QueryBuild{"count query did not return an integer"});
  co_return count.as_integer();
}

namespace {

async::Task<Result<Records, VantorError>> run_aggregate(const VantorExpress& x, std::string name,
                                                        std::string label, std::vector<query::AggregateSpec> specs,
                                                        std::vector<std::string> group_by,
                                                        std::optional<std::vector<query::FilterCondition>> filters,
                                                        std::optional<std::string> tenant) {
  if (auto ok = reservoir::check_caller_boundary(x.engine()->reservoir_binding()); !ok)
    co_return std::unexpected(ok.error());
  VERIDED_CO_TRY(found, x.lookup_model(name));
  const ModelPtr m = *found;
  // A figure over the visible rows would misdescribe the table; one over all rows would
  // disclose rows above the clearance.
  if (m->row_classified)
    co_return std::unexpected(VantorError::RowClassifiedAggregateRefused{m->name, std::move(label)});
  if (m->multi_tenant && !frame::usable_tenant(tenant)) co_return std::unexpected(VantorError::TenantRequired{m->name});
  std::optional<core::Value> document;
  if (filters) {
    VERIDED_CO_TRY(checked, query::validate_filter_conditions(*filters));
    document = std::move(*checked);
  }
  VERIDED_CO_TRY(base, query::build_aggregate_sql(*m, specs, group_by, document));
  VERIDED_CO_TRY(tenanted, frame::tenant_first(*m, std::move(*base), tenant));
  VERIDED_CO_TRY(statement, frame::translated(std::move(*tenanted), m->dialect));
  if (auto proven = frame::prove(*m, tenant, 0, statement->sql); !proven) co_return std::unexpected(proven.error());
  auto fetching = x.engine()->read_pool().fetch_all(frame::bound(*statement));
  auto rows = co_await std::move(fetching);
  if (!rows) co_return std::unexpected(connection::driver_error(std::move(rows.error())));
  VERIDED_CO_TRY(decoded, connection::decode_rows(*rows, m->dialect));
  classification::AggregateAliases sources;
  for (const auto& spec : specs)
    if (spec.field != "*") sources.emplace_back(query::aggregate_alias(spec), spec.field);
  for (auto& r : *decoded)
    r = classification::mask_aggregate_rows(query::decode_aggregate_row(r, *m, group_by), *m, sources);
  co_return std::move(*decoded);
}

}  // namespace

async::Task<Result<Records, VantorError>> VantorExpress::aggregate(
    std::string name, std::vector<query::AggregateSpec> specs, std::vector<std::string> group_by,
    std::optional<std::vector<query::FilterCondition>> filters, std::optional<std::string> tenant) {
  auto running = run_aggregate(*this, std::move(name), "aggregate", std::move(specs), std::move(group_by),
                               std::move(filters), std::move(tenant));
  co_return co_await std::move(running);
}

async::Task<Result<Records, VantorError>> VantorExpress::count_by(
    std::string name, std::string group_by, std::optional<std::vector<query::FilterCondition>> filters,
    std::optional<std::string> tenant) {
  std::vector<query::AggregateSpec> specs{{query::AggregateOp::Count, "*", std::string("count")}};
  auto running = run_aggregate(*this, std::move(name), "count_by", std::move(specs), {std::move(group_by)},
                               std::move(filters), std::move(tenant));
  co_return co_await std::move(running);
}

async::Task<Result<Records, VantorError>> VantorExpress::sum_by(
    std::string name, std::string field, std::string group_by,
    std::optional<std::vector<query::FilterCondition>> filters, std::optional<std::string> tenant) {
  std::vector<query::AggregateSpec> specs{{query::AggregateOp::Sum, std::move(field), std::string("sum")}};
  auto running = run_aggregate(*this, std::move(name), "sum_by", std::move(specs), {std::move(group_by)},
                               std::move(filters), std::move(tenant));
  co_return co_await std::move(running);
}

}  // namespace verided::vantor::express
