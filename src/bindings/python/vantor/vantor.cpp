// Vantor: construction, model and node registration, pool sizing, the attributes and the
// representation, and the class definition binding every method of the engine.
#include "bindings/python/vantor/vantor.hpp"

#include <utility>

#include <fmt/format.h>

#include "bindings/python/workflow/workflow_classes.hpp"
#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/vantor/engine_call.hpp"
#include "bindings/python/vantor/engines.hpp"
#include "bindings/python/vantor/model_definition.hpp"
#include "bindings/python/vantor/vantor_config.hpp"
#include "bindings/python/vantor/vantor_express.hpp"
#include "vantor/express/express.hpp"
#include "vantor/nodes/registration.hpp"

namespace verided::py::vantor {

namespace connection = verided::vantor::connection;

namespace {

// Help text for the Python class, passed to ClassDef in define(). The rule it gives for `config`
// is carried out by engine_config, so the two must change together: Vantor("sqlite::memory:",
// config=c) connects to the URL stored in c, and an auto_migrate or test_mode passed next to c has
// no effect.
constexpr const char kVantorDoc[] =
    "Database connection and model management for Vantor.\n"
    "\n"
    "Creates a connection pool, registers models, generates CRUD nodes and manages\n"
    "database tables.\n"
    "\n"
    "Args:\n"
    "    database_url: The database URL (SQLite, PostgreSQL or MySQL).\n"
    "    config: An optional VantorConfig; when given, its own URL, auto_migrate and\n"
    "        test_mode apply and the other arguments are not consulted.\n"
    "    auto_migrate: Create each model's table when it is registered (default False).\n"
    "    test_mode: Mark the engine as a test configuration (default False).\n"
    "\n"
    "Example:\n"
    "\n"
    "```python\n"
    "db = Vantor(\"sqlite::memory:\")\n"
    "users = ModelDefinition(\"User\", \"users\")\n"
    "users.field(\"id\", FieldType.uuid(), primary_key=True)\n"
    "users.field(\"name\", FieldType.text(), required=True)\n"
    "users.auto_timestamps()\n"
    "db.register_model(users)\n"
    "db.create_tables()\n"
    "```";

// The last sentence describes the owner check at the top of vantor_register_nodes; the other
// failures come back from register_engine_nodes and get the prefix "node registration failed"
// there.
constexpr const char kRegisterNodesDoc[] =
    "Register the Vantor-generated CRUD nodes of every registered model into a NodeRegistry.\n"
    "\n"
    "All of them or none: a model that fails its checks, or a node type the registry already\n"
    "holds (another engine's models of the same names), raises RuntimeError naming the model\n"
    "and the node type, and nothing is registered. Raises RuntimeError as well when the\n"
    "registry is already shared with a Runtime.";

// By the formula in this text, a server limit of 100 shared by 4 workers gives 100 / 4 * 0.7 =
// 17.5, so 17 connections. A limit of 10 with 8 workers gives 0.875, which floors to 0 and is
// raised to the minimum of 2.
constexpr const char kResolvePoolSizeDoc[] =
    "Resolve the effective pool size for the current connection.\n"
    "\n"
    "Uses the given strategy, or the configuration's when None:\n"
    "\n"
    "- auto: queries the server's max_connections and computes\n"
    "  floor(server_max / workers * 0.7), with a minimum of 2;\n"
    "- fixed: returns n directly;\n"
    "- per_worker: returns n times the worker count (WEB_CONCURRENCY,\n"
    "  UVICORN_WORKERS or WORKERS, read on every call).\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: If the server query fails (auto only).\n"
    "\n"
    "Example:\n"
    "\n"
    "```python\n"
    "size = db.resolve_pool_size()\n"
    "size = db.resolve_pool_size(PoolSize.fixed(20))  # 20\n"
    "```";

// The configuration the engine connects with: the copied record, or the defaults for the
// URL; auto-migrating "sqlite::memory:" keeps one connection in both cases.
std::expected<connection::VantorConfig, ErrorValue> engine_config(std::string database_url, PyRef config,
                                                                  bool auto_migrate, bool test_mode) {
  // The binding passes None for an omitted `config`, so this one test covers both a missing
  // argument and an explicit None.
  if (config.get() == Py_None) {
    // default_config takes the URL and auto_migrate only, so test_mode has to be set on the result
    // afterwards.
    connection::VantorConfig c = verided::vantor::express::VantorExpress::default_config(std::move(database_url), auto_migrate);
    c.test_mode = test_mode;
    return c;
  }
  // From here on database_url, auto_migrate and test_mode are not read: the given record decides
  // all three.
  SharedRefLoader<PyVantorConfig> given;
  if (!given.load(config.get())) {
    // A failed load has already left a Python exception pending. The note tells the caller which
    // argument it concerns, and pending_error() then carries that exception out as the return
    // value.
    add_note_to_pending("while processing 'config'");
    return std::unexpected(pending_error());
  }
  // A copy is taken because the next call may change the record. The caller's VantorConfig keeps
  // its own values and can be used again for another engine.
  connection::VantorConfig c = given.get().config;
  // Each SQLite connection to an in-memory database gets a database of its own, so with a second
  // pooled connection a table created on the first would not be found there. The pinning is
  // applied here because a record built by the caller has not gone through default_config.
  connection::pin_memory_database_pool(c);
  return c;
}

// Builds the object in three steps, each of which can end construction with a Python error: settle
// the settings, create the runtime, then connect on that runtime. PyVantor is put together only
// after the connection succeeds, so Python does not get to see an object without an engine.
std::expected<PyVantor, ErrorValue> make_vantor(std::string database_url, PyRef config, BoolArg auto_migrate,
                                                BoolArg test_mode) {
  // The settings come first because this step needs neither threads nor a database. A wrong
  // `config` argument is reported before a runtime has been started for nothing.
  auto engine_settings = engine_config(std::move(database_url), std::move(config), auto_migrate, test_mode);
  if (!engine_settings) return std::unexpected(std::move(engine_settings.error()));
  // Connecting is asynchronous work, so the runtime has to exist before the engine does. On a
  // later failure the local `runtime` is released as the function returns.
  auto runtime = new_engine_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // access() can fail, and its result has to be checked before it is dereferenced for block_on
  // below.
  auto handle = runtime->access();
  if (!handle) return std::unexpected(std::move(handle.error()));
  // Connecting carries no caller clearance.
  auto engine = block_on(**handle, connection::Engine::connect(std::move(*engine_settings)));
  // engine_failure turns the engine's own error into a Python one, with this label saying which
  // operation failed.
  if (!engine) return std::unexpected(engine_failure("Vantor connection failed", engine.error()));
  // The initializers follow the field order of PyVantor, runtime first and engine second. That
  // order also decides destruction: members are destroyed in reverse, so the engine goes before
  // the runtime it was connected on.
  return PyVantor{std::move(*runtime), std::move(*engine)};
}

// The promise about auto-migrate is kept by the second half of vantor_register_model, which reads
// the flag from the engine's configuration and not from the model.
constexpr const char kRegisterModelDoc[] =
    "Register a model definition with Vantor.\n"
    "\n"
    "The definition is copied: later changes to the object do not reach the engine.\n"
    "Afterwards ``register_nodes`` makes its CRUD nodes available in a NodeRegistry and\n"
    "``create_tables`` creates its table. With auto-migrate enabled (on the engine or its\n"
    "configuration) the table is created at once with CREATE TABLE IF NOT EXISTS.";

// ---- registration and pool sizing

// Registers a copy of the model, holding the engine exclusively; with auto-migrate on, the
// model's table and indexes are created at once (the model stays registered when that
// fails, and `create_tables` can retry).
std::expected<void, ErrorValue> vantor_register_model(PyVantor& self, const PyModelDefinition& model) {
  // The name is the key for finding the registered entry again in the loop below.
  const std::string name = model.model.name;
  // A model the registry refuses ends the call here, before any SQL is made, so a failed
  // registration creates no table.
  if (auto registered = self.engine->models().register_model(model.model); !registered)
    return std::unexpected(engine_failure("model registration failed", registered.error()));
  // Without auto-migrate, registration does no database work; the table then waits for an explicit
  // create_tables().
  if (!self.engine->config().auto_migrate) return {};
  // Looks up the engine's own entry and makes the SQL from that, not from the argument, so the
  // table matches the definition the engine will work with.
  for (const auto& bound : self.engine->models().models()) {
    // Tables of models registered earlier are left alone. With "User" already present and "Order"
    // being registered, only the statements for "Order" are run.
    if (bound.name != name) continue;
    // Making the statements and running them use the same label, so the caller sees one prefix
    // whichever of the two fails.
    auto statements = table_statements(bound, "auto-migrate create table failed");
    if (!statements) return std::unexpected(std::move(statements.error()));
    // Returning from inside the loop ends the search at the first match and passes on the result
    // of the run. Statements are run one by one, so when an index statement fails, the table
    // created before it stays.
    return run_statements(self, std::move(*statements), "auto-migrate create table failed");
  }
  // Reached only when no entry carries the name; the registration itself has succeeded, so the
  // call reports success.
  return {};
}


// Takes the registry by non-const reference because its table is changed in place, while the
// engine is only read. Both checks return before anything is reported as registered.
std::expected<void, ErrorValue> vantor_register_nodes(const PyVantor& self, workflow::PyNodeRegistry& registry) {
  // A count of 1 means this Python registry is the sole owner of the table. Once a second owner
  // holds it, the count is 2 or more and the call is refused, since adding nodes would change the
  // table under that other owner.
  if (registry.table.use_count() != 1)
    return std::unexpected(runtime_error("cannot register nodes: registry is already shared with a Runtime"));
  // Receives the whole engine and not just a list of models. Models registered after this call are
  // not covered by it, so register the models first and the nodes second.
  if (auto done = verided::vantor::nodes::register_engine_nodes(*registry.table, *self.engine); !done)
    return std::unexpected(engine_failure("node registration failed", done.error()));
  return {};
}

// Turns the optional Python argument into the engine's own strategy type and runs the resolution
// on the object's runtime. It returns a number and does not resize the pool by itself.
std::expected<std::uint32_t, ErrorValue> vantor_resolve_pool_size(const PyVantor& self, std::optional<PyPoolSize> pool_size) {
  // Left empty when the caller passes None, which tells the engine to use the strategy from its
  // configuration. An explicit PoolSize.fixed(20) fills it and, by the help text, gives 20
  // whatever the configuration says.
  std::optional<connection::PoolSize> strategy;
  if (pool_size) strategy = pool_size->size;
  // Goes through call_engine even though only the automatic strategy queries the server, so each
  // strategy follows the same path and reports errors under the same label.
  return call_engine(self.runtime, self.engine->resolve_pool_size(strategy), "failed to resolve pool size");
}

// ---- attributes

std::vector<std::string> vantor_registered_models(const PyVantor& self) {
  // Collects plain strings in the order the registry lists its models, so the result is a
  // snapshot: changing the list in Python does not touch the engine. The getters
  // `registered_models` and `_registered_models` both use this function and cannot drift apart.
  std::vector<std::string> names;
  for (const auto& model : self.engine->models().models()) names.push_back(model.name);
  return names;
}

std::vector<PyModelDefinition> vantor_models(const PyVantor& self) {
  std::vector<PyModelDefinition> models;
  for (auto& model : self.engine->models().models()) models.push_back(PyModelDefinition{std::move(model)});
  return models;
}

// Wraps the configuration the engine really runs with, after any change made by engine_config. It
// can therefore differ from the VantorConfig given to the constructor, for example in the pool
// size of an auto-migrating in-memory database.
PyVantorConfig engine_config_copy(const PyVantor& self) { return PyVantorConfig{self.engine->config()}; }

// The URL is replaced by a fixed text and is not even read, so credentials in it cannot reach a
// log through repr(). With two registered models the result is Vantor(url="[REDACTED]", models=2).
std::string vantor_repr(const PyVantor& self) {
  return fmt::format("Vantor(url=\"[REDACTED]\", models={})", self.engine->models().models().size());
}

// Each read of the attribute calls express_of_engine again. As the help text says, the result
// knows the models registered so far, so read `express` after registering models.
PyVantorExpress vantor_express(const PyVantor& self) { return express_of_engine(self); }

}  // namespace

// Builds the same runtime as other Python objects that own one, then wraps it in GuardedRuntime,
// the form PyVantor stores. A creation error is passed on unchanged.
std::expected<GuardedRuntime, ErrorValue> new_engine_runtime() {
  auto runtime = workflow::new_object_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  return GuardedRuntime::wrap(std::move(*runtime));
}

// Returns a second owner of the engine, copied before the loader goes out of scope, so the engine
// stays alive even if the Python object is collected. Only the engine is shared, not the object's
// runtime. On null the caller must return to Python with the pending exception or clear it.
std::shared_ptr<connection::Engine> engine_of(PyObject* object) {
  SharedRefLoader<PyVantor> vantor;
  if (!vantor.load(object)) return nullptr;
  return vantor.get().engine;
}

}  // namespace verided::py::vantor

namespace verided::py {

// Ties the Python names to the C++ functions. The names in each list follow the order of the
// function's parameters after `self`, so reordering parameters means reordering the list too. The
// functions declare no defaults of their own: the values given here are the ones Python callers
// get.
ClassDef<vantor::PyVantor> PyClass<vantor::PyVantor>::define() {
  using namespace vantor;
  // `config` defaults to None and arrives in make_vantor as a reference to Py_None, which is the
  // value engine_config tests for. database_url has no default and must be passed even when a
  // config is given.
  return ClassDef<PyVantor>("Vantor", kVantorDoc)
      .constructor<&make_vantor>({"database_url", arg("config", none), arg("auto_migrate", false),
                                  arg("test_mode", false)})
      .method<&vantor_register_model>("register_model", kRegisterModelDoc, {"model"})
      .method<&vantor_register_nodes>("register_nodes", kRegisterNodesDoc, {"registry"})
      .method<&vantor_resolve_pool_size>("resolve_pool_size", kResolvePoolSizeDoc, {arg("pool_size", none)})
      .method<&execute_raw>("execute_raw",
                            "Execute raw SQL on the connection pool.\n"
                            "\n"
                            "When ``params`` is given, the SQL must contain ``?`` placeholders, bound\n"
                            "positionally from the list (which prevents SQL injection).\n"
                            "\n"
                            "Returns:\n"
                            "    A list of dicts, one per result row; an empty list for DDL and DML\n"
                            "    statements that produce no result set.\n"
                            "\n"
                            "Example:\n"
                            "\n"
                            "```python\n"
                            "db.execute_raw(\"INSERT INTO users (name) VALUES (?)\", [\"Alice\"])\n"
                            "rows = db.execute_raw(\"SELECT * FROM users WHERE name = ?\", [\"Alice\"])\n"
                            "```",
                            {"sql", arg("params", none)})
      .method<&execute_raw_params_affected>(
          "execute_raw_params_affected",
          "Execute a data-modifying statement and return the rows-affected count.\n"
          "\n"
          "Unlike ``execute_raw`` it surfaces the number of rows an UPDATE, DELETE or INSERT\n"
          "changed, so the optimistic-concurrency pattern can be expressed: a guarded\n"
          "``UPDATE ... WHERE id = ? AND ver = ?`` that matches no row returns 0 (reject the\n"
          "stale write), one that matches a single row returns 1.\n"
          "\n"
          "Example:\n"
          "\n"
          "```python\n"
          "n = db.execute_raw_params_affected(\n"
          "    \"UPDATE docs SET body = ?, ver = ver + 1 WHERE id = ?::uuid AND ver = ?\",\n"
          "    [\"new body\", doc_id, 3],\n"
          ")\n"
          "```",
          {"sql", arg("params", none)})
      .method<&execute_lightweight>("execute_lightweight",
                                    "Execute a read-only query on the lightweight pool.\n"
                                    "\n"
                                    "Falls back to the main pool if no lightweight pool is available.",
                                    {"sql", arg("params", none)})
      .method<&execute_raw_blocking>(
          "execute_raw_blocking",
          "The reentrancy-safe counterpart of ``execute_raw`` for synchronous callers.\n"
          "\n"
          "Safe also from a synchronous server handler running on a worker thread of an\n"
          "asynchronous runtime. For purely asynchronous code paths use ``execute_raw``.\n"
          "The statement runs without the caller clearance.\n"
          "\n"
          "Example:\n"
          "\n"
          "```python\n"
          "def handler(request):\n"
          "    rows = db.execute_raw_blocking(\"SELECT id FROM users WHERE name = ?\", [request[\"name\"]])\n"
          "    return {\"ids\": [r[\"id\"] for r in rows]}\n"
          "```",
          {"sql", arg("params", none)})
      .method<&execute_lightweight_blocking>(
          "execute_lightweight_blocking",
          "The reentrancy-safe counterpart of ``execute_lightweight``, for the same synchronous\n"
          "callers as ``execute_raw_blocking``. The statement runs without the caller clearance.",
          {"sql", arg("params", none)})
      .method<&stream>("stream",
                       "Stream the rows of a SELECT in bounded batches over one held connection.\n"
                       "\n"
                       "Args:\n"
                       "    sql: The SELECT statement, placeholders written ``?``.\n"
                       "    params: A list of bind values, or None.\n"
                       "    batch_size: Rows per batch (default 1000; 0 means 1000).\n"
                       "\n"
                       "On PostgreSQL the rows come from a server-side cursor. On MySQL and SQLite each\n"
                       "batch re-runs the statement with LIMIT and OFFSET, so without an ORDER BY the\n"
                       "order is not stable between batches and the total work grows with the square of\n"
                       "the row count: with a unique ordering key, use ``stream_keyset``.",
                       {"sql", arg("params", none), arg("batch_size", 1000)})
      .method<&stream_keyset>("stream_keyset",
                              "Stream the rows of a SELECT in batches, seeking by a key column.\n"
                              "\n"
                              "``key_column`` must be a bare SQL identifier, present in the SELECT\n"
                              "projection, ascending and unique: the strict greater-than seek drops rows\n"
                              "that share a key value across a batch edge, so a non-unique key silently\n"
                              "loses rows (prefer the primary key). On PostgreSQL the key is checked but\n"
                              "ignored (a cursor reads the rows); the SQL should still order by it ascending.",
                              {"sql", kwarg("key_column"), kwarg("params", none), kwarg("batch_size", 1000)})
      .method<&transaction>("transaction",
                            "Begin a new database transaction.\n"
                            "\n"
                            "Returns a VantorTransaction context manager: used in a ``with`` statement it\n"
                            "commits on success and rolls back on an exception.\n"
                            "\n"
                            "```python\n"
                            "with db.transaction() as tx:\n"
                            "    tx.execute_raw(\"INSERT INTO users (name) VALUES (?)\", [\"Alice\"])\n"
                            "```")
      .method<&transaction_with_tenant>("transaction_with_tenant",
                                        "Begin a new tenant-scoped database transaction.\n"
                                        "\n"
                                        "Args:\n"
                                        "    tenant_id: The tenant identifier to scope queries to.",
                                        {"tenant_id"})
      .method<&create_tables>("create_tables",
                              "Create database tables for all registered models.\n"
                              "\n"
                              "Executes CREATE TABLE IF NOT EXISTS for each model, plus the CREATE INDEX\n"
                              "statements of its indexed fields.")
      .method<&close>("close", "Close the connection pool.")
      .method<&health_check>("health_check",
                             "Check database connectivity by acquiring and releasing a pool connection.\n"
                             "\n"
                             "Returns True if the pool can provide a connection, False otherwise.")
      .method<&is_connected>("is_connected", "Returns True if the connection pool has been established.")
      .method<&pool_status>("pool_status",
                            "Returns connection pool status as a dict.\n"
                            "\n"
                            "Keys: ``pool_size`` (current connections) and ``idle`` (idle connections).")
      .method<&vantor_pool_metrics>("pool_metrics",
                                    "Returns the latest pool metrics snapshot, or None if monitoring is disabled.\n"
                                    "\n"
                                    "Returns:\n"
                                    "    Optional[PoolMetrics]")
      .method<&database_url_redacted>("database_url_redacted",
                                      "Returns the database URL with credentials redacted.\n"
                                      "\n"
                                      "Safe for logging and display.")
      .getter<&vantor_registered_models>("registered_models", "Names of the registered models, in registration order.")
      .getter<&vantor_registered_models>("_registered_models", "Alias of registered_models.")
      .getter<&vantor_models>("models", "Copies of the registered model definitions, in registration order.")
      .getter<&engine_config_copy>("config", "A copy of the engine's configuration.")
      .getter<&vantor_express>("express",
                               "A VantorExpress over this engine's pools and runtime, with the models\n"
                               "registered so far. Its close() leaves the engine's pools open.")
      .repr<&vantor_repr>();
}

}  // namespace verided::py
