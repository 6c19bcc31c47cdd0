// VantorExpressSync: construction, the record operations, aggregates, raw SQL,
// registration, table creation, transactions, close and the representation, and the
// class definition binding them.
#include "bindings/python/vantor/vantor_express_sync.hpp"

#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/vantor/engine_call.hpp"
#include "bindings/python/vantor/express_methods.hpp"
#include "bindings/python/vantor/model_definition.hpp"
#include "bindings/python/vantor/vantor_config.hpp"
#include "bindings/python/vantor/vantor_express.hpp"
#include "bindings/python/vantor/vantor_transaction_sync.hpp"

namespace verided::py::vantor {

namespace {

using verided::vantor::VantorError;
using NativeExpressSync = verided::vantor::sync_runtime::VantorExpressSync;

// Passed to the class definition at the end as its Python documentation, so the example has to
// keep to the method and argument names bound there.
constexpr const char kExpressSyncDoc[] =
    "Synchronous CRUD wrapper without async runtime overhead.\n"
    "\n"
    "Unlike VantorExpress, which keeps an asynchronous runtime to bridge its\n"
    "operations, this class wraps the framework's blocking express API, which\n"
    "bridges internally: it suits scripts, command-line tools and synchronous code.\n"
    "\n"
    "Example:\n"
    "\n"
    "```python\n"
    "db = VantorExpressSync(\"sqlite::memory:\", auto_migrate=True)\n"
    "users = ModelDefinition(\"User\", \"users\")\n"
    "users.field(\"id\", FieldType.integer(), primary_key=True)\n"
    "users.field(\"name\", FieldType.text(), required=True)\n"
    "users.auto_timestamps()\n"
    "db.register_model(users)\n"
    "user = db.create(\"User\", {\"name\": \"Alice\"})\n"
    "found = db.read(\"User\", user[\"id\"])\n"
    "db.update(\"User\", user[\"id\"], {\"name\": \"Bob\"})\n"
    "db.delete(\"User\", user[\"id\"])\n"
    "db.close()\n"
    "```";

// The one blocking step of the class: the calling context's clearance in the thread's
// slot, the interpreter lock released, the express lock held while `op` runs on the
// native object (which runs it on the private runtime). What `op` returns, unmapped; the
// interpreter lock is taken back before the clearance slot is restored.
template <class Op>
auto on_express(const PyVantorExpressSync& self, Op op) {
  // The order of these three locals matters because they are destroyed in reverse. The interpreter
  // lock is dropped before `mu` is awaited: a thread waiting for `mu` with it held would stop the
  // other Python threads until the running operation ended. On the way out `mu` is freed first,
  // then the interpreter lock is taken back, then the clearance is restored.
  ContextClearanceScope clearance;
  GilRelease unlocked;
  std::lock_guard lock(self.cell->mu);
  // `op` runs without the interpreter lock, and its return value is built before the locals above
  // are destroyed. Neither may touch a Python object, so callers convert their arguments
  // beforehand and the results afterwards.
  return op(self.cell->express);
}

// An operation through `on_express`, its failure mapped with the method's label as `form`
// says.
template <class Op>
auto run_sync(const PyVantorExpressSync& self, std::string_view label, Op op, Label form = Label::Operation)
    -> std::expected<typename std::invoke_result_t<Op&, NativeExpressSync&>::value_type, ErrorValue> {
  // `on_express` has returned by the time the result is examined, so the interpreter lock is held
  // again while a failure is turned into a Python error. `op` is called once, which is what lets
  // the lambdas below move their captured arguments out.
  auto done = on_express(self, std::move(op));
  // Callers pass a method name such as "create" with the default form, and a whole phrase such as
  // "model registration failed" with `Label::Prefix`. The two go to different mapping functions,
  // so the form must match the kind of label.
  if (!done)
    return std::unexpected(form == Label::Prefix ? engine_failure(label, done.error())
                                                 : vantor_error_to_pyerr_with_op(label, done.error()));
  // An operation that yields nothing gives an expected<void>, which has no value to move out. The
  // branch is chosen at compile time because `std::move(*done)` would not compile for it; `{}`
  // then stands for success.
  if constexpr (std::is_void_v<typename decltype(done)::value_type>)
    return {};
  else
    return std::move(*done);
}

// Ends the methods that return a PyRef: the failure is raised here instead of being handed back as
// an expected. Runs after `run_sync` has returned, with the interpreter lock held, as building the
// dict requires.
PyRef record_or_raise(std::expected<core::ValueMap, ErrorValue> done) {
  if (!done) return raised(std::move(done.error()));
  return to_py(record_dict(*done));
}

// Like `record_or_raise`, for reads, where success may still mean no row. The outer test is for
// failure and the inner one for an empty optional, which becomes None; only then is `**done`
// valid.
PyRef found_or_none(std::expected<std::optional<core::ValueMap>, ErrorValue> done) {
  if (!done) return raised(std::move(done.error()));
  if (!*done) return PyRef::borrow(Py_None);
  return to_py(record_dict(**done));
}

// ---- construction

// Opening runs without a caller clearance and with the interpreter lock released.
std::expected<PyVantorExpressSync, ErrorValue> opened(Result<NativeExpressSync, VantorError> native) {
  if (!native) return std::unexpected(engine_failure("VantorExpressSync connection failed", native.error()));
  // The cell keeps the mutex next to the native object. It lives on the heap so that the wrapper
  // can be returned by value while the mutex, which cannot be moved, stays where it is.
  return PyVantorExpressSync{decltype(PyVantorExpressSync::cell)(new ExpressSyncCell(std::move(*native)))};
}

std::expected<PyVantorExpressSync, ErrorValue> make_express_sync(std::string database_url, BoolArg auto_migrate) {
  // The lambda limits how long the interpreter lock is released: it is taken back when the lambda
  // returns, before `opened` builds a Python error from a failed connection. Other Python threads
  // can run while the database is being opened.
  auto native = [&] {
    GilRelease unlocked;
    return NativeExpressSync::open(std::move(database_url), auto_migrate);
  }();
  return opened(std::move(native));
}

std::expected<PyVantorExpressSync, ErrorValue> express_sync_from_config(const PyVantorConfig& config) {
  // Copied while the interpreter lock is still held. Once it is released another Python thread
  // could change the config object, so the opening works on this private copy, which can also be
  // moved.
  auto copy = config.config;
  auto native = [&] {
    GilRelease unlocked;
    return NativeExpressSync::from_config(std::move(copy));
  }();
  return opened(std::move(native));
}

// ---- records

PyRef sync_create(const PyVantorExpressSync& self, std::string model_name, DictArg data) {
  // The dict is read here and not inside the lambda, because the lambda runs without the
  // interpreter lock. The same order holds for the keys, patches and lists of the methods below.
  // An early return at this point leaves the database untouched.
  auto record = record_of(data);
  if (!record) return raised(std::move(record.error()));
  // Capturing by reference is sound because `run_sync` finishes the call before it returns, so the
  // locals outlive the lambda.
  return record_or_raise(run_sync(self, "create", [&](NativeExpressSync& x) {
    return x.create(std::move(model_name), std::move(*record));
  }));
}

PyRef sync_read(const PyVantorExpressSync& self, std::string model_name, PyRef id, BoolArg include_deleted) {
  auto key = key_of(id);
  if (!key) return raised(std::move(key.error()));
  // `include_deleted` goes to the engine unchanged; a tombstoned row that it leaves out arrives
  // here as an empty optional and so becomes None, just like a key that does not exist.
  return found_or_none(run_sync(self, "read", [&](NativeExpressSync& x) {
    return x.read(std::move(model_name), std::move(*key), include_deleted);
  }));
}

PyRef sync_read_required_fields(const PyVantorExpressSync& self, std::string model_name, PyRef id,
                                std::vector<std::string> required_fields, std::optional<std::string> tenant_id,
                                BoolArg include_deleted) {
  auto key = key_of(id);
  if (!key) return raised(std::move(key.error()));
  return found_or_none(run_sync(self, "read_required_fields", [&](NativeExpressSync& x) {
    // The tenant id is an optional argument of this method, whereas `sync_read` has none to pass.
    // Required fields are checked by the engine, and a refusal comes back as a failure rather than
    // as None.
    return x.read_required_fields(std::move(model_name), std::move(*key), std::move(required_fields),
                                  std::move(tenant_id), include_deleted);
  }));
}

PyRef sync_update(const PyVantorExpressSync& self, std::string model_name, PyRef id, DictArg data) {
  // Key first, then patch: if both are bad, the error raised is the one for the key.
  auto key = key_of(id);
  if (!key) return raised(std::move(key.error()));
  auto patch = record_of(data);
  if (!patch) return raised(std::move(patch.error()));
  return record_or_raise(run_sync(self, "update", [&](NativeExpressSync& x) {
    return x.update(std::move(model_name), std::move(*key), std::move(*patch));
  }));
}

// Delete (`restore` false) or restore one record by key.
std::expected<bool, ErrorValue> delete_or_restore(const PyVantorExpressSync& self, std::string model_name,
                                                  const PyRef& id, bool restore) {
  auto key = key_of(id);
  if (!key) return std::unexpected(std::move(key.error()));
  // The label follows `restore`, so a failure names the Python method that was called. The
  // conditional evaluates only one of its branches, so the model name and key are moved once even
  // though both branches mention them.
  return run_sync(self, restore ? "restore" : "delete", [&](NativeExpressSync& x) {
    return restore ? x.restore(std::move(model_name), std::move(*key)) : x.remove(std::move(model_name), std::move(*key));
  });
}

// Keeps the two answers apart: an ErrorValue means the call failed, while false is a successful
// call whose answer is no.
std::expected<bool, ErrorValue> sync_delete(const PyVantorExpressSync& self, std::string model_name, PyRef id) {
  return delete_or_restore(self, std::move(model_name), id, false);
}

std::expected<bool, ErrorValue> sync_restore(const PyVantorExpressSync& self, std::string model_name, PyRef id) {
  return delete_or_restore(self, std::move(model_name), id, true);
}

PyRef sync_upsert(const PyVantorExpressSync& self, std::string model_name, DictArg data) {
  // No id is taken, so the key has to be among the fields of `data` when an existing row is meant.
  auto record = record_of(data);
  if (!record) return raised(std::move(record.error()));
  return record_or_raise(run_sync(self, "upsert", [&](NativeExpressSync& x) {
    return x.upsert(std::move(model_name), std::move(*record));
  }));
}

std::expected<Records, ErrorValue> sync_list(const PyVantorExpressSync& self, std::string model_name,
                                             std::optional<FilterList> filters, std::optional<std::string> order_by,
                                             std::optional<std::string> order_dir, std::optional<CountArg<std::int64_t>> limit,
                                             std::optional<CountArg<std::int64_t>> offset, BoolArg include_deleted) {
  // Uses the same option rules as the asynchronous lists, including that a direction without
  // `order_by` is still checked but has no effect. The tenant is nullopt, as this method has no
  // parameter for one.
  auto options = list_options(std::move(filters), std::move(order_by), order_dir, limit, offset, std::nullopt,
                              include_deleted);
  if (!options) return std::unexpected(std::move(options.error()));
  // The rows are returned as native Records and become Python objects only after this function
  // ends, when the interpreter lock is held again.
  return run_sync(self, "list",
                  [&](NativeExpressSync& x) { return x.list(std::move(model_name), std::move(*options)); });
}

std::expected<std::int64_t, ErrorValue> sync_count(const PyVantorExpressSync& self, std::string model_name,
                                                   std::optional<FilterList> filters, BoolArg include_deleted) {
  return run_sync(self, "count", [&](NativeExpressSync& x) {
    // `native_filters` is called inside the lambda, here and in the aggregates below, and so runs
    // without the interpreter lock; its conversion has to stay free of Python calls.
    return x.count(std::move(model_name), native_filters(std::move(filters)), include_deleted);
  });
}

std::expected<Records, ErrorValue> sync_bulk_create(const PyVantorExpressSync& self, std::string model_name,
                                                    ListRef items) {
  // The whole list is converted before the engine is called, so one bad item stops the batch: with
  // three items of which the last is not a dict, the error is returned and the first two are not
  // inserted either.
  auto records = records_of(items, "bulk_create items must be dicts");
  if (!records) return std::unexpected(std::move(records.error()));
  return run_sync(self, "bulk_create", [&](NativeExpressSync& x) {
    return x.bulk_create(std::move(model_name), std::move(*records));
  });
}

// ---- aggregates and raw SQL

std::expected<Records, ErrorValue> sync_count_by(const PyVantorExpressSync& self, std::string model_name,
                                                 std::string group_by, std::optional<FilterList> filters) {
  return run_sync(self, "count_by", [&](NativeExpressSync& x) {
    return x.count_by(std::move(model_name), std::move(group_by), native_filters(std::move(filters)));
  });
}

std::expected<Records, ErrorValue> sync_sum_by(const PyVantorExpressSync& self, std::string model_name,
                                               std::string field, std::string group_by,
                                               std::optional<FilterList> filters) {
  return run_sync(self, "sum_by", [&](NativeExpressSync& x) {
    // `field` and `group_by` are both strings, so swapping them would compile and sum the wrong
    // column. The order is the column to sum, then the column to group by.
    return x.sum_by(std::move(model_name), std::move(field), std::move(group_by), native_filters(std::move(filters)));
  });
}

std::expected<Records, ErrorValue> sync_aggregate(const PyVantorExpressSync& self, std::string model_name,
                                                  std::vector<PyAggregateSpec> specs,
                                                  std::vector<std::string> group_by,
                                                  std::optional<FilterList> filters) {
  // Refused before the model is looked up: an empty SELECT list is never worth a round trip.
  if (specs.empty()) return std::unexpected(value_error("aggregate requires at least one AggregateSpec"));
  // The engine takes plain specs, so each is moved out of its Python-facing wrapper. `specs` is
  // this call's own vector and is not used again. An empty `group_by` is not refused here, in
  // contrast to empty `specs`.
  std::vector<verided::vantor::query::AggregateSpec> copies;
  copies.reserve(specs.size());
  for (auto& s : specs) copies.push_back(std::move(s.spec));
  return run_sync(self, "aggregate", [&](NativeExpressSync& x) {
    return x.aggregate(std::move(model_name), std::move(copies), std::move(group_by),
                       native_filters(std::move(filters)));
  });
}

PyRef sync_execute_raw_blocking(const PyVantorExpressSync& self, std::string sql, std::optional<ListRef> params) {
  // Bound values are converted before the interpreter lock is dropped, and a value that cannot be
  // bound raises before any SQL is sent. `params` may be absent.
  auto values = bind_values(params);
  if (!values) return raised(std::move(values.error()));
  // Goes through `on_express` directly, because the error here is a variant and not a plain
  // VantorError, which is what the mapping in `run_sync` expects. The locking is the same; only
  // the error handling is done by hand below.
  auto rows = on_express(self, [&](NativeExpressSync& x) {
    return x.execute_raw_blocking(std::move(sql), std::move(*values));
  });
  // The rows are wrapped in an expected with the usual ErrorValue so that they can go through the
  // same `to_py` conversion as other results.
  if (rows) return to_py(std::expected<Records, ErrorValue>(std::move(*rows)));
  // `get_if` yields null when the variant holds something other than a VantorError; such a failure
  // falls through to the internal fault below, which carries its text. `failed` points into
  // `rows`, so it is valid only while `rows` lives.
  if (const auto* failed = std::get_if<VantorError>(&rows.error()))
    return raised(engine_failure("SQL execution failed (blocking)", *failed));
  return raised(internal_fault(verided::vantor::connection::blocking_error_text(rows.error())));
}

// ---- models, tables, transactions, close

std::expected<void, ErrorValue> sync_register_model(const PyVantorExpressSync& self, const PyModelDefinition& model) {
  // The native definition is copied so that the caller's ModelDefinition stays usable, and so that
  // nothing of the Python object is read once the interpreter lock is released.
  auto copy = model.model;
  auto added = run_sync(
      self, "model registration failed",
      [&](NativeExpressSync& x) { return x.add_model(std::move(copy)); }, Label::Prefix);
  if (!added) return added;
  // Without auto-migration, registering stops here and the tables wait for an explicit
  // `create_tables`.
  if (!self.cell->express.auto_migrate()) return {};
  // A second, separate trip through the express lock. If it fails the error is returned, but the
  // model added above is not taken out again. It runs on each registration, so registering three
  // models calls `create_tables` three times; the models should be registered before rows that
  // depend on their tables are written.
  return run_sync(
      self, "auto-migrate create table failed", [](NativeExpressSync& x) { return x.create_tables(); },
      Label::Prefix);
}

std::expected<void, ErrorValue> sync_create_tables(const PyVantorExpressSync& self) {
  return run_sync(self, "create_tables", [](NativeExpressSync& x) { return x.create_tables(); });
}

PyRef sync_transaction(const PyVantorExpressSync& self) {
  // The express lock is held only while the transaction begins, not for as long as it lasts: it is
  // freed before the Python object is made, and that object takes over the native transaction.
  auto begun = run_sync(
      self, "failed to begin transaction", [](NativeExpressSync& x) { return x.transaction(); }, Label::Prefix);
  if (!begun) return raised(std::move(begun.error()));
  return new_sync_transaction_object(std::move(*begun));
}

void sync_close(const PyVantorExpressSync& self) {
  // Goes through `on_express` like the operations, so closing waits for one that is running on
  // this object instead of cutting it off. There is no result to map, hence no `run_sync`.
  on_express(self, [](NativeExpressSync& x) { x.close(); });
}

std::string sync_repr(const PyVantorExpressSync& self) { return self.cell->express.repr(); }

}  // namespace

// Destroys the cell with the interpreter lock released, so that other Python threads are not held
// up while the native object shuts down. The last reference may also be dropped on a thread that
// does not hold the lock, so both cases are handled.
void ExpressSyncCellRelease::operator()(ExpressSyncCell* cell) const {
  // Releasing an interpreter lock that the thread does not hold is a fatal error in CPython, so in
  // that case no GilRelease is made and the cell is deleted directly.
  if (!gil_held()) {
    delete cell;
    return;
  }
  // Must be declared before the delete; its destructor takes the lock back once the cell is gone,
  // so the caller finds the lock state as it left it.
  GilRelease unlocked;
  delete cell;
}

}  // namespace verided::py::vantor

namespace verided::py {

// Binds the functions above to their Python names. The argument lists name the C++ parameters in
// order with `self` left out, so `count` has three names for the three parameters after `self`; a
// parameter added or moved above needs the same change here.
ClassDef<vantor::PyVantorExpressSync> PyClass<vantor::PyVantorExpressSync>::define() {
  using namespace vantor;
  // Auto-migration is on unless the caller turns it off, so with the default each `register_model`
  // call also creates tables.
  return ClassDef<PyVantorExpressSync>("VantorExpressSync", kExpressSyncDoc)
      .constructor<&make_express_sync>({"database_url", arg("auto_migrate", true)})
      .static_method<&express_sync_from_config>(
          "from_config", "Open from a full VantorConfig, preserving its scoped migration window.", {"config"})
      .method<&sync_register_model>("register_model",
                                    "Register a model definition.\n"
                                    "\n"
                                    "When auto_migrate is enabled the tables of the registered models are\n"
                                    "created at once.",
                                    {"model"})
      .method<&sync_create_tables>("create_tables", "Create tables for all registered models.")
      .method<&sync_create>("create", "Insert a record and return the created row as a dict.",
                            {"model_name", "data"})
      .method<&sync_read>("read",
                          "Read a single record by primary key.\n"
                          "\n"
                          "``include_deleted`` returns a soft-deleted (tombstoned) row instead of None.",
                          {"model_name", "id", arg("include_deleted", false)})
      .method<&sync_read_required_fields>(
          "read_required_fields",
          "Blocking read of actual, non-null required fields under the framework's\n"
          "required-field contract, tenant scope included; raises\n"
          "RequiredFieldUnavailableError at the first field that cannot be disclosed.\n"
          "\n"
          "Empty fields mean an ordinary masked read; None means no matching row.",
          {"model_name", "id", "required_fields", kwarg("tenant_id", none), kwarg("include_deleted", false)})
      .method<&sync_update>("update", "Update a record by primary key.", {"model_name", "id", "data"})
      .method<&sync_delete>("delete",
                            "Delete a record by primary key.\n"
                            "\n"
                            "Soft-delete models get their deleted_at timestamp set; hard-delete models\n"
                            "lose the row.",
                            {"model_name", "id"})
      .method<&sync_restore>("restore",
                             "Restore (un-delete) a soft-deleted record by primary key.\n"
                             "\n"
                             "The soft-delete column is cleared so the row is visible to default reads\n"
                             "again; restoring a live or non-existent row is a no-op returning False.",
                             {"model_name", "id"})
      .method<&sync_upsert>("upsert",
                            "Insert or update a record based on primary key conflict.\n"
                            "\n"
                            "``data`` includes the primary key when an update is meant.",
                            {"model_name", "data"})
      .method<&sync_list>("list",
                          "List records with optional filters, pagination, and sorting.\n"
                          "\n"
                          "Args:\n"
                          "    order_dir: \"asc\" (the default) or \"desc\".\n"
                          "    limit: None means no limit.\n"
                          "    offset: None means 0.\n"
                          "    include_deleted: Include soft-deleted rows.",
                          {"model_name", arg("filters", none), arg("order_by", none), arg("order_dir", none),
                           arg("limit", none), arg("offset", none), arg("include_deleted", false)})
      .method<&sync_count>("count",
                           "Count records with optional filters.\n"
                           "\n"
                           "``include_deleted`` counts soft-deleted rows too.",
                           {"model_name", arg("filters", none), arg("include_deleted", false)})
      .method<&sync_bulk_create>("bulk_create",
                                 "Insert multiple records in a single batch.\n"
                                 "\n"
                                 "``items`` is a list of dicts, one per record.",
                                 {"model_name", "items"})
      .method<&sync_count_by>("count_by",
                              "Count records grouped by a column.\n"
                              "\n"
                              "Each row holds the group column and \"count\".",
                              {"model_name", "group_by", arg("filters", none)})
      .method<&sync_sum_by>("sum_by",
                            "Sum a numeric column grouped by another column.\n"
                            "\n"
                            "Each row holds the group column and \"sum\".",
                            {"model_name", "field", "group_by", arg("filters", none)})
      .method<&sync_aggregate>("aggregate",
                               "Execute a generic aggregate query.\n"
                               "\n"
                               "Each row holds the group columns and the aggregated values.",
                               {"model_name", "specs", "group_by", arg("filters", none)})
      .method<&sync_transaction>("transaction",
                                 "Begin a new database transaction.\n"
                                 "\n"
                                 "Returns a VantorTransactionSync context manager.")
      .method<&sync_close>("close", "Close the connection pool.")
      .method<&sync_execute_raw_blocking>(
          "execute_raw_blocking",
          "Execute raw SQL through the inner Vantor's sync blocking bridge.\n"
          "\n"
          "A mirror of Vantor.execute_raw_blocking, so that setup DDL or reads need no\n"
          "separate Vantor handle. Returns a list of dicts, one per result row.",
          {"sql", arg("params", none)})
      .repr<&sync_repr>();
}

}  // namespace verided::py
