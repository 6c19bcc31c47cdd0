/*
 * Keeps the models an express instance works with and supplies the steps its operations share:
 * entering a call, narrowing and proving a statement, binding values, decoding rows and masking
 * records. A model goes through the engine's registry first, then is held here with a plan
 * computed once, in a list guarded by a mutex and stamped with a version that tells each thread
 * when its remembered entry is stale. A read by key takes its planned text or builds one, and
 * either way the text is proven against tenant and clearance before it is bound. The registrar at
 * the end runs registrations one at a time and remembers models whose table creation failed.
 */
#include "vantor/express/express.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "async/permit_semaphore.hpp"
#include "async/runtime.hpp"
#include "core/result_try.hpp"
#include "core/uuid.hpp"
#include "events/domain_event.hpp"
#include "observability/diag.hpp"

namespace obs = verided::observability;
#include "redact/driver_error_redact.hpp"
#include "vantor/connection/raw_sql.hpp"
#include "vantor/express/internal/frame.hpp"
#include "vantor/express/internal/model_plan.hpp"
#include "vantor/express/statements.hpp"
#include "vantor/query/read_statements.hpp"
#include "vantor/query/value_rules.hpp"
#include "vantor/reservoir.hpp"
#include "vantor/tenancy/tenant_scope.hpp"
#include "vantor/connection/ddl_batch.hpp"
#include "vantor/sql_text/cast_hints.hpp"
#include "vantor/sql_text/placeholder_translation.hpp"
#include "vantor/classification/clearance.hpp"

namespace verided::vantor::express {

namespace {

constexpr std::string_view kTarget = "verided_vantor::express";
constexpr std::string_view kFabricTarget = "verided_vantor::fabric";

// Runs after the write that spawned it has returned, so it takes the bus and event by value and
// its own frame keeps them alive. Nobody awaits the outcome, so a failed publish is only logged
// and the write still counts as done.
async::Task<void> publish_detached(std::shared_ptr<events::DomainEventBus> bus, events::DomainEvent event) {
  auto publishing = bus->publish(std::move(event));
  auto outcome = co_await std::move(publishing);
  if (!outcome)
    obs::emit(obs::Level::Warn, kTarget,
              fmt::format("failed to publish vantor write event: {}", outcome.error().message()), {});
}

}  // namespace

// ---- the frame ----

namespace frame {

// A missing, empty or blank tenant is unusable: " \t" gives false, " a" gives true. The range '\t'
// to '\r' covers tab, line feed, vertical tab, form feed and carriage return. Taking each byte as
// unsigned keeps non-ASCII bytes from turning negative.
bool usable_tenant(const std::optional<std::string>& tenant) {
  if (!tenant) return false;
  return std::any_of(tenant->begin(), tenant->end(),
                     [](unsigned char c) { return !(c == ' ' || (c >= '\t' && c <= '\r')); });
}

// The caller boundary is checked before the name is looked up, so a refused caller does not learn
// whether the model exists. The pointer returned refers to the thread's remembered entry and is
// valid only until that thread's next look-up, so code that suspends or looks up another model
// needs enter instead.
Result<const RegisteredModel*, VantorError> enter_known(const VantorExpress& express, std::string_view name,
                                                        const std::optional<std::string>& tenant) {
  if (auto ok = reservoir::check_caller_boundary(express.engine()->reservoir_binding()); !ok)
    return std::unexpected(ok.error());
  VERIDED_TRY(model, express.known_registered(name));
  if ((*model)->model->multi_tenant && !usable_tenant(tenant))
    return std::unexpected(VantorError::TenantRequired{(*model)->model->name});
  return model;
}

// Copies the entry, and with it shared ownership of model and plan, so the result stays valid
// across suspension, a move to another thread or a new registration of the same name.
Result<RegisteredModel, VantorError> enter(const VantorExpress& express, std::string_view name,
                                           const std::optional<std::string>& tenant) {
  VERIDED_TRY(known, enter_known(express, name, tenant));
  return **known;
}

// Drops a tenant given for a model that is not multi-tenant, so that it does not reach the
// statement.
std::optional<std::string> statement_tenant(const model::ModelDefinition& m, const std::optional<std::string>& tenant) {
  return m.multi_tenant ? tenant : std::nullopt;
}

Result<query::BuiltStatement, VantorError> translated(query::BuiltStatement s, Dialect dialect) {
  if (auto done = placeholder_translation::translate_in_place(s.sql, dialect); !done)
    return std::unexpected(done.error());
  return s;
}

// Looks at the statement text only, not at the bound values: first that a multi-tenant model's
// tenant condition is there, then the model's own rules for this clearance. Pass the final text,
// since a change made afterwards would go unproven.
Result<void, VantorError> prove(const model::ModelDefinition& m, const std::optional<std::string>& tenant,
                                std::uint8_t clearance, std::string_view sql) {
  if (m.multi_tenant) {
    VERIDED_TRY(scope, tenant_condition(m, tenant));
    if (auto ok = tenant_scope::check_tenant_scope(m.name, true, *scope, sql); !ok) return ok;
  }
  return tenant_scope::scope_for_model(m, clearance, sql);
}

// The order matters: the clearance filter may change the statement, so it comes before
// placeholders are translated, and the proof comes last to see the exact text to be sent. The
// tenant condition is not added here; the caller must have done it, as built_key_read does.
Result<query::BuiltStatement, VantorError> scoped_read(const model::ModelDefinition& m, query::BuiltStatement s,
                                                       const std::optional<std::string>& tenant,
                                                       std::uint8_t clearance) {
  VERIDED_TRY(narrowed, query::apply_row_classification_filter(m, std::move(s), clearance));
  VERIDED_TRY(translated, frame::translated(std::move(*narrowed), m.dialect));
  if (auto proven = prove(m, tenant, clearance, translated->sql); !proven) return std::unexpected(proven.error());
  return translated;
}

// Puts the tenant's value ahead of the others, so it fits statements whose tenant placeholder
// comes first. On a multi-tenant model the tenant is read unchecked and must be present, which
// enter_known ensures for its callers.
Result<query::BuiltStatement, VantorError> tenant_first(const model::ModelDefinition& m, query::BuiltStatement s,
                                                        const std::optional<std::string>& tenant) {
  if (!m.multi_tenant) return s;
  VERIDED_TRY(sql, query::scope_where_clause(s.sql, m));
  s.sql = std::move(*sql);
  s.values.insert(s.values.begin(), core::Value(*tenant));
  // Hints line up with values by position, so a non-empty list must shift too: values 5, 7 with
  // hints 1, 2 become tenant, 5, 7 with hints 255, 1, 2. An empty list stays empty.
  if (!s.hints.empty()) s.hints.insert(s.hints.begin(), 255);
  return s;
}

namespace {

// The model's planned key-read text, where the plan has one for the call (a multi-tenant
// model needs the tenant).
const std::string* planned_key_text(const RegisteredModel& r, bool include_deleted,
                                    const std::optional<std::string>& tenant) {
  // Slot 1 holds the text that includes deleted rows, slot 0 the one that leaves them out. A null
  // result sends key_read_query to the built path.
  const auto& text = r.plan->key_read[include_deleted ? 1 : 0];
  if (!text || (r.model->multi_tenant && !tenant)) return nullptr;
  return &*text;
}

// The read by key built for the call, for a model whose plan has no key-read text for it.
Result<query::BuiltStatement, VantorError> built_key_read(const model::ModelDefinition& m, const core::Value& key,
                                                          bool include_deleted,
                                                          const std::optional<std::string>& tenant,
                                                          std::uint8_t clearance) {
  VERIDED_TRY(base, query::build_read_by_pk_sql(m, key, include_deleted));
  VERIDED_TRY(tenanted, with_tenant(m, std::move(*base), tenant));
  return scoped_read(m, std::move(*tenanted), tenant, clearance);
}

}  // namespace

// Fills a query the caller owns, so that one object can serve repeated reads and keep its text
// when the same planned text comes up again. Without a planned text the whole query is replaced by
// a newly built one.
Result<void, VantorError> key_read_query(sql::Query& query, const RegisteredModel& r,
                                         const core::Value& key, bool include_deleted,
                                         const std::optional<std::string>& tenant, std::uint8_t clearance) {
  const model::ModelDefinition& m = *r.model;
  if (const std::string* text = planned_key_text(r, include_deleted, tenant)) {
    // The plan is made once per model, but tenant and clearance belong to the call, so even a
    // planned text is proven each time.
    if (auto proven = prove(m, tenant, clearance, *text); !proven) return std::unexpected(proven.error());
    // The key as its column takes it, then the tenant on a multi-tenant model.
    if (query.sql() != *text) query.sql().assign(*text);
    // Values left from the query's previous use would otherwise stay in front and shift the new
    // ones to the wrong placeholders.
    query.params().clear();
    query.params().reserve(m.multi_tenant ? 2 : 1);
    // Room for the key when it has to be converted to its column's type. The result below is a
    // pointer that may refer to this value, so it has to live until the bind is done.
    core::Value made;
    VERIDED_TRY(bound, query::column_value_in(m, m.primary_key_field(), key, made));
    connection::bind_value_typed(query, **bound, sql_cast_hints::kNoHint);
    // Key first and tenant second, the reverse of tenant_first, so the planned text must expect
    // its values in that order.
    if (m.multi_tenant) connection::bind_value_typed(query, core::Value(*tenant), sql_cast_hints::kNoHint);
    return {};
  }
  VERIDED_TRY(statement, built_key_read(m, key, include_deleted, tenant, clearance));
  query = bound(std::move(*statement));
  return {};
}

sql::Query bound(const query::BuiltStatement& s) { return connection::bound_typed(s.sql, s.values, s.hints); }

// Moves the SQL text out, so the statement cannot be sent a second time; use the const overload to
// keep it.
sql::Query bound(query::BuiltStatement&& s) { return connection::bound_typed(std::move(s.sql), s.values, s.hints); }

Result<Records, VantorError> decode(const std::vector<sql::Row>& rows, const model::ModelDefinition& m) {
  return connection::decode_model_rows(rows, m);
}

// Uses the prepared layout when it fits and otherwise decodes through the model. Only the model
// path can report a decoding error.
Result<Records, VantorError> decode(const std::vector<sql::Row>& rows, const model::ModelDefinition& m,
                                    const std::optional<RowLayout>& layout) {
  // Checking the first row is enough because the rows of one result share their columns. The empty
  // test must come first, as front() on an empty vector is undefined.
  if (rows.empty() || !layout || !layout->fits(rows.front().shared_columns(), m.dialect))
    return connection::decode_model_rows(rows, m);
  Records out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(layout->record(row, m.dialect));
  return out;
}

// The single-row form of decode: the fallback wraps the row in a one-element list and takes the
// one record that comes back.
Result<Record, VantorError> decode_one(sql::Row row, const model::ModelDefinition& m,
                                       const std::optional<RowLayout>& layout) {
  if (layout && layout->fits(row.shared_columns(), m.dialect)) return layout->record(row, m.dialect);
  VERIDED_TRY(decoded, connection::decode_model_rows({std::move(row)}, m));
  return std::move(decoded->front());
}

// Turns a driver failure into a VantorError. An entry without a plan is still decoded, just
// without the layout.
Result<Records, VantorError> records_of(Result<std::vector<sql::Row>, sql::SqlError>&& rows, const RegisteredModel& r) {
  if (!rows) return std::unexpected(connection::driver_error(std::move(rows.error())));
  if (!r.plan) return decode(*rows, *r.model);
  return decode(*rows, *r.model, r.plan->record_rows);
}

// Pool, statement and entry are taken by value because the coroutine outlives the call that
// created it; the entry keeps the model alive until the rows are decoded.
async::Task<Result<Records, VantorError>> fetch(sql::Pool pool, query::BuiltStatement s, RegisteredModel r) {
  auto fetching = pool.fetch_all(bound(std::move(s)));
  co_return records_of(co_await std::move(fetching), r);
}

async::Task<Result<std::uint64_t, VantorError>> affected(sql::Pool pool, query::BuiltStatement s) {
  auto running = pool.rows_affected(bound(std::move(s)));
  auto n = co_await std::move(running);
  if (!n) co_return std::unexpected(connection::driver_error(std::move(n.error())));
  co_return *n;
}

// True as soon as one field has an effective classification above 0; a model without fields gives
// false.
bool masks_records(const model::ModelDefinition& m) {
  return std::any_of(m.fields.begin(), m.fields.end(),
                     [](const model::FieldDef& f) { return model::effective_classification(f) > 0; });
}

// Uses the clearance in force when the record is handed back, not the one its statement was built
// with, so call it in the reader's own context. The entry must carry a plan, as those made by
// registered do.
Record masked(const RegisteredModel& r, Record record) {
  if (!r.plan->masks) return record;
  return classification::mask_record_for_clearance(*r.model, std::move(record),
                                                   classification::current_clearance_level());
}

namespace {

// Reads the clearance once, so that the records of one result are all masked at the same level.
void mask_each(const model::ModelDefinition& m, Records& records) {
  const std::uint8_t clearance = classification::current_clearance_level();
  for (auto& r : records) r = classification::mask_record_for_clearance(m, std::move(r), clearance);
}

}  // namespace

void mask_all(const RegisteredModel& r, Records& records) {
  if (records.empty() || !r.plan->masks) return;
  mask_each(*r.model, records);
}

}  // namespace frame

// ---- opening and set-up ----

connection::VantorConfig VantorExpress::default_config(std::string url, bool auto_migrate) {
  // The URL is read first and the settings below are laid over it, so they win over whatever
  // from_url chose for the same fields.
  connection::VantorConfig c = connection::VantorConfig::from_url(url);
  c.min_connections = 1;
  c.connect_timeout_secs = 30;
  c.idle_timeout_secs = std::nullopt;
  c.max_lifetime_secs = 1800;
  c.leak_detection_threshold_secs = 30;
  c.query_cache_ttl_secs = 60;
  c.query_cache_max_entries = 10000;
  c.enable_query_cache = false;
  c.enable_lightweight_pool = true;
  c.enable_pool_monitor = true;
  c.test_mode = false;
  c.auto_migrate = auto_migrate;
  // Comes last so that what it sets for an in-memory database is not overwritten by the general
  // settings above.
  connection::pin_memory_database_pool(c);
  return c;
}

async::Task<Result<std::shared_ptr<VantorExpress>, VantorError>> VantorExpress::open(std::string url,
                                                                                     bool auto_migrate) {
  auto opening = from_config(default_config(std::move(url), auto_migrate));
  co_return co_await std::move(opening);
}

async::Task<Result<std::shared_ptr<VantorExpress>, VantorError>> VantorExpress::from_config(
    connection::VantorConfig config) {
  auto connecting = connection::Engine::connect(std::move(config));
  VERIDED_CO_TRY(engine, co_await std::move(connecting));
  co_return std::make_shared<VantorExpress>(std::move(*engine));
}

namespace {

// Ids start at 1, which leaves 0 to mark a thread that remembers nothing yet. Unlike an address,
// an id is not reused, so an entry remembered from a destroyed instance cannot match a new one.
// Only uniqueness counts, so relaxed ordering is enough.
std::uint64_t next_express_instance() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

// The engine must not be null, as its configuration is read here. The identity has to be set
// before models are added, because their plans are built from it. No models are taken over from
// the engine here; that is what adopt_engine_models does.
VantorExpress::VantorExpress(std::shared_ptr<connection::Engine> engine, std::shared_ptr<events::DomainEventBus> bus)
    : engine_(std::move(engine)), instance_(next_express_instance()), bus_(std::move(bus)) {
  const auto& config = engine_->config();
  identity_ = read_cache::database_identity(config.database_url);
  cache_ = engine_->cache_backend();
}

// A null bus turns write events off. An event already on its way keeps the bus it started with.
void VantorExpress::set_event_bus(std::shared_ptr<events::DomainEventBus> bus) {
  std::lock_guard lock(mu_);
  bus_ = std::move(bus);
}

// Changes the engine's registry only: the entries and plans already held in models_ are not
// rebuilt, and the version does not move.
void VantorExpress::set_classification_policy(model::ClassificationPolicy policy,
                                              std::set<std::string> migration_window) {
  engine_->models().set_classification_policy(std::move(policy));
  engine_->models().set_migration_window(std::move(migration_window));
}

void VantorExpress::set_validation(std::shared_ptr<const validation::ValidationLayer> layer) {
  std::lock_guard lock(mu_);
  validation_ = std::move(layer);
}

// Hands out a copy so that the lock is not held while an event is built and published.
std::shared_ptr<events::DomainEventBus> VantorExpress::bus() const {
  std::lock_guard lock(mu_);
  return bus_;
}

namespace {

// Model and plan are const and shared, so once an entry has been copied under the lock it can be
// read without one.
RegisteredModel registered(model::ModelDefinition bound, std::string_view identity) {
  auto model = std::make_shared<const model::ModelDefinition>(std::move(bound));
  auto plan = std::make_shared<const frame::ModelPlan>(frame::ModelPlan::of(*model, identity));
  return RegisteredModel{std::move(model), std::move(plan)};
}

}  // namespace

Result<ModelPtr, VantorError> VantorExpress::add_model(model::ModelDefinition m) {
  // Copied now because m is moved into the registry on the next line, and the name is needed to
  // find the bound model again.
  const std::string name = m.name;
  if (auto ok = engine_->models().register_model(std::move(m)); !ok) return std::unexpected(ok.error());
  // The engine's registry binds and keeps the model; the operations look it up here,
  // shared, without copying the registry on every call.
  for (auto& bound : engine_->models().models()) {
    if (bound.name != name) continue;
    // Built before the lock is taken, so look-ups on other threads do not wait for the plan.
    RegisteredModel entry = registered(std::move(bound), identity_);
    ModelPtr shared = entry.model;
    std::lock_guard lock(mu_);
    // Registering a name again replaces its entry in place, so the list holds no name twice.
    // Operations that copied the old entry finish with it.
    auto same = std::find_if(models_.begin(), models_.end(),
                             [&](const RegisteredModel& r) { return r.model->name == name; });
    if (same != models_.end())
      *same = std::move(entry);
    else
      models_.push_back(std::move(entry));
    // Raised after the list has changed and while the lock is still held. This release pairs with
    // the acquire in known_registered and makes threads drop the entry they remember.
    models_version_.fetch_add(1, std::memory_order_release);
    return shared;
  }
  return std::unexpected(VantorError::NotFound{fmt::format("model not registered: {}", name)});
}

// Replaces the whole list, so a model the engine does not have disappears from it. One version
// step covers the entire change.
void VantorExpress::adopt_engine_models() {
  std::vector<RegisteredModel> bound;
  for (auto& m : engine_->models().models()) bound.push_back(registered(std::move(m), identity_));
  std::lock_guard lock(mu_);
  models_ = std::move(bound);
  models_version_.fetch_add(1, std::memory_order_release);
}

// With auto_migrate on, the table step works on the engine, not on this model alone. If it fails
// the error is returned, but the model stays registered.
async::Task<Result<void, VantorError>> VantorExpress::register_model(model::ModelDefinition m) {
  VERIDED_CO_TRY(added, add_model(std::move(m)));
  if (!engine_->config().auto_migrate) co_return Result<void, VantorError>{};
  auto creating = create_tables();
  co_return co_await std::move(creating);
}

Result<RegisteredModel, VantorError> VantorExpress::lookup_registered(std::string_view name) const {
  std::lock_guard lock(mu_);
  for (const auto& r : models_)
    if (r.model->name == name) return r;
  return std::unexpected(VantorError::NotFound{fmt::format("model not registered: {}", name)});
}

// A read served from the cache spends most of its time on its look-ups: the registry's
// mutex and the copies of the entry's shared pointers cost as much as the rest of the hit.
// The entry kept per thread holds its model and plan until the thread's next look-up.
Result<const RegisteredModel*, VantorError> VantorExpress::known_registered(std::string_view name) const {
  struct Last {
    std::uint64_t instance = 0;
    std::uint64_t version = 0;
    RegisteredModel entry;
  };
  // One slot per thread, shared by all instances, hence the instance check below. Reading models
  // A, B, A in turn misses each time; only repeated reads of the same model gain.
  thread_local Last last;
  // Must be read before the look-up. If a registration slips in between, the new entry is stored
  // under the old version and the next call merely looks it up again; read afterwards, an old
  // entry could be stored under the new version and stay in use.
  const std::uint64_t version = models_version_.load(std::memory_order_acquire);
  if (last.instance == instance_ && last.version == version && last.entry.model && last.entry.model->name == name)
    return &last.entry;
  // A name that is not found returns here and leaves the remembered entry as it was, so unknown
  // names take the lock each time.
  VERIDED_TRY(found, lookup_registered(name));
  last = Last{instance_, version, std::move(*found)};
  return &last.entry;
}

Result<ModelPtr, VantorError> VantorExpress::lookup_model(std::string_view name) const {
  VERIDED_TRY(found, lookup_registered(name));
  return std::move(found->model);
}

std::vector<ModelPtr> VantorExpress::models() const {
  std::lock_guard lock(mu_);
  std::vector<ModelPtr> out;
  out.reserve(models_.size());
  for (const auto& r : models_) out.push_back(r.model);
  return out;
}

// Works on its own copy of the model and does not register it. Classifications are resolved before
// the DDL is generated, so the statements come from the resolved fields.
async::Task<Result<void, VantorError>> VantorExpress::create_table(model::ModelDefinition m) {
  classification::resolve_field_classifications(m, engine_->models().binding());
  VERIDED_CO_TRY(ddl, m.create_table_sql());
  auto running = connection::execute_ddl_batch(*engine_, std::move(*ddl));
  VERIDED_CO_TRY(outcomes, co_await std::move(running));
  // The batch reports an outcome per statement, and the first failure is returned with its SQL.
  // Nothing is undone here for statements that succeeded before it.
  for (auto& r : *outcomes)
    if (!r.success)
      co_return std::unexpected(VantorError::DdlFailed{
          fmt::format("failed to create table for model {}: {}", m.name, r.error.value_or("unknown error")),
          std::move(r.sql)});
  co_return Result<void, VantorError>{};
}

async::Task<Result<void, VantorError>> VantorExpress::create_tables() {
  auto creating = connection::create_tables(*engine_);
  co_return co_await std::move(creating);
}

async::Task<void> VantorExpress::close() {
  auto closing = engine_->close();
  co_await std::move(closing);
}

// ---- events, validation, cache ----

void VantorExpress::emit_write_event(const model::ModelDefinition& m, std::string_view operation,
                                     core::json::JsonObject payload) const {
  // Without a bus the payload is dropped before an event is built.
  if (auto target = bus()) emit_write_event(std::move(target), m, operation, std::move(payload));
}

void VantorExpress::emit_write_event(std::shared_ptr<events::DomainEventBus> target, const model::ModelDefinition& m,
                                     std::string_view operation, core::json::JsonObject payload) const {
  payload.insert("model", m.name);
  payload.insert("operation", std::string(operation));
  // A write "insert" on model "orders" is named "vantor.orders.insert", with the model's name
  // again as the second argument.
  auto event = events::DomainEvent::create(fmt::format("vantor.{}.{}", m.name, operation), m.name, "vantor",
                                           core::json::Json(std::move(payload)));
  // Publishing needs a runtime on the calling thread. Without one the event is lost with a
  // warning, and the caller, who gets no result, carries on.
  async::Runtime* runtime = async::Runtime::current();
  if (!runtime) {
    obs::emit(obs::Level::Warn, kTarget, "failed to publish vantor write event: no runtime to publish on", {});
    return;
  }
  runtime->spawn(publish_detached(std::move(target), std::move(event)));
}

// Takes a copy of the layer under the lock and validates outside it, so a slow rule holds up
// nobody and set_validation may swap the layer meanwhile. Without a layer each record passes.
Result<void, VantorError> VantorExpress::validate_write(const model::ModelDefinition& m, const Record& record) const {
  std::shared_ptr<const validation::ValidationLayer> layer;
  {
    std::lock_guard lock(mu_);
    layer = validation_;
  }
  if (!layer) return {};
  auto failures = layer->validate_record(m.name, record);
  if (!failures) return {};
  std::size_t rewritten = 0;
  // Called for the count it writes into rewritten, and before the failures are moved into the
  // error.
  validation::classified_failure_message(m.fields, *failures, rewritten);
  return std::unexpected(VantorError::ValidationFailed{std::move(*failures), rewritten});
}

// The tenant narrows the erased entries only on a multi-tenant model; otherwise the pattern is
// built from the model's name alone. Without a cache there is nothing to do and the call succeeds.
async::Task<Result<void, VantorError>> VantorExpress::invalidate_model_cache(ModelPtr m,
                                                                             std::optional<std::string> tenant) {
  if (cache_) cache_->erase_containing(read_cache::model_pattern(m->name, m->multi_tenant ? tenant : std::nullopt));
  co_return Result<void, VantorError>{};
}

// ---- registration with automatic table creation ----

bool MigratingRegistrar::poisoned(std::string_view name) const {
  std::lock_guard lock(poisoned_mu_);
  return poisoned_.find(name) != poisoned_.end();
}

async::Task<Result<void, VantorError>> MigratingRegistrar::register_model(model::ModelDefinition m) {
  // Two registrations never interleave; the lock is a one-permit semaphore so that a
  // registration waiting on DDL blocks no thread.
  auto acquiring = gate_->acquire();
  // Any other outcome means no permit was obtained, so this path must not release one.
  if (co_await std::move(acquiring) != async::PermitSemaphore::Outcome::Acquired)
    co_return std::unexpected(VantorError::Config{"model registration closed"});
  // The work sits in a method of its own so that its many early returns all come back here and the
  // permit is released once, on success and on error alike.
  auto registering = register_locked(std::move(m));
  auto result = co_await std::move(registering);
  gate_->release();
  co_return result;
}

// Call only while holding the gate. The poison check comes before add_model, so a model whose DDL
// failed earlier is neither registered anew nor tried again.
async::Task<Result<void, VantorError>> MigratingRegistrar::register_locked(model::ModelDefinition m) {
  if (poisoned(m.name)) co_return std::unexpected(VantorError::SchemaPoisoned{m.name});
  // The model is added before its tables exist and is not removed if the DDL below fails.
  VERIDED_CO_TRY(added, express_->add_model(std::move(m)));
  const ModelPtr model = *added;
  switch (mode_) {
    case AutoMigrateMode::Off:
      co_return Result<void, VantorError>{};
    case AutoMigrateMode::PerStatement: {
      // Statements run one at a time and the first failure is returned as it is. This mode does
      // not poison the model, so registering it again retries the DDL.
      VERIDED_CO_TRY(ddl, model->create_table_sql());
      for (auto& statement : *ddl) {
        auto running = express_->engine()->execute_statement(statement);
        VERIDED_CO_TRY(done, co_await std::move(running));
      }
      co_return Result<void, VantorError>{};
    }
    // Both modes create the table the same way below and differ only in how a failure is reported.
    case AutoMigrateMode::FailFast:
    case AutoMigrateMode::Warn:
      break;
  }
  auto creating = express_->create_table(*model);
  auto created = co_await std::move(creating);
  if (created) co_return Result<void, VantorError>{};
  {
    // Done before the modes part, so a failure under FailFast blocks later registrations just as
    // one under Warn does.
    std::lock_guard lock(poisoned_mu_);
    poisoned_.insert(model->name);
  }
  if (mode_ == AutoMigrateMode::Warn) {
    obs::emit(obs::Level::Warn, kFabricTarget,
              "auto_migrate=Warn: DDL failed for model; schema marked poisoned. Subsequent register attempts will "
              "return SchemaPoisoned without re-attempting DDL.",
              {{"model", model->name}, {"error", created.error().to_string()}});
    // Reports success although the table was not created; the caller sees the problem only in the
    // log or when registering the model again.
    co_return Result<void, VantorError>{};
  }
  // The failing SQL is known only when a statement itself failed. Other errors, such as one from
  // generating the DDL, leave it empty.
  std::optional<std::string> detail;
  if (const auto* ddl = created.error().as<VantorError::DdlFailed>()) detail = ddl->sql;
  co_return std::unexpected(VantorError::DdlFailed{
      fmt::format("auto_migrate failed for model '{}': {}", model->name, created.error().to_string()), detail});
}

}  // namespace verided::vantor::express
