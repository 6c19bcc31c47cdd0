// LazyVantor, VantorEngine, VantorEngineBuilder and PoolMetrics, and `Vantor.pool_metrics`.
#include "bindings/python/vantor/engines.hpp"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/vantor/classification_policy.hpp"
#include "bindings/python/vantor/data_classification.hpp"
#include "bindings/python/vantor/engine_call.hpp"
#include "bindings/python/vantor/vantor.hpp"
#include "core/saturating.hpp"
#include "redact/url_mask.hpp"
#include "vantor/express/express.hpp"

namespace verided::py::vantor {

namespace {

namespace connection = verided::vantor::connection;

constexpr const char kLazyVantorDoc[] =
    "Lazy-initialized Vantor connection.\n"
    "\n"
    "No database connection is established until ``get()`` is called.\n"
    "\n"
    "Args:\n"
    "    database_url: The database URL.";

constexpr const char kGetDoc[] =
    "Initialize the underlying connection pool.\n"
    "\n"
    "On the first call this establishes the database connection; later calls are no-ops.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: If the connection cannot be established.";

constexpr const char kVantorEngineDoc[] =
    "A Vantor engine with its enterprise components: query statistics with a slow-query\n"
    "threshold, and optional validation and classification components.\n"
    "\n"
    "Args:\n"
    "    database_url: The database URL.\n"
    "    slow_query_threshold_ms: Average duration in milliseconds above which a query is\n"
    "        slow (default 1000).";

constexpr const char kBuilderDoc[] =
    "Builder of VantorEngine, mirroring the framework's engine builder.\n"
    "\n"
    "Each toggle returns the builder so calls chain. Only toggles with a real effect on\n"
    "the engine exist: validation, the classification policy and the slow-query\n"
    "threshold (and the deprecated classification migration window).\n"
    "\n"
    "Example:\n"
    "\n"
    "```python\n"
    "engine = (VantorEngine.builder(\"sqlite::memory:\")\n"
    "          .enable_validation()\n"
    "          .slow_query_threshold_ms(250)\n"
    "          .build())\n"
    "```";

constexpr const char kWindowSetterDoc[] = "Apply an explicit model-scoped disclosure window, to be removed in a later release.";

constexpr const char kEnableValidationDoc[] =
    "Enable write-side validation with a default empty layer.\n"
    "\n"
    "The layer holds no rules; to validate with rules, build the engine directly from a\n"
    "populated ValidationLayer instead.";

constexpr const char kEnableClassificationDoc[] =
    "Enable read-side classification masking.\n"
    "\n"
    "Args:\n"
    "    mask_threshold: The lowest DataClassification masked on read. Omitted or None means\n"
    "        Sensitive, so Public and Internal stay unmasked.\n"
    "    audit_access: Whether to log access to classified data (default False).";

constexpr const char kSlowThresholdDoc[] = "Set the slow-query threshold in milliseconds (default: 1000).";

constexpr const char kBuildDoc[] =
    "Build the engine, opening the database connection.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: If the connection fails or the runtime cannot be created.";

constexpr const char kPoolMetricsDoc[] = "A point-in-time snapshot of a connection pool.";

// The defaults for a URL alone: no auto-migration, no test mode.
connection::VantorConfig eng_defaults_for(std::string database_url) {
  // The second argument stays false for each lazy connection, because `make_lazy` takes no option
  // besides the URL.
  return verided::vantor::express::VantorExpress::default_config(std::move(database_url), false);
}

// ---- LazyVantor

std::expected<PyLazyVantor, ErrorValue> make_lazy(std::string database_url) {
  // The runtime comes first so that a refusal returns before a configuration or cell exists. Only
  // the configuration goes into the cell here; the connection waits for `lazy_get`.
  auto runtime = new_engine_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  return PyLazyVantor{std::move(*runtime),
                      std::make_shared<connection::EngineCell>(eng_defaults_for(std::move(database_url)))};
}

// Connecting carries no caller clearance of its own.
std::expected<void, ErrorValue> lazy_get(const PyLazyVantor& self) {
  // A released runtime is reported here, before the cell is touched, and its error is passed on
  // without the "failed to initialize Vantor" label. `block_on` is called directly because
  // `call_engine` would carry the caller's clearance into the connect.
  auto handle = self.runtime.access();
  if (!handle) return std::unexpected(std::move(handle.error()));
  // The returned engine is only tested for failure. The cell is what keeps it, and
  // `lazy_initialized` finds it there later.
  auto engine = block_on(**handle, self.cell->ensure_connected());
  if (!engine) return std::unexpected(engine_failure("failed to initialize Vantor", engine.error()));
  return {};
}

// Asks the cell instead of keeping a flag beside it, so the getter and the representation follow
// the cell's own state. Reading it does not connect.
bool lazy_initialized(const PyLazyVantor& self) { return self.cell->get() != nullptr; }

std::string lazy_repr(const PyLazyVantor& self) {
  return lazy_initialized(self) ? "LazyVantor(initialized=True)" : "LazyVantor(initialized=False)";
}

// ---- VantorEngine and its builder

// The builder's request runs on a new runtime with no caller clearance of its own; the
// runtime goes with the request when the connection fails.
std::expected<PyVantorEngine, ErrorValue> eng_build_engine(const PyVantorEngineBuilder& self) {
  // The builder is const and its settings are not moved out, so one builder can build several
  // times. Each call makes a new runtime, so two engines from the same builder do not share one.
  auto runtime = new_engine_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto handle = runtime->access();
  if (!handle) return std::unexpected(std::move(handle.error()));
  // Blocks until the connection is made or refused. `runtime` is still a local here, so both
  // failure returns after this point destroy it, and it moves into the engine object only on
  // success.
  auto built = block_on(**handle, self.builder.build());
  if (!built) return std::unexpected(engine_failure("VantorEngine connection failed", built.error()));
  // The threshold has to be read before the next statement moves `*built` away. Taking it from the
  // built engine instead of from the Python builder gives the constructor and the fluent form the
  // same source for it.
  auto queries = std::make_shared<verided::vantor::express::QueryEngine>(built->slow_query_threshold);
  // The fields are filled in declaration order and destroyed in reverse, so the statistics engine
  // and the built engine are gone before the runtime they were connected on.
  return PyVantorEngine{std::move(*runtime), std::move(*built), std::move(queries)};
}

// Only the native builder is initialised here, so the `slow_query_threshold_ms` beside it keeps
// its member default and a new builder shows slow_ms=1000.
PyVantorEngineBuilder engine_builder(std::string database_url) {
  return PyVantorEngineBuilder{connection::VantorEngineBuilder(std::move(database_url))};
}

// The constructor goes through the same path as the fluent form: it fills a temporary builder and
// hands it to `eng_build_engine`, so both connect in the same way and fail with the same message.
// It requests neither validation nor classification.
std::expected<PyVantorEngine, ErrorValue> eng_make_engine(std::string database_url,
                                                          CountArg<std::uint64_t> slow_query_threshold_ms) {
  PyVantorEngineBuilder settings = engine_builder(std::move(database_url));
  // Sets the native threshold only. The millisecond copy in `settings` stays at 1000, which does
  // not matter because only the representation reads it and this builder is never shown.
  settings.builder.slow_query_threshold(core::saturating_millis(slow_query_threshold_ms));
  return eng_build_engine(settings);
}

// Tests that a component is present, not what it contains: an engine built after
// `eng_enable_validation` answers true although its layer holds no rules.
bool engine_has_validation(const PyVantorEngine& self) { return self.built.validation != nullptr; }
bool engine_has_classification(const PyVantorEngine& self) { return self.built.classification != nullptr; }
// fmt writes a bool in lower case, so an engine with validation alone shows as
// "VantorEngine(validation=true, classification=false)", unlike the Python-style True and False of
// `lazy_repr`.
std::string engine_repr(const PyVantorEngine& self) {
  return fmt::format("VantorEngine(validation={}, classification={})", engine_has_validation(self),
                     engine_has_classification(self));
}

// Hands over the window's models, not the Python window object. The empty return value is the
// `ReturnsSelf` marker that the setters share, and it lets calls chain on the same builder.
ReturnsSelf eng_with_window(PyVantorEngineBuilder& self, const PyClassificationMigrationWindow& window) {
  self.builder.migration_window(window.window.models());
  return {};
}

ReturnsSelf eng_enable_validation(PyVantorEngineBuilder& self) {
  // Each call installs a new empty layer, so calling twice has the same effect as calling once.
  // The layer is shared as const, so rules cannot be added through this pointer afterwards.
  self.builder.validation(std::make_shared<const verided::vantor::validation::ValidationLayer>());
  return {};
}

// The policy is made afresh on each call and replaces the earlier one; nothing is merged. Calling
// with mask_threshold=Public and then with only audit_access=True therefore puts the threshold
// back to its default.
ReturnsSelf eng_enable_classification(PyVantorEngineBuilder& self, std::optional<PyDataClassification> mask_threshold,
                                      bool audit_access) {
  verided::vantor::classification::DataClassificationPolicy policy;
  policy.audit_access = audit_access;
  // When None is given, the framework policy's own initial threshold stays in force. The docstring
  // promises Sensitive for that case, so the two must be kept in agreement.
  if (mask_threshold) policy.mask_threshold = mask_threshold->level;
  self.builder.classification(std::make_shared<const verided::vantor::classification::DataClassificationPolicy>(policy));
  return {};
}

// Writes the threshold twice, and both writes must stay together: the native builder's value is
// what `build` uses, and the field is what the representation prints. With 250 the engine gets 250
// milliseconds and the builder shows slow_ms=250.
ReturnsSelf eng_with_threshold(PyVantorEngineBuilder& self, std::uint64_t ms) {
  self.builder.slow_query_threshold(core::saturating_millis(ms));
  self.slow_query_threshold_ms = ms;
  return {};
}

// A database URL can contain a password, and representations end up in logs and tracebacks, so the
// URL is masked before it is formatted.
std::string eng_builder_repr(const PyVantorEngineBuilder& self) {
  return fmt::format("VantorEngineBuilder(url='{}', validation={}, classification={}, slow_ms={})",
                     redact::url_mask::mask_urls_in_text(self.builder.database_url()), self.builder.has_validation(),
                     self.builder.has_classification(), self.slow_query_threshold_ms);
}

// ---- PoolMetrics

std::uint64_t pool_active(const PyPoolMetrics& self) { return self.metrics.active; }
// Like the other pool getters, this reads the copy stored in the object, so the figures belong to
// one moment and do not follow the pool. A fresh reading needs another `vantor_pool_metrics` call.
std::uint64_t pool_idle(const PyPoolMetrics& self) { return self.metrics.idle; }
std::uint64_t pool_max(const PyPoolMetrics& self) { return self.metrics.max_connections; }
std::uint64_t pool_min(const PyPoolMetrics& self) { return self.metrics.min_connections; }
double pool_utilization(const PyPoolMetrics& self) { return self.metrics.utilization_pct; }

// The utilization is already a percentage and is not multiplied by 100: 37.5 prints as "37.5%" and
// 33.333 as "33.3%". The minimum is left out and is available only through its getter.
std::string pool_metrics_repr(const PyPoolMetrics& self) {
  const auto& m = self.metrics;
  return fmt::format("PoolMetrics(active={}, idle={}, max={}, utilization={:.1f}%)", m.active, m.idle,
                     m.max_connections, m.utilization_pct);
}

}  // namespace

// Reads the snapshot on the calling thread, without a runtime handle or a blocking call. An engine
// that has no snapshot to give yields None, so Python callers must test for it.
std::optional<PyPoolMetrics> vantor_pool_metrics(const PyVantor& self) {
  auto metrics = self.engine->pool_metrics();
  if (!metrics) return std::nullopt;
  return PyPoolMetrics{*metrics};
}

}  // namespace verided::py::vantor

namespace verided::py {

using namespace vantor;

ClassDef<PyLazyVantor> PyClass<PyLazyVantor>::define() {
  return ClassDef<PyLazyVantor>("LazyVantor", kLazyVantorDoc)
      .constructor<&make_lazy>({"database_url"})
      .method<&lazy_get>("get", kGetDoc)
      .getter<&lazy_initialized>("is_initialized", "Returns whether the connection pool has been initialized.")
      .repr<&lazy_repr>();
}

ClassDef<PyVantorEngine> PyClass<PyVantorEngine>::define() {
  // The default of 1000 is written here, in the docstrings and in the builder's member
  // initialiser; a change has to reach all of them.
  return ClassDef<PyVantorEngine>("VantorEngine", kVantorEngineDoc)
      .constructor<&eng_make_engine>({"database_url", arg("slow_query_threshold_ms", 1000)})
      .static_method<&engine_builder>("builder",
                                      "Returns a builder for fluent configuration. It accumulates settings\n"
                                      "without connecting; ``build`` opens the connection.",
                                      {"database_url"})
      .getter<&engine_has_validation>("has_validation", "Whether the engine holds a validation component.")
      .getter<&engine_has_classification>("has_classification",
                                          "Whether the engine holds a classification component.")
      .repr<&engine_repr>();
}

ClassDef<PyVantorEngineBuilder> PyClass<PyVantorEngineBuilder>::define() {
  // No constructor is registered, so Python code obtains a builder through `VantorEngine.builder`.
  // The argument names follow the order of the C++ parameters after `self`.
  return ClassDef<PyVantorEngineBuilder>("VantorEngineBuilder", kBuilderDoc)
      .method<&eng_with_window>("classification_migration_window", kWindowSetterDoc, {"window"})
      .method<&eng_enable_validation>("enable_validation", kEnableValidationDoc)
      .method<&eng_enable_classification>("enable_classification", kEnableClassificationDoc,
                                          {arg("mask_threshold", none), arg("audit_access", false)})
      .method<&eng_with_threshold>("slow_query_threshold_ms", kSlowThresholdDoc, {"ms"})
      .method<&eng_build_engine>("build", kBuildDoc)
      .repr<&eng_builder_repr>();
}

ClassDef<PyPoolMetrics> PyClass<PyPoolMetrics>::define() {
  // Without a constructor, instances come from `vantor_pool_metrics`, and the getters give no way
  // to change them.
  return ClassDef<PyPoolMetrics>("PoolMetrics", kPoolMetricsDoc)
      .getter<&pool_active>("active", "Connections checked out.")
      .getter<&pool_idle>("idle", "Connections idle in the pool.")
      .getter<&pool_max>("max_connections", "Maximum connections.")
      .getter<&pool_min>("min_connections", "Minimum connections.")
      .getter<&pool_utilization>("utilization_pct", "Percentage of the maximum connections currently active.")
      .repr<&pool_metrics_repr>();
}

}  // namespace verided::py
