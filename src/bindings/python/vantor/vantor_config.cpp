// VantorConfig and PoolSize: construction (argument rules, deprecated aliases, the
// credential provider), the static constructors, the read-only attributes and the
// representations.
#include "bindings/python/vantor/vantor_config.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "bindings/python/workflow/runtime_config.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "bindings/python/vantor/classification_policy.hpp"
#include "bindings/python/vantor/model_definition.hpp"
#include "core/text_forms.hpp"
#include "redact/url_mask.hpp"

namespace verided::py::vantor {

namespace connection = verided::vantor::connection;

namespace {

// The defaults quoted here are written out a second time in the constructor's argument list in
// define(), and that list is what takes effect, so change both together. One default is set
// elsewhere: max_lifetime_secs arrives as None and becomes 1800 in make_config.
constexpr const char kVantorConfigDoc[] =
    "Configuration for a Vantor database connection pool.\n"
    "\n"
    "Args:\n"
    "    database_url: The database URL (required).\n"
    "    min_connections: Minimum pool connections (default 1).\n"
    "    connect_timeout_secs: Connection timeout in seconds (default 30).\n"
    "    idle_timeout_secs: Idle connection timeout in seconds (default None = no limit).\n"
    "    max_lifetime_secs: Maximum connection lifetime in seconds (default None = 1800).\n"
    "    auto_migrate: Auto-create tables on register_model (default False).\n"
    "    test_mode: Whether this is a test configuration (default False).\n"
    "    pool_size: Pool sizing strategy: a PoolSize, an int (fixed) or \"auto\" (default None = auto).\n"
    "    enable_pool_monitor: Background pool monitoring (default True).\n"
    "    leak_detection_threshold_secs: Leak detection threshold in seconds, 0 disables it (default 30).\n"
    "    enable_query_cache: Query caching (default False).\n"
    "    query_cache_ttl_secs: Query cache TTL in seconds (default 60).\n"
    "    query_cache_max_entries: Maximum query cache entries (default 10000).\n"
    "    enable_lightweight_pool: The lightweight read-only pool (default True).\n"
    "    pool_timeout: Deprecated; use connect_timeout_secs.\n"
    "    pool_recycle: Deprecated; use max_lifetime_secs.\n"
    "    max_overflow: Not supported by the native pool; use pool_size.\n"
    "    credential_provider: Optional zero-argument callable returning a freshly resolved\n"
    "        connection DSN (the complete connection string with a current access token\n"
    "        embedded), for token-based authentication against cloud databases. Every pool\n"
    "        is built from the returned DSN, and the callable is called again on a\n"
    "        background refresh cadence so that connections opened after the first token\n"
    "        expires get a fresh credential. Fail-closed: if it raises or returns a\n"
    "        non-string, engine construction raises; a stale credential is never used. The\n"
    "        returned DSN is a live secret and is never logged.\n"
    "    credential_refresh_interval_secs: Refresh cadence in seconds (a float; None = the\n"
    "        300-second default). Must be shorter than the token's lifetime; ignored\n"
    "        without a credential_provider.\n"
    "    pg_type_mode: How timestamp, JSON and UUID columns are declared on PostgreSQL:\n"
    "        \"native\" emits native column types so that ordinary temporal SQL works;\n"
    "        \"any_compat\" (default) keeps the historical text columns. Applies only to\n"
    "        models that did not choose their own mode. On an existing deployment widen the\n"
    "        live columns before switching: the switch does not fail closed, since\n"
    "        PostgreSQL accepts the bind into a text column and silently stores the native\n"
    "        type's output form. Any other value raises ValueError.\n"
    "    classification_migration_window: An explicit ClassificationMigrationWindow\n"
    "        (default None: closed), applied at registration and read-back; announced for\n"
    "        removal in a later release.";

// Describes the strategies only; the numbers are worked out later by the engine, since a PoolSize
// holds just a kind and a count.
constexpr const char kPoolSizeDoc[] =
    "Pool sizing strategy.\n"
    "\n"
    "- ``auto``: size from the server's connection limit.\n"
    "- ``fixed(n)``: exactly n connections.\n"
    "- ``per_worker(n)``: n connections multiplied by the detected worker count.\n"
    "\n"
    "Example:\n"
    "\n"
    "```python\n"
    "config = VantorConfig(\"postgresql://localhost/app\", pool_size=PoolSize.fixed(20))\n"
    "```";

// Shared by the refusals in pool_size_of for a bool, an integer out of range and an unsupported
// type. A wrong string has a message of its own, which quotes the text.
constexpr const char kPoolSizeOfKindError[] = "pool_size must be a PoolSize, int, or \"auto\"";

// ---- PoolSize

PyPoolSize pool_auto() { return PyPoolSize(connection::PoolSize::automatic()); }
// Gives the same strategy as the integer shorthand: PoolSize.fixed(20) and pool_size=20 both end
// up as PoolSize::fixed(20).
PyPoolSize pool_fixed(CountArg<std::uint32_t> n) { return PyPoolSize(connection::PoolSize::fixed(n)); }
// Stores the count per worker and not the product. The worker count is applied when the engine
// resolves the size, so the same object can give different totals in different environments.
PyPoolSize pool_per_worker(CountArg<std::uint32_t> n) { return PyPoolSize(connection::PoolSize::per_worker(n)); }
// Serves both repr() and str(), and shares pool_size_text with config_repr, so a strategy reads
// the same on its own and inside a configuration.
std::string pool_repr(const PyPoolSize& self) { return pool_size_text(self.size); }

// ---- VantorConfig arguments

// None, a PoolSize, an int of 32 bits or "auto".
std::expected<connection::PoolSize, ErrorValue> pool_size_of(const PyRef& arg) {
  // The tests below run from the most specific to the most general, and their order matters: None
  // first, then a PoolSize, then bool before int, then a string. Whatever is left is refused.
  PyObject* o = arg.get();
  if (o == Py_None) return connection::PoolSize::automatic();
  // The type object can be null when the class could not be set up. An exception is pending in
  // that case and has to be returned before the type is used.
  PyTypeObject* type = type_object<PyPoolSize>();
  if (type == nullptr) return std::unexpected(pending_error());
  // Checked before loading so that another type is not an error yet: an int or a string simply
  // falls through to its own branch. Instances of subclasses pass this test as well.
  if (PyObject_TypeCheck(o, type)) {
    SharedRefLoader<PyPoolSize> pool;
    if (!pool.load(o)) return std::unexpected(pending_error());
    // The strategy is copied out, so the configuration does not depend on the Python object
    // afterwards.
    return pool.get().size;
  }
  // A bool is an int to Python, but True is no pool of one connection.
  if (PyBool_Check(o)) return std::unexpected(value_error(kPoolSizeOfKindError));
  // Accepts 0 to 4294967295. The value is read as 64 bits first so that a larger one can be
  // recognised and not cut down: 4294967296 would become 0 in a plain cast to 32 bits.
  if (PyLong_Check(o)) {
    const unsigned long long n = PyLong_AsUnsignedLongLong(o);
    // The all-ones result is both the error mark and a possible value, so PyErr_Occurred() tells
    // them apart. -1 and 2**64 raise OverflowError inside Python and are caught by the first half;
    // 4294967296 converts cleanly and is caught by the second.
    if ((n == static_cast<unsigned long long>(-1) && PyErr_Occurred()) || n > UINT32_MAX) {
      // Drops the OverflowError so that both cases report the same ValueError and no old exception
      // stays pending next to the new one.
      PyErr_Clear();
      return std::unexpected(value_error(kPoolSizeOfKindError));
    }
    return connection::PoolSize::fixed(static_cast<std::uint32_t>(n));
  }
  // The only accepted string is "auto", compared exactly: "Auto" and "20" are refused, and a
  // number has to be passed as an int.
  if (PyUnicode_Check(o)) {
    Loader<std::string> text;
    // Loading can fail although the object is a string, for example when it holds a lone surrogate
    // that has no UTF-8 form. The pending exception is then passed on as it is.
    if (!text.load(o)) return std::unexpected(pending_error());
    if (text.value == "auto") return connection::PoolSize::automatic();
    return std::unexpected(value_error(
        fmt::format("invalid pool_size string: {} (expected \"auto\")", core::text_forms::string_debug(text.value))));
  }
  return std::unexpected(value_error(kPoolSizeOfKindError));
}

// The engine's type mode from the model rule's text check.
std::expected<connection::PgTypeMode, ErrorValue> pg_type_mode_of(std::string_view text) {
  // Uses the same parser as the model side, so an engine and a model accept the same spellings and
  // refuse others with the same error.
  auto mode = parse_pg_type_mode(text);
  if (!mode) return std::unexpected(std::move(mode.error()));
  // Model and engine each have their own enum, so the value is mapped by hand. Whatever is not
  // Native becomes AnyCompat, so a mode added to the model enum needs a branch of its own here.
  return *mode == verided::vantor::model::PgTypeMode::Native ? connection::PgTypeMode::Native : connection::PgTypeMode::AnyCompat;
}

// The Python callable behind a credential provider. The reference goes back through the
// deferred pool, since the last copy may be released on a thread without the lock.
struct PythonCallable {
  // release() hands over the reference the PyRef owned, without a new increment. From then on the
  // destructor is the one place that gives it back.
  explicit PythonCallable(PyRef callable) : object(callable.release()) {}
  ~PythonCallable() { defer_decref(object); }
  // A copy would hold the same pointer without a reference of its own, and the two destructors
  // would give back one reference twice. Sharing goes through the shared_ptr in
  // credential_provider_of instead.
  PythonCallable(const PythonCallable&) = delete;
  PythonCallable& operator=(const PythonCallable&) = delete;
  // An owned reference. Calling it needs the interpreter lock, which call_credential_provider
  // takes for itself.
  PyObject* object;
};

// Gives the provider's failures one error kind, so they reach the engine as configuration errors.
verided::vantor::VantorError provider_refused(std::string text) { return verided::vantor::VantorError::Config{std::move(text)}; }

// Calls the provider with the interpreter lock taken; the DSN, or the configuration error
// that names what went wrong (never the Python exception, which could carry the secret).
Result<std::string, verided::vantor::VantorError> call_credential_provider(const PythonCallable& callable) {
  // The engine may call from a thread that does not hold the lock, so it is taken here. It is
  // declared before `dsn` because locals are destroyed in reverse order: the Python string must be
  // released while the lock is still held.
  GilAcquire gil;
  PyRef dsn = PyRef::steal(PyObject_CallNoArgs(callable.object));
  if (!dsn) {
    // The error travels on as a C++ value, so the Python exception has to be cleared. Left
    // pending, it would disturb the next Python call made on this thread.
    PyErr_Clear();
    return std::unexpected(provider_refused("credential provider callback failed"));
  }
  // Checked separately because PyObject_CallNoArgs succeeds with any return type. A provider that
  // returns None or bytes ends here.
  if (!PyUnicode_Check(dsn.get())) return std::unexpected(provider_refused("credential provider callback returned a non-string value"));
  Py_ssize_t size = 0;
  // The returned pointer belongs to the Python string and is valid only as long as `dsn` lives,
  // which is why the text is copied before returning.
  const char* text = PyUnicode_AsUTF8AndSize(dsn.get(), &size);
  // A string with a lone surrogate passes the type check but cannot be encoded as UTF-8. It raises
  // an exception, which is cleared for the same reason as above.
  if (text == nullptr) {
    PyErr_Clear();
    return std::unexpected(provider_refused("credential provider callback returned a non-string value"));
  }
  // Copies by length and not up to the first null byte. A seven-byte text with a null in fourth
  // place keeps its seven bytes, so the check below can see the null; a plain C string copy would
  // silently stop after three.
  std::string out(text, static_cast<std::size_t>(size));
  if (out.find('\0') != std::string::npos)
    return std::unexpected(provider_refused("credential provider callback returned a DSN containing a null byte"));
  return out;
}

// Turns the Python callable into the C++ callback that the engine stores. Nothing is cached: each
// call of the callback calls Python again and so can return a new token.
connection::CredentialProvider credential_provider_of(PyRef callable) {
  // Copies of the lambda share this one holder, so copying the callback touches no Python
  // reference count and needs no lock. The reference is given back once, when the last copy goes.
  auto held = std::make_shared<const PythonCallable>(std::move(callable));
  return [held] { return call_credential_provider(*held); };
}

// The deprecated aliases, in their fixed order; each warns on every use.
std::expected<void, ErrorValue> apply_deprecated(connection::VantorConfig& config, std::optional<CountArg<std::uint64_t>> pool_timeout,
                                                 std::optional<std::uint64_t> pool_recycle,
                                                 std::optional<CountArg<std::uint32_t>> max_overflow) {
  // The alias wins over the current name: connect_timeout_secs=60 with pool_timeout=5 gives 5. The
  // warning comes first, and if it turns into an exception, as a Python warning filter can demand,
  // the call ends before the field is written.
  if (pool_timeout) {
    if (!warn_deprecated("pool_timeout is deprecated, use connect_timeout_secs instead"))
      return std::unexpected(pending_error());
    config.connect_timeout_secs = *pool_timeout;
  }
  // Replaces the lifetime already set by make_config, including its 1800 fallback:
  // pool_recycle=900 gives 900 whether or not max_lifetime_secs was passed.
  if (pool_recycle) {
    if (!warn_deprecated("pool_recycle is deprecated, use max_lifetime_secs instead"))
      return std::unexpected(pending_error());
    config.max_lifetime_secs = *pool_recycle;
  }
  // Warns but stores nothing: max_overflow=10 leaves the pool size as it was.
  if (max_overflow &&
      !warn_deprecated("max_overflow is not supported by the native pool and is ignored; use pool_size instead"))
    return std::unexpected(pending_error());
  return {};
}

// Checks the arguments that need more than a type conversion, fills one record and wraps it. It
// opens no connection and does not call the credential provider. An error on the way returns
// before the record is wrapped, so Python does not see a half-filled configuration.
std::expected<PyVantorConfig, ErrorValue> make_config(
    std::string database_url, CountArg<std::uint32_t> min_connections, CountArg<std::uint64_t> connect_timeout_secs,
    std::optional<CountArg<std::uint64_t>> idle_timeout_secs, std::optional<CountArg<std::uint64_t>> max_lifetime_secs,
    bool auto_migrate, bool test_mode, PyRef pool_size, bool enable_pool_monitor,
    CountArg<std::uint64_t> leak_detection_threshold_secs, bool enable_query_cache,
    CountArg<std::uint64_t> query_cache_ttl_secs, CountArg<std::uint64_t> query_cache_max_entries,
    bool enable_lightweight_pool, std::optional<CountArg<std::uint64_t>> pool_timeout,
    std::optional<CountArg<std::uint64_t>> pool_recycle, std::optional<CountArg<std::uint32_t>> max_overflow, PyRef credential_provider, PyRef credential_refresh_interval_secs,
    std::string pg_type_mode, std::optional<PyClassificationMigrationWindow> classification_migration_window) {
  // Done before the record is built, so a wrong pool_size is reported ahead of errors in the type
  // mode, the refresh interval and the deprecated arguments.
  auto size = pool_size_of(pool_size);
  if (!size) return std::unexpected(std::move(size.error()));
  // Starts from the record that from_url makes and then overwrites fields with the arguments, so
  // the defaults listed in define() apply to those fields.
  connection::VantorConfig c = connection::VantorConfig::from_url(std::move(database_url));
  c.min_connections = min_connections;
  c.connect_timeout_secs = connect_timeout_secs;
  // None stays empty and means no limit, unlike the lifetime on the next line, where None is
  // replaced by a number.
  c.idle_timeout_secs = idle_timeout_secs;
  // Left out or None gives 1800 seconds; an explicit 600 gives 600. The attribute therefore reads
  // back 1800 after None was passed.
  c.max_lifetime_secs = max_lifetime_secs ? max_lifetime_secs->value : 1800;
  c.auto_migrate = auto_migrate;
  c.test_mode = test_mode;
  c.pool_size = *size;
  c.enable_pool_monitor = enable_pool_monitor;
  c.leak_detection_threshold_secs = leak_detection_threshold_secs;
  c.enable_query_cache = enable_query_cache;
  c.query_cache_ttl_secs = query_cache_ttl_secs;
  c.query_cache_max_entries = query_cache_max_entries;
  c.enable_lightweight_pool = enable_lightweight_pool;
  // The default "any_compat" takes the same path as a value from the caller, so an unknown text is
  // the only way to fail here.
  auto mode = pg_type_mode_of(pg_type_mode);
  if (!mode) return std::unexpected(std::move(mode.error()));
  c.pg_type_mode = *mode;
  // Without a window the field keeps the value from from_url; only the model list of the given
  // window is taken over.
  if (classification_migration_window) c.migration_window = classification_migration_window->window.models();
  // The refresh interval is looked at only inside this branch, so without a provider even an
  // unusable interval raises no error.
  if (credential_provider.get() != Py_None) {
    if (credential_refresh_interval_secs.get() != Py_None) {
      // Accepts whatever Python can turn into a float, so the integer 120 works like 120.0.
      const double seconds = PyFloat_AsDouble(credential_refresh_interval_secs.get());
      // -1.0 is both the error mark and a possible number, so the pending exception decides. A
      // real -1.0 goes on to checked_duration, which judges the range and names the argument in
      // its error.
      if (seconds == -1.0 && PyErr_Occurred()) return std::unexpected(pending_error());
      auto interval = workflow::checked_duration(seconds, "credential_refresh_interval_secs");
      if (!interval) return std::unexpected(std::move(interval.error()));
      c.credential_refresh_interval_secs = std::chrono::duration<double>(interval->as_seconds());
    }
    c.credential_provider =
        std::make_shared<const connection::CredentialProvider>(credential_provider_of(std::move(credential_provider)));
  }
  // Runs after the other checks for two reasons: the aliases must overwrite the fields set above,
  // and a call that fails on a wrong argument gives no deprecation warning first.
  if (auto warned = apply_deprecated(c, pool_timeout, pool_recycle, max_overflow); !warned)
    return std::unexpected(std::move(warned.error()));
  return PyVantorConfig{std::move(c)};
}

// Fills the record directly and bypasses make_config, so the constructor's defaults do not apply;
// a setting that tests depend on has to be set here.
PyVantorConfig test_config() {
  connection::VantorConfig c = connection::VantorConfig::from_url("sqlite::memory:");
  c.min_connections = 1;
  // One connection, because each connection to an in-memory SQLite database sees a database of its
  // own. With two, a table created through the first would be missing on the second.
  c.pool_size = connection::PoolSize::fixed(1);
  c.auto_migrate = true;
  c.test_mode = true;
  // This and the next three settings switch off monitoring, leak detection (0 disables it), the
  // query cache and the second pool, so a test works with its single connection and nothing
  // cached.
  c.enable_pool_monitor = false;
  c.leak_detection_threshold_secs = 0;
  c.enable_query_cache = false;
  c.enable_lightweight_pool = false;
  c.connect_timeout_secs = 30;
  c.max_lifetime_secs = 1800;
  c.idle_timeout_secs = std::nullopt;
  return PyVantorConfig{std::move(c)};
}

// ---- VantorConfig reads

std::string config_url_redacted(const PyVantorConfig& self) { return redact::url_mask::mask_urls_in_text(self.config.database_url); }
// Returns the stored text as it is, credentials included. For output meant for a log, use
// config_url_redacted, which masks them.
std::string config_url(const PyVantorConfig& self) { return self.config.database_url; }
std::uint32_t config_min(const PyVantorConfig& self) { return self.config.min_connections; }
std::uint64_t config_connect_timeout(const PyVantorConfig& self) { return self.config.connect_timeout_secs; }
// An empty value becomes None in Python and means no limit.
std::optional<std::uint64_t> config_idle_timeout(const PyVantorConfig& self) { return self.config.idle_timeout_secs; }
// Optional by type, but configurations from make_config and test_config hold a number here, since
// both write one.
std::optional<std::uint64_t> config_max_lifetime(const PyVantorConfig& self) { return self.config.max_lifetime_secs; }
bool config_auto_migrate(const PyVantorConfig& self) { return self.config.auto_migrate; }
bool config_test_mode(const PyVantorConfig& self) { return self.config.test_mode; }
// Wraps a copy of the strategy in a new object. Whatever form the caller used, a PoolSize comes
// back: pool_size=20 reads as PoolSize.fixed(20), and None or "auto" as PoolSize.Auto.
PyPoolSize config_pool_size(const PyVantorConfig& self) { return PyPoolSize(self.config.pool_size); }
bool config_pool_monitor(const PyVantorConfig& self) { return self.config.enable_pool_monitor; }
std::uint64_t config_leak_threshold(const PyVantorConfig& self) { return self.config.leak_detection_threshold_secs; }
bool config_query_cache(const PyVantorConfig& self) { return self.config.enable_query_cache; }
std::uint64_t config_cache_ttl(const PyVantorConfig& self) { return self.config.query_cache_ttl_secs; }
std::uint64_t config_cache_entries(const PyVantorConfig& self) { return self.config.query_cache_max_entries; }
bool config_lightweight(const PyVantorConfig& self) { return self.config.enable_lightweight_pool; }

// Leaves the URL out altogether and does not mask it. A fixed pool of 20 with the default minimum
// gives VantorConfig(url=[REDACTED], pool_size=PoolSize.fixed(20), min=1).
std::string config_repr(const PyVantorConfig& self) {
  return fmt::format("VantorConfig(url=[REDACTED], pool_size={}, min={})", pool_size_text(self.config.pool_size),
                     self.config.min_connections);
}

}  // namespace

// Writes the strategy the way Python code would spell it: a per-worker count of 5 gives
// "PoolSize.per_worker(5)". The names have to match those bound in define().
std::string pool_size_text(const connection::PoolSize& size) {
  // There is no default case, so a compiler that checks enum switches can point out a new kind.
  // Auto leaves the switch and shares the final return, as it has no count to print.
  switch (size.kind()) {
    case connection::PoolSize::Kind::Fixed:
      return fmt::format("PoolSize.fixed({})", size.count());
    case connection::PoolSize::Kind::PerWorker:
      return fmt::format("PoolSize.per_worker({})", size.count());
    case connection::PoolSize::Kind::Auto:
      break;
  }
  return "PoolSize.Auto";
}

}  // namespace verided::py::vantor

namespace verided::py {

// Offers the automatic strategy both as the static method auto_() and as the variant Auto;
// pool_size_text prints the second form. No constructor is bound here, so Python code obtains a
// PoolSize through these members.
ClassDef<vantor::PyPoolSize> PyClass<vantor::PyPoolSize>::define() {
  using namespace vantor;
  return ClassDef<PyPoolSize>("PoolSize", kPoolSizeDoc)
      .static_method<&pool_auto>("auto_",
                                 "Automatic detection: size the pool from the server's connection limit "
                                 "and the worker count.")
      .static_method<&pool_fixed>("fixed", "Fixed number of pool connections.", {"n"})
      .static_method<&pool_per_worker>("per_worker", "Per-worker connections (multiplied by detected worker count)",
                                       {"n"})
      .variant<PyPoolSize::Variant::Auto>("Auto")
      .repr<&pool_repr>()
      .str<&pool_repr>();
}

// The attributes are bound as getters without setters, so a configuration is fixed once it has
// been built. A new option needs a parameter in make_config, a name in this list, a line in the
// help text and a getter.
ClassDef<vantor::PyVantorConfig> PyClass<vantor::PyVantorConfig>::define() {
  using namespace vantor;
  // The names must stand in the order of make_config's parameters. Neighbours often share a type,
  // so swapping query_cache_ttl_secs and query_cache_max_entries, for example, would still compile
  // and would store 60 and 10000 in each other's fields.
  return ClassDef<PyVantorConfig>("VantorConfig", kVantorConfigDoc)
      .constructor<&make_config>({"database_url", arg("min_connections", 1), arg("connect_timeout_secs", 30),
                                  arg("idle_timeout_secs", none), arg("max_lifetime_secs", none),
                                  arg("auto_migrate", false), arg("test_mode", false), arg("pool_size", none),
                                  arg("enable_pool_monitor", true), arg("leak_detection_threshold_secs", 30),
                                  arg("enable_query_cache", false), arg("query_cache_ttl_secs", 60),
                                  arg("query_cache_max_entries", 10000), arg("enable_lightweight_pool", true),
                                  arg("pool_timeout", none), arg("pool_recycle", none), arg("max_overflow", none),
                                  arg("credential_provider", none), arg("credential_refresh_interval_secs", none),
                                  arg("pg_type_mode", "any_compat"), arg("classification_migration_window", none)})
      .static_method<&test_config>("test", "Create a test configuration: in-memory SQLite with auto_migrate and test_mode.")
      .method<&config_url_redacted>("database_url_redacted",
                                    "Returns the database URL with credentials redacted.\n"
                                    "\n"
                                    "The entire userinfo (user name and password together) is collapsed to\n"
                                    "``***``, not just the password.")
      .getter<&config_url>("database_url", "The database URL.")
      .getter<&config_min>("min_connections", "Minimum pool connections.")
      .getter<&config_connect_timeout>("connect_timeout_secs", "Connection timeout in seconds.")
      .getter<&config_idle_timeout>("idle_timeout_secs", "Idle connection timeout in seconds (None = no limit).")
      .getter<&config_max_lifetime>("max_lifetime_secs", "Maximum connection lifetime in seconds.")
      .getter<&config_auto_migrate>("auto_migrate",
                                    "Whether auto-migrate is enabled (auto-create tables on register_model).")
      .getter<&config_test_mode>("test_mode", "Whether this is a test configuration.")
      .getter<&config_pool_size>("pool_size", "Pool sizing strategy.")
      .getter<&config_pool_monitor>("enable_pool_monitor", "Whether background pool monitoring is enabled.")
      .getter<&config_leak_threshold>("leak_detection_threshold_secs",
                                      "Leak detection threshold in seconds (0 = disabled).")
      .getter<&config_query_cache>("enable_query_cache", "Whether query caching is enabled.")
      .getter<&config_cache_ttl>("query_cache_ttl_secs", "Query cache TTL in seconds.")
      .getter<&config_cache_entries>("query_cache_max_entries", "Maximum query cache entries.")
      .getter<&config_lightweight>("enable_lightweight_pool", "Whether the lightweight read-only pool is enabled.")
      .repr<&config_repr>();
}

}  // namespace verided::py
