/*
 * Runs model operations through the express layer and source fetches through a circuit breaker
 * kept per source. A write passes the write guard first, then is timed and counted; reads are
 * timed and counted without the guard. A fetch goes from admit, which picks the adapter or a
 * cached answer, through the awaited adapter call to settle, which moves the breaker, and result,
 * which labels the data. Breaker entries are shared under sources_mu_ and the governance settings
 * under governance_mu_, and neither lock is held across an await.
 */
#include "vantor/fabric/data_fabric.hpp"

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "vantor/express/express_metrics.hpp"
#include "vantor/reservoir.hpp"

namespace verided::vantor::fabric {

namespace {

VantorError not_registered(std::string_view name) {
  return VantorError::NotFound{fmt::format("source adapter not registered: {}", name)};
}

// An empty record is no body: the guard refuses it rather than writing an empty row.
const core::ValueMap* body(const core::ValueMap& data) { return data.empty() ? nullptr : &data; }

}  // namespace

std::string_view adapter_state_text(AdapterState state) {
  switch (state) {
    case AdapterState::Registered: return "Registered";
    case AdapterState::Connecting: return "Connecting";
    case AdapterState::Active: return "Active";
    case AdapterState::Paused: return "Paused";
    case AdapterState::Error: return "Error";
    case AdapterState::Disconnected: return "Disconnected";
  }
  // Reached only by a number that is none of the enumerators; a default label instead would stop
  // compilers from warning about an enumerator left out.
  return "Registered";
}

std::string_view circuit_state_text(CircuitState state) {
  switch (state) {
    case CircuitState::Closed: return "Closed";
    case CircuitState::Open: return "Open";
    case CircuitState::HalfOpen: return "HalfOpen";
  }
  return "Closed";
}

async::Task<Result<std::shared_ptr<DataFabricEngine>, VantorError>> DataFabricEngine::connect(
    std::string database_url, bool auto_migrate, std::chrono::milliseconds slow_query_threshold) {
  auto opening = express::VantorExpress::open(std::move(database_url), auto_migrate);
  VERIDED_CO_TRY(opened, co_await std::move(opening));
  const auto mode = auto_migrate ? express::AutoMigrateMode::FailFast : express::AutoMigrateMode::Off;
  co_return std::make_shared<DataFabricEngine>(std::move(*opened), slow_query_threshold, FabricClocks{}, mode);
}

// registrar_ is built from the member express_, because the parameter has been moved from by then;
// express_ must therefore stay declared before registrar_.
DataFabricEngine::DataFabricEngine(std::shared_ptr<express::VantorExpress> express,
                                   std::chrono::milliseconds slow_query_threshold, FabricClocks clocks,
                                   express::AutoMigrateMode auto_migrate)
    : express_(std::move(express)),
      registrar_(std::make_shared<express::MigratingRegistrar>(express_, auto_migrate)),
      clocks_(std::move(clocks)),
      queries_(slow_query_threshold) {}

async::Task<Result<void, VantorError>> DataFabricEngine::register_model(model::ModelDefinition model) {
  auto registering = registrar_->register_model(std::move(model));
  co_return co_await std::move(registering);
}

Result<void, VantorError> DataFabricEngine::register_source(std::string name, std::unique_ptr<SourceAdapter> adapter) {
  std::lock_guard lock(sources_mu_);
  // The check and the insert share one lock, so of two threads adding the same name one is
  // refused, and the entry already there keeps its adapter and breaker state.
  if (sources_.contains(name))
    return std::unexpected(VantorError::Config{fmt::format("source adapter already registered: {}", name)});
  SourceEntry entry;
  // Shared ownership lets a fetch keep the adapter alive while it waits outside the lock.
  entry.adapter = std::shared_ptr<SourceAdapter>(std::move(adapter));
  sources_.emplace(std::move(name), std::move(entry));
  return {};
}

std::vector<std::string> DataFabricEngine::source_names() const {
  std::lock_guard lock(sources_mu_);
  std::vector<std::string> out;
  out.reserve(sources_.size());
  for (const auto& [name, entry] : sources_) out.push_back(name);
  return out;
}

std::optional<BreakerSnapshot> DataFabricEngine::breaker(std::string_view name) const {
  std::lock_guard lock(sources_mu_);
  auto it = sources_.find(name);
  if (it == sources_.end()) return std::nullopt;
  return BreakerSnapshot{it->second.state, it->second.consecutive_failures, it->second.last_good.has_value()};
}

// Takes no lock itself, since admit calls it while holding sources_mu_. fetched_at is the time
// this answer is made, for cached data too; live data gets freshness 1.0 and a cached answer 0.5.
FetchResult DataFabricEngine::result(const std::string& name, core::Value data, bool live, std::uint8_t kind) const {
  FetchResult out;
  out.data = std::move(data);
  out.fetched_at = core::utc_now_rfc3339(clocks_.wall);
  out.status_message =
      live ? fmt::format("live fetch from source '{}'", name)
           : fmt::format("degraded: circuit breaker open for source '{}'; serving last-known-good cached data", name);
  out.source_tag = "source:" + name;
  out.freshness = live ? 1.0 : 0.5;
  out.kind_code = kind;
  return out;
}

// The breaker check: an open breaker whose cool-down has not passed answers from the
// last-known-good value or refuses; one whose cool-down has passed turns half-open.
Result<DataFabricEngine::Admission, VantorError> DataFabricEngine::admit(const std::string& name) {
  std::lock_guard lock(sources_mu_);
  auto it = sources_.find(name);
  if (it == sources_.end()) return std::unexpected(not_registered(name));
  SourceEntry& e = it->second;
  if (e.state == CircuitState::Open) {
    const auto now = clocks_.monotonic();
    // A clock reading at or before the failure counts as no time passed, so the difference is
    // never negative.
    const auto since = e.last_failure_at && now > *e.last_failure_at ? now - *e.last_failure_at
                                                                     : std::chrono::steady_clock::duration::zero();
    // From exactly kCoolDown on, the breaker turns half-open and this call goes on to the adapter.
    // The failure count is left as it is, which lets one failed trial reopen the breaker in
    // settle.
    if (e.last_failure_at && since >= kCoolDown) {
      e.state = CircuitState::HalfOpen;
    } else if (e.last_good) {
      // The null adapter goes with a degraded answer; fetch_source returns it without calling
      // settle, so cached answers change neither the count nor the cool-down.
      return Admission{nullptr, result(name, *e.last_good, false, e.adapter->kind_code())};
    } else {
      return std::unexpected(VantorError::Config{fmt::format("circuit breaker open for source '{}' (failures: {}, state: {})",
                                                             name, e.consecutive_failures,
                                                             circuit_state_text(e.state))});
    }
  }
  return Admission{e.adapter, std::nullopt};
}

Result<void, VantorError> DataFabricEngine::settle(const std::string& name,
                                                   const Result<core::Value, VantorError>& outcome) {
  std::lock_guard lock(sources_mu_);
  auto it = sources_.find(name);
  if (it == sources_.end()) return std::unexpected(not_registered(name));
  SourceEntry& e = it->second;
  const auto now = clocks_.monotonic();
  if (outcome) {
    e.consecutive_failures = 0;
    e.state = CircuitState::Closed;
    e.last_success_at = now;
    // The copy kept here is what admit serves while the breaker is open; a failure leaves it in
    // place.
    e.last_good = *outcome;
  } else {
    ++e.consecutive_failures;
    e.last_failure_at = now;
    // Only a success resets the count, so when a half-open trial fails the count is already at or
    // past the threshold and the breaker opens again, its cool-down starting from the time just
    // set. With a threshold of 3, say, the third failure opens it and a failed trial makes the
    // count 4.
    if (e.consecutive_failures >= kFailureThreshold) e.state = CircuitState::Open;
  }
  return {};
}

async::Task<Result<FetchResult, VantorError>> DataFabricEngine::fetch_source(std::string name,
                                                                             std::optional<std::string> query) {
  // A caller refused here does not reach admit, so the refusal cannot turn an open breaker
  // half-open.
  if (auto ok = reservoir::check_caller_boundary(express_->engine()->reservoir_binding()); !ok)
    co_return std::unexpected(ok.error());
  VERIDED_CO_TRY(admitted, admit(name));
  if (admitted->degraded) co_return std::move(*admitted->degraded);

  const std::shared_ptr<SourceAdapter> adapter = std::move(admitted->adapter);
  auto fetching = adapter->fetch(std::move(query));
  Result<core::Value, VantorError> fetched = co_await std::move(fetching);
  const std::uint8_t kind = adapter->kind_code();
  // Settling comes before the fetch error is returned; otherwise failed fetches would not be
  // counted and the breaker would never open.
  if (auto settled = settle(name, fetched); !settled) co_return std::unexpected(settled.error());
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  co_return result(name, std::move(*fetched), true, kind);
}

void DataFabricEngine::record_query(std::string_view operation, std::string_view model,
                                    std::chrono::steady_clock::time_point started, bool ok) {
  express::record_fabric_query(queries_, operation, model, started, ok);
}

async::Task<Result<express::Record, VantorError>> DataFabricEngine::create(std::string model, express::Record data) {
  // The guard gets a pointer into data, so the check has to finish before data is moved into the
  // call. A refused write returns before the clock starts and is not recorded in the statistics.
  if (auto ok = express::check_write_allowed(write_state_, {"create", model, body(data)}); !ok)
    co_return std::unexpected(ok.error());
  const auto started = std::chrono::steady_clock::now();
  // model is passed without a move because record_query still needs it after the await.
  auto creating = express_->create(model, std::move(data));
  auto created = co_await std::move(creating);
  record_query("create", model, started, created.has_value());
  co_return created;
}

async::Task<Result<express::Record, VantorError>> DataFabricEngine::update(std::string model, core::Value id,
                                                                          express::Record data) {
  if (auto ok = express::check_write_allowed(write_state_, {"update", model, body(data)}); !ok)
    co_return std::unexpected(ok.error());
  const auto started = std::chrono::steady_clock::now();
  auto updating = express_->update(model, std::move(id), std::move(data), false, {});
  auto updated = co_await std::move(updating);
  record_query("update", model, started, updated.has_value());
  co_return updated;
}

async::Task<Result<std::optional<express::Record>, VantorError>> DataFabricEngine::read(std::string model,
                                                                                     core::Value id) {
  const auto started = std::chrono::steady_clock::now();
  auto reading = express_->read(model, std::move(id));
  auto found = co_await std::move(reading);
  // A row that is not found still counts as a success: the result then holds an empty optional,
  // and only an error makes ok false.
  record_query("read", model, started, found.has_value());
  co_return found;
}

async::Task<Result<bool, VantorError>> DataFabricEngine::remove(std::string model, core::Value id) {
  // A delete carries no record, so the guard gets null in place of a body.
  if (auto ok = express::check_write_allowed(write_state_, {"delete", model, nullptr}); !ok)
    co_return std::unexpected(ok.error());
  const auto started = std::chrono::steady_clock::now();
  auto removing = express_->remove(model, std::move(id), std::nullopt);
  auto removed = co_await std::move(removing);
  record_query("delete", model, started, removed.has_value());
  co_return removed;
}

async::Task<Result<express::Records, VantorError>> DataFabricEngine::list(std::string model,
                                                                         FabricListOptions options) {
  express::ListOptions query;
  // Options are carried over one by one, so a field added to FabricListOptions has no effect until
  // it is copied here; the rest of ListOptions keeps its defaults.
  query.filters = std::move(options.filters);
  query.order_by = std::move(options.order_by);
  query.descending = options.descending;
  query.limit = options.limit;
  query.offset = options.offset;
  const auto started = std::chrono::steady_clock::now();
  auto listing = express_->list(model, std::move(query));
  auto listed = co_await std::move(listing);
  record_query("list", model, started, listed.has_value());
  co_return listed;
}

async::Task<Result<std::int64_t, VantorError>> DataFabricEngine::count(std::string model) {
  const auto started = std::chrono::steady_clock::now();
  auto counting = express_->count(model, std::nullopt, std::nullopt);
  auto counted = co_await std::move(counting);
  record_query("count", model, started, counted.has_value());
  co_return counted;
}

std::optional<DataClassification> DataFabricEngine::field_classification(std::string_view model,
                                                                           std::string_view field) const {
  auto found = express_->lookup_model(model);
  // An unknown model and an unknown field both give none, so the caller cannot tell them apart; a
  // found field gives its own declared classification.
  if (!found) return std::nullopt;
  const model::FieldDef* f = (*found)->find_field(field);
  if (!f) return std::nullopt;
  return f->classification;
}

void DataFabricEngine::set_retention(retention::DataRetentionEnforcer retention) {
  std::lock_guard lock(governance_mu_);
  retention_ = std::move(retention);
}

void DataFabricEngine::set_classification_policy(model::ClassificationPolicy policy) {
  // The express layer is given the policy before it is moved into the member; the other order
  // would pass on a moved-from object. The call is made outside governance_mu_.
  express_->set_classification_policy(policy);
  std::lock_guard lock(governance_mu_);
  classification_policy_ = std::move(policy);
}

bool DataFabricEngine::has_retention() const {
  std::lock_guard lock(governance_mu_);
  return retention_.has_value();
}

bool DataFabricEngine::has_classification_policy() const {
  std::lock_guard lock(governance_mu_);
  return classification_policy_.has_value();
}

std::optional<retention::RetentionAction> DataFabricEngine::retention_action(std::string_view field,
                                                                             std::uint32_t age_days) const {
  std::lock_guard lock(governance_mu_);
  // None means that no enforcer is set. With one set, the first entry whose name equals the field
  // decides, and a field without an entry is retained.
  if (!retention_) return std::nullopt;
  for (const auto& [name, policy] : retention_->entries())
    if (name == field) return retention::action_for(policy, age_days);
  return retention::RetentionAction::Retain;
}

std::string DataFabricEngine::representation() const {
  // Each helper takes governance_mu_ itself, so this function must not hold it; the two answers
  // are read separately and are not one snapshot.
  return fmt::format("DataFabricEngine(classification={}, retention={})", has_classification_policy(),
                     has_retention());
}

}  // namespace verided::vantor::fabric
