#include "bindings/python/frame/path_arg.hpp"
#include "bindings/python/stores/sql_store_classes.hpp"

#include <cstdint>
#include <string>

#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/shared_runtime.hpp"
#include "bindings/python/stores/checkpoint_operations.hpp"
#include "bindings/python/stores/dead_letter_classes.hpp"
#include "bindings/python/stores/execution_operations.hpp"

namespace verided::py::stores {

namespace {

// Opens the store on the durability area's runtime and wraps it in its Python object;
// `connect` yields the store or the message to raise (the pool's masked error, or the
// schema error in the store's wording).
template <class Object, class Store>
std::expected<Object, ErrorValue> connect_on_durability(async::Task<Result<std::shared_ptr<Store>, std::string>> connect) {
  auto runtime = shared_runtime::durability();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto made = block_on(**runtime, std::move(connect));
  if (!made) return std::unexpected(runtime_error(std::move(made.error())));
  return Object{std::move(*made)};
}

// SqliteCheckpointStore

using Sqlite = SqliteCheckpointStoreObject;

// Opening may wait on another connection's lock (up to the busy time-out), so it runs
// with the interpreter lock released.
std::expected<Sqlite, ErrorValue> make_sqlite(PathArg path) {
  auto opened = [&] {
    GilRelease unlocked;
    return infra::SqliteCheckpointStore::open(path);
  }();
  if (!opened) return std::unexpected(runtime_error(opened.error().message()));
  return Sqlite{std::move(*opened)};
}

std::string sqlite_repr(const Sqlite&) { return "SqliteCheckpointStore(...)"; }

constexpr const char* kSqliteDoc =
    "SQLite-backed workflow checkpoint store with WAL mode for crash safety.\n"
    "\n"
    "Args:\n"
    "    path: File-system path to the SQLite database file (a str or an\n"
    "        os.PathLike), \":memory:\" for an in-memory database, or a \"sqlite:\"\n"
    "        URL read as every store reads one: ``?mode=ro`` opens the file\n"
    "        read-only (every save then raises), ``rw``, ``rwc`` and ``memory`` and\n"
    "        ``?cache=shared|private`` are honoured, any other option is refused.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If the path holds a control character (a NUL would name\n"
    "        another file); nothing is opened or made.\n"
    "    RuntimeError: If the database cannot be opened or the schema cannot be\n"
    "        created, or the file exists but is shorter than one database page\n"
    "        (\"integrity error: ...\": a truncated store is never opened as an empty\n"
    "        one).\n"
    "\n"
    "Every checkpoint is stored with a digest: loading one that no longer matches\n"
    "it, or (`load_latest`) whose run or time columns no longer say what the record\n"
    "says, raises RuntimeError (\"integrity error: ...\"), and `list_incomplete`\n"
    "leaves such a row out, like a row on a damaged page, and reports it as a\n"
    "warning of the ``verided.infra.checkpoints`` logger.\n"
    "\n"
    "`load_latest` picks the run's newest checkpoint by the records themselves: when\n"
    "the newest row of the run is damaged it raises, never handing back an older\n"
    "checkpoint; a damaged older row is left out with a warning. `load` returns the\n"
    "checkpoint asked for or None: a lookup the id index misses or leads astray is\n"
    "read again from the table itself, with a warning that the index is damaged.\n"
    "A row stored without a digest (written before rows carried one) loads as a\n"
    "legacy row, as it is, since nothing vouches for its payload, with a warning of\n"
    "that logger naming it.\n"
    "\n"
    "Example:\n"
    "    ```python\n"
    "    store = SqliteCheckpointStore(\"/tmp/checkpoints.db\")\n"
    "    cp = WorkflowCheckpoint(\"run-1\", \"hash-1\")\n"
    "    cp_id = store.save(cp)\n"
    "    loaded = store.load(cp_id)\n"
    "    ```";

// PostgresCheckpointStore

using PgCheckpoints = PostgresCheckpointStoreObject;

std::expected<PgCheckpoints, ErrorValue> make_pg_checkpoints(std::string database_url) {
  return connect_on_durability<PgCheckpoints>(infra::PostgresCheckpointStore::connect(std::move(database_url)));
}

std::string pg_checkpoints_repr(const PgCheckpoints&) { return "PostgresCheckpointStore(...)"; }

constexpr const char* kPgCheckpointsDoc =
    "PostgreSQL (or SQLite) backed workflow checkpoint store.\n"
    "\n"
    "The generic connection pool accepts both PostgreSQL and SQLite URLs. The schema is\n"
    "initialised on construction with `CREATE TABLE IF NOT EXISTS`, so construction is safe\n"
    "from several workers at once.\n"
    "\n"
    "Args:\n"
    "    database_url: Connection string, e.g. \"postgres://user:pass@localhost/verided\"\n"
    "        or \"sqlite::memory:\".\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: If the pool cannot connect or the schema cannot be\n"
    "        initialized.\n"
    "\n"
    "Every checkpoint is stored with a digest: loading one that no longer matches\n"
    "it, or (`load_latest`) whose run, level or time columns no longer say what the\n"
    "record says, raises RuntimeError (\"integrity error: ...\"); `list_incomplete`\n"
    "leaves such a row out and reports it as a warning of the\n"
    "``verided.infra.checkpoints`` logger. `load_latest` picks the run's newest\n"
    "checkpoint by the records themselves and raises when that row is damaged; `load`\n"
    "reads the table itself when the id index misses a row or leads to another.\n"
    "A row stored without a digest (written before rows carried one, or saved over by\n"
    "a worker of such a version, whose update clears the digest it left stale) loads\n"
    "as a legacy row, as it is, with a warning of that logger naming it.\n"
    "\n"
    "Example:\n"
    "    ```python\n"
    "    import verided\n"
    "    store = verided.PostgresCheckpointStore(\"postgres://user:pass@localhost/verided\")\n"
    "    cp = verided.WorkflowCheckpoint(\"run-1\", \"hash-1\")\n"
    "    cp_id = store.save(cp)\n"
    "    ```";

// PostgresExecutionStore

using PgExecutions = PostgresExecutionStoreObject;

std::expected<PgExecutions, ErrorValue> make_pg_executions(std::string database_url) {
  return connect_on_durability<PgExecutions>(infra::PostgresExecutionStore::connect(std::move(database_url)));
}

std::string pg_executions_repr(const PgExecutions&) { return "PostgresExecutionStore(...)"; }

constexpr const char* kPgExecutionsDoc =
    "Execution record store backed by PostgreSQL (or SQLite through the same generic driver).\n"
    "\n"
    "Stores workflow execution history (status, timing, node count, error messages)\n"
    "so that operators can audit and replay past runs.\n"
    "\n"
    "Args:\n"
    "    database_url: Connection string.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: If the pool cannot connect or the schema cannot be\n"
    "        initialized.\n"
    "\n"
    "Example:\n"
    "    ```python\n"
    "    import verided\n"
    "    store = verided.PostgresExecutionStore(\"postgres://localhost/verided\")\n"
    "    record = verided.ExecutionRecord(\"run-1\", \"hash\", \"running\", 5)\n"
    "    store.record(record)\n"
    "    ```";

// PostgresDlq

using PgDlq = PostgresDlqObject;
using DlqOps = QueueOperations<&PgDlq::store, &shared_runtime::durability>;
template <auto Op, int Alias = 0>
constexpr auto on_dlq = on_held<&PgDlq::store, Op, Alias>;

std::expected<PgDlq, ErrorValue> make_pg_dlq(std::string database_url, CountArg<std::uint64_t> capacity) {
  return connect_on_durability<PgDlq>(infra::PostgresDlq::connect(std::move(database_url), capacity));
}

std::string pg_dlq_repr(const PgDlq&) { return "PostgresDlq(...)"; }

constexpr const char* kPgDlqDoc =
    "Dead letter queue backed by PostgreSQL (or SQLite through the generic SQL driver).\n"
    "\n"
    "Stores failed workflow executions for later inspection or retry.\n"
    "FIFO ordering is maintained via the `created_at` column.\n"
    "\n"
    "Args:\n"
    "    database_url: Connection string.\n"
    "    capacity: Maximum number of entries (soft limit, default 1000).\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: If the pool cannot connect or the schema cannot be\n"
    "        initialized.\n"
    "\n"
    "Example:\n"
    "    ```python\n"
    "    import verided\n"
    "    dlq = verided.PostgresDlq(\"postgres://localhost/verided\", 500)\n"
    "    dlq.push(verided.DeadLetterEntry(\"run-1\", \"hash\", \"failed\"))\n"
    "    entry = dlq.pop()\n"
    "    ```";

}  // namespace

}  // namespace verided::py::stores

namespace verided::py {

ClassDef<stores::SqliteCheckpointStoreObject> PyClass<stores::SqliteCheckpointStoreObject>::define() {
  using namespace stores;
  ClassDef<Sqlite> def("SqliteCheckpointStore", kSqliteDoc);
  def.constructor<&make_sqlite>({"path"});
  CheckpointOperations<&Sqlite::store, &shared_runtime::durability>::add_methods(def, CheckpointMethodDocs{});
  def.repr<&sqlite_repr>();
  return def;
}

ClassDef<stores::PostgresCheckpointStoreObject> PyClass<stores::PostgresCheckpointStoreObject>::define() {
  using namespace stores;
  ClassDef<PgCheckpoints> def("PostgresCheckpointStore", kPgCheckpointsDoc);
  def.constructor<&make_pg_checkpoints>({"database_url"});
  CheckpointOperations<&PgCheckpoints::store, &shared_runtime::durability>::add_methods(def, {"", "", "", "", "", ""});
  def.repr<&pg_checkpoints_repr>();
  return def;
}

ClassDef<stores::PostgresExecutionStoreObject> PyClass<stores::PostgresExecutionStoreObject>::define() {
  using namespace stores;
  ClassDef<PgExecutions> def("PostgresExecutionStore", kPgExecutionsDoc);
  def.constructor<&make_pg_executions>({"database_url"});
  ExecutionOperations<&PgExecutions::store, &shared_runtime::durability>::add_methods(def, ExecutionMethodDocs{});
  def.repr<&pg_executions_repr>();
  return def;
}

ClassDef<stores::PostgresDlqObject> PyClass<stores::PostgresDlqObject>::define() {
  using namespace stores;
  ClassDef<PgDlq> def("PostgresDlq", kPgDlqDoc);
  def.constructor<&make_pg_dlq>({"database_url", arg("capacity", 1000)})
      .method<on_dlq<&DlqOps::push>>("push", "", {"entry"})
      .method<on_dlq<&DlqOps::pop>>("pop", "")
      .method<on_dlq<&DlqOps::peek>>("peek", "", {"limit"})
      // The dashboards' name for peek, bound apart so that its errors name `list`.
      .method<on_dlq<&DlqOps::peek, 1>>(
          "list", "Alias for peek, provided for dashboard API compatibility.", {"limit"})
      .method<on_dlq<&DlqOps::len>>("len", "")
      .method<on_dlq<&DlqOps::is_empty>>("is_empty", "")
      .method<on_dlq<&DlqOps::remove>>("remove", "", {"id"})
      .repr<&pg_dlq_repr>();
  return def;
}

}  // namespace verided::py
