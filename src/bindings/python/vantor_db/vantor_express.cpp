// VantorExpress: construction, model registration, close, the representation, the frame
// helpers of the record methods, and the class definition binding every method.
#include "bindings/python/vantor_db/vantor_express.hpp"

#include <utility>

#include <fmt/format.h>

#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/vantor_db/model_definition.hpp"
#include "bindings/python/vantor_db/vantor.hpp"
#include "bindings/python/vantor_db/vantor_config.hpp"
#include "redact/url_mask.hpp"

namespace verided::py::vantor_db {

namespace express = vantor::express;

namespace {

// Passed to ClassDef in define() below and shown as the Python docstring of the class. Its example
// leans on the signatures bound there, such as `auto_migrate` as a constructor argument and
// `(model_name, id, data)` for `update`, so a change to a bound parameter list means changing this
// text too.
constexpr const char kExpressDoc[] =
    "Convenience wrapper providing direct CRUD methods without workflow construction.\n"
    "\n"
    "Example:\n"
    "\n"
    "```python\n"
    "db = VantorExpress(\"sqlite::memory:\", auto_migrate=True)\n"
    "users = ModelDefinition(\"User\", \"users\")\n"
    "users.field(\"id\", FieldType.integer(), primary_key=True)\n"
    "users.field(\"name\", FieldType.text(), required=True)\n"
    "users.auto_timestamps()\n"
    "db.register_model(users)\n"
    "user = db.create(\"User\", {\"name\": \"Alice\"})\n"
    "found = db.read(\"User\", user[\"id\"])\n"
    "db.update(\"User\", user[\"id\"], {\"name\": \"Bob\"})\n"
    "db.delete(\"User\", user[\"id\"])\n"
    "```";

// Connecting runs without a caller clearance; a failure releases the runtime made for it.
std::expected<PyVantorExpress, ErrorValue> connect_express(
    GuardedRuntime runtime, async::Task<Result<std::shared_ptr<express::VantorExpress>, vantor::VantorError>> opening) {
  // The runtime is checked before the opening task is touched. If it cannot be reached, the task
  // is dropped without being driven here and the caller gets the runtime's own error rather than a
  // connection error.
  auto handle = runtime.access();
  if (!handle) return std::unexpected(std::move(handle.error()));
  // Blocks the constructing Python call until the connection attempt has ended, so a
  // `PyVantorExpress` exists only once `open` or `from_config` has succeeded and its `inner` can
  // be used at once.
  auto opened = block_on(**handle, std::move(opening));
  if (!opened) return std::unexpected(engine_failure("VantorExpress connection failed", opened.error()));
  // The runtime is moved into the result only here, because the handle that `block_on` used was
  // obtained from it. The object then owns both the runtime and the express value that was opened
  // on it.
  return PyVantorExpress{std::move(runtime), std::move(*opened)};
}

// Backs the Python constructor. It only prepares the two ingredients, a runtime and an opening
// task, and leaves running the task and wrapping errors to `connect_express`, which
// `express_from_config` shares. The default of true for `auto_migrate` is not set here but in the
// parameter list in define().
std::expected<PyVantorExpress, ErrorValue> make_express(std::string database_url, BoolArg auto_migrate) {
  // An object opened from a URL gets a runtime of its own, whereas `express_of_engine` takes a
  // share of the engine's. It is made first, so a failure here returns before any attempt to open
  // the database.
  auto runtime = new_engine_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto opening = express::VantorExpress::open(std::move(database_url), auto_migrate);
  return connect_express(std::move(*runtime), std::move(opening));
}

// Differs from `make_express` only in where the settings come from: the whole native configuration
// is handed over instead of a URL and one flag. The Python config object is read through a const
// reference, so the caller can open further objects from it.
std::expected<PyVantorExpress, ErrorValue> express_from_config(const PyVantorConfig& config) {
  auto runtime = new_engine_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto opening = express::VantorExpress::from_config(config.config);
  return connect_express(std::move(*runtime), std::move(opening));
}

// Registration changes the express value in place, so nothing else may hold it: a pending
// awaitable call holds a share until its worker ends.
std::expected<void, ErrorValue> express_register_model(PyVantorExpress& self, const PyModelDefinition& model) {
  // Declared first so that it lives until the function returns and spans both adding the model and
  // creating the tables. Moving it below either step would leave that step outside the scope.
  ContextClearanceScope clearance;
  // The object's own pointer accounts for a count of 1. With one awaitable call still running the
  // count is 2, and the method raises instead of changing a value that the worker is reading. The
  // check has to stay ahead of `add_model`, which is the step that changes it.
  if (self.inner.use_count() != 1)
    return std::unexpected(runtime_error("cannot register model: async operations are still in flight"));
  // Adding the model comes before any table work, so a definition that is rejected here returns
  // with no table statement run by this call.
  if (auto added = self.inner->add_model(model.model); !added)
    return std::unexpected(engine_failure("model registration failed", added.error()));
  // With `auto_migrate` off the registration ends here successfully: the model is known to the
  // object, but this method creates no table for it. The flag is read from the engine's
  // configuration, so it holds for objects opened by URL and from a config alike.
  if (!self.inner->engine()->config().auto_migrate) return {};
  // `create_tables` is given no model, so it works on the object's registered models rather than
  // on the new one alone. Registering a first and then a second model calls it twice, the second
  // time with the first model's table already there; this is why the statement has to tolerate
  // existing tables.
  return call_engine(self.runtime, self.inner->create_tables(), "auto-migrate create table failed");
}

// Closes the pools the engine owns: all of them for an object opened by the constructor or
// from a configuration, none for one from an engine's `express` property, whose pools stay
// with the engine and its other users.
std::expected<void, ErrorValue> express_close(const PyVantorExpress& self) {
  // The only error this method can report is a runtime that cannot be reached; the close itself
  // yields no result that is looked at.
  auto handle = self.runtime.access();
  if (!handle) return std::unexpected(std::move(handle.error()));
  // Unlike the connect step, the close runs with the caller's clearance. `self.inner` is not reset
  // afterwards, so the pointer stays non-null for whatever is called on the object later.
  block_on_with_caller_clearance(**handle, self.inner->close());
  return {};
}

// A representation easily ends up in logs and tracebacks, and a database URL may carry a user name
// and a password. The URL therefore has to go through `mask_user_info` before it is formatted;
// printing the configured value directly would expose them.
std::string express_repr(const PyVantorExpress& self) {
  return fmt::format("VantorExpress(url={})",
                     redact::url_mask::mask_user_info(self.inner->engine()->config().database_url));
}

}  // namespace

// Builds the wrapper over a clone of an engine that is already open, so there is no opening task
// to block on and no error to return, hence the plain return type. The models are adopted before
// the object is handed out, so a caller cannot see it without that step.
PyVantorExpress express_of_engine(const PyVantor& engine) {
  // A newly made shared pointer has a use count of 1 and is moved, not copied, into the result.
  // That matters to `express_register_model`, which refuses to work on any other count.
  auto inner = std::make_shared<express::VantorExpress>(engine.engine->clone());
  inner->adopt_engine_models();
  return PyVantorExpress{engine.runtime.share(), std::move(inner)};
}

// ---- the frame of the record methods

std::expected<core::ValueMap, ErrorValue> record_of(const DictArg& data) {
  // Converts the `data` argument of a record method into the engine's map. A failed conversion has
  // left a Python exception set, and `pending_error` carries that exception on, so the caller sees
  // the original type and message instead of a generic failure.
  auto record = py_dict_to_value_map(data.dict.get());
  if (!record) return std::unexpected(pending_error());
  return std::move(*record);
}

// The key is not restricted to one type here: whatever `py_to_value` converts is accepted, for
// example the integer 7 or a text key. Whether it suits the model's primary key is not checked at
// this point. Failures travel as in `record_of`.
std::expected<core::Value, ErrorValue> key_of(const PyRef& id) {
  auto key = py_to_value(id.get());
  if (!key) return std::unexpected(pending_error());
  return std::move(*key);
}

// Keeps "no filters given" apart from "an empty list given": None arrives as an empty optional and
// leaves as one, while `[]` becomes a present vector with no conditions. The order of the
// conditions is that of the Python list.
std::optional<std::vector<vantor::query::FilterCondition>> native_filters(
    std::optional<std::vector<PyFilterCondition>> filters) {
  if (!filters) return std::nullopt;
  std::vector<vantor::query::FilterCondition> conditions;
  conditions.reserve(filters->size());
  // The vector was taken by value, so its elements belong to this function and their conditions
  // can be moved out. With a reference parameter the same line would empty the caller's filters.
  for (auto& filter : *filters) conditions.push_back(std::move(filter.condition));
  return conditions;
}

// Turns the Python scope object into the engine's form. It reads from a const reference and moves
// nothing, so one WriteScope can serve any number of calls.
express::WriteScope native_scope(const PyWriteScope& scope) { return {scope.tenant_id, scope.classification}; }

// Lets a method that takes a bare tenant id use the same scope type as the `*_scoped` methods. The
// classification is left unset, and an empty tenant string is handed on as it is rather than
// turned into "no tenant", so a later check can still tell that it was empty.
express::WriteScope tenant_scope(std::string tenant_id) { return {std::move(tenant_id), std::nullopt}; }

// Issues the deprecation warning for one of the older tenant methods. With `create_with_tenant`
// and `create_scoped` as arguments the text begins "VantorExpress.create_with_tenant is deprecated
// — use create_scoped with a WriteScope".
std::expected<void, ErrorValue> warn_tenant_form(std::string_view method, std::string_view replacement) {
  const std::string message = fmt::format(
      "VantorExpress.{} is deprecated — use {} with a WriteScope: replace the trailing `tenant_id` argument with "
      "`WriteScope(tenant_id=...)`. Warns now, removed in 5.0.0. The two are already ONE implementation, so the "
      "migration is a rename plus a scope object, never a behaviour change (issue #2575).",
      method, replacement);
  // Python can be set to turn warnings into exceptions, for example with `-W error`. The warning
  // then fails with an exception pending, and the error returned here has to be passed on by the
  // calling method instead of going ahead with the write.
  if (!warn_deprecated(message)) return std::unexpected(pending_error());
  return {};
}

// Wraps a single result row for Python. A null dict means that a Python exception is already set,
// so the function turns it into an error value and a null reference never leaves as a success.
std::expected<PyRef, ErrorValue> record_dict(const core::ValueMap& record) {
  PyRef dict = value_map_to_py_dict(record);
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

// Returns the rows in the order the engine gave them. No rows give an empty Python list, not None,
// so callers can iterate over the result without a test.
std::expected<PyRef, ErrorValue> record_list(const std::vector<core::ValueMap>& records) {
  // The list starts empty and grows by appending. `PyList_New(n)` would instead hold n unset slots
  // until each was filled, and a conversion failing halfway would leave some of them null.
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return std::unexpected(pending_error());
  RowDictMaker rows;
  for (const auto& record : records) {
    PyRef dict = rows.make(record);
    // `PyList_Append` takes a reference of its own, so `dict` can release its one at the end of
    // each pass. Either failure leaves a Python exception set; the early return then drops the
    // partly filled list through its PyRef, and no shortened result reaches the caller.
    if (!dict || PyList_Append(list.get(), dict.get()) < 0) return std::unexpected(pending_error());
  }
  return list;
}

}  // namespace verided::py::vantor_db

namespace verided::py {

// Each entry ties a C++ function, given as a template argument, to a Python name, a docstring and
// a parameter list. The list names the C++ parameters after `self` in order:
// `express_register_model(self, model)` has just `{"model"}`. A constructor has no `self`, so both
// parameters of `make_express` are named.
ClassDef<vantor_db::PyVantorExpress> PyClass<vantor_db::PyVantorExpress>::define() {
  using namespace vantor_db;
  // The order in each list is also the order of positional arguments in Python, so reordering one
  // breaks callers silently when the types agree. Mind the place of `tenant_id`: it is second in
  // `list_with_tenant` and `count_with_tenant`, third in `read_with_tenant`, and last in the
  // deprecated write methods.
  return ClassDef<PyVantorExpress>("VantorExpress", kExpressDoc)
      .constructor<&make_express>({"database_url", arg("auto_migrate", true)})
      .static_method<&express_from_config>("from_config",
                                           "Open from a full VantorConfig, preserving its scoped migration window.",
                                           {"config"})
      .method<&express_register_model>("register_model",
                                       "Register a model definition.\n"
                                       "\n"
                                       "When the object was opened with auto_migrate on, the tables of the\n"
                                       "registered models are created at once (CREATE TABLE IF NOT EXISTS).",
                                       {"model"})
      .method<&express_create>("create",
                               "Create a record.\n"
                               "\n"
                               "Returns:\n"
                               "    The created row, with its generated id and timestamps.",
                               {"model_name", "data"})
      .method<&express_create_with_tenant>(
          "create_with_tenant",
          "Create a record owned by a tenant (deprecated: use create_scoped).\n"
          "\n"
          "A multi-tenant model requires a non-empty tenant (TenantRequiredError, never a\n"
          "silent default); the tenant is merged into the row, overwriting any tenant column\n"
          "the data gives. A single-tenant model ignores the tenant.",
          {"model_name", "data", "tenant_id"})
      .method<&express_create_scoped>(
          "create_scoped",
          "Create a record within a WriteScope: the additive replacement of create_with_tenant.\n"
          "\n"
          "A row-classified model requires scope.classification (RowClassificationRequiredError);\n"
          "the declared classification is merged into the row as the tenant is. ``validate``\n"
          "runs the model's registered validation rules first.",
          {"model_name", "data", "validate", "scope"})
      .method<&express_read>("read",
                             "Read a single record by primary key.\n"
                             "\n"
                             "``include_deleted`` returns a soft-deleted (tombstoned) row instead of None.\n"
                             "\n"
                             "Returns:\n"
                             "    The record, or None if not found.",
                             {"model_name", "id", arg("include_deleted", false)})
      .method<&express_read_required_fields>(
          "read_required_fields",
          "Read actual, non-null required fields, or raise RequiredFieldUnavailableError.\n"
          "\n"
          "Empty fields mean ordinary masked reads; None means no matching row.",
          {"model_name", "id", "required_fields", kwarg("tenant_id", none), kwarg("include_deleted", false)})
      .method<&express_read_with_tenant>(
          "read_with_tenant",
          "Read a single record of a tenant by primary key: the read counterpart of\n"
          "create_with_tenant. An unscoped read of a multi-tenant model raises\n"
          "TenantRequiredError; here a row owned by another tenant reads as None.",
          {"model_name", "id", "tenant_id", arg("include_deleted", false)})
      .method<&express_update_with_tenant>(
          "update_with_tenant",
          "Update a record of a tenant (deprecated: use update_scoped).\n"
          "\n"
          "The tenant predicate is carried on the UPDATE, so another tenant's key is not\n"
          "modified; the tenant column is stripped from the patch.",
          {"model_name", "id", "data", "tenant_id"})
      .method<&express_delete_with_tenant>("delete_with_tenant",
                                           "Delete a record of a tenant.\n"
                                           "\n"
                                           "Returns:\n"
                                           "    Whether a row belonging to the tenant was deleted.",
                                           {"model_name", "id", "tenant_id"})
      .method<&express_list_with_tenant>("list_with_tenant",
                                         "List the records of a tenant, with optional filters, pagination and\n"
                                         "sorting as in list.\n"
                                         "\n"
                                         "Returns:\n"
                                         "    Only the rows belonging to this tenant.",
                                         {"model_name", "tenant_id", arg("filters", none), arg("order_by", none),
                                          arg("order_dir", none), arg("limit", none), arg("offset", none),
                                          arg("include_deleted", false)})
      .method<&express_count_with_tenant>("count_with_tenant",
                                          "Count the records of a tenant, with optional filters.\n"
                                          "\n"
                                          "Returns:\n"
                                          "    The count of rows belonging to this tenant.",
                                          {"model_name", "tenant_id", arg("filters", none),
                                           arg("include_deleted", false)})
      .method<&express_update>("update",
                               "Update a record by primary key.\n"
                               "\n"
                               "Returns:\n"
                               "    The updated row.",
                               {"model_name", "id", "data"})
      .method<&express_update_scoped>(
          "update_scoped",
          "Update a record within a WriteScope: the additive replacement of update_with_tenant.\n"
          "\n"
          "Only scope.tenant_id is used; scope.classification has no effect, because an\n"
          "ordinary UPDATE never re-classifies a row.",
          {"model_name", "id", "data", "scope"})
      .method<&express_delete>("delete",
                               "Delete a record by primary key.\n"
                               "\n"
                               "Soft-delete models get their deletion timestamp set; others lose the row.\n"
                               "\n"
                               "Returns:\n"
                               "    Whether a record was deleted or soft-deleted.",
                               {"model_name", "id"})
      .method<&express_restore>("restore",
                                "Restore a soft-deleted record: its soft-delete column is cleared, so\n"
                                "default reads see it again. Restoring a live or non-existent row is a\n"
                                "no-op returning False.",
                                {"model_name", "id"})
      .method<&express_restore_with_tenant>(
          "restore_with_tenant",
          "Restore a soft-deleted record of a tenant.\n"
          "\n"
          "A multi-tenant model requires a non-empty tenant (TenantRequiredError, never a\n"
          "silent default); the tenant predicate applies to the lookup, so another tenant's\n"
          "row is neither found nor restored. A single-tenant model ignores the tenant.",
          {"model_name", "id", "tenant_id"})
      .method<&express_list>("list",
                             "List records with optional filters, pagination and sorting.\n"
                             "\n"
                             "Args:\n"
                             "    filters: An optional list of FilterCondition objects.\n"
                             "    order_by: An optional column name to sort by.\n"
                             "    order_dir: The sort direction, \"asc\" (default) or \"desc\".\n"
                             "    limit: The maximum number of rows; None means no limit.\n"
                             "    offset: The number of rows to skip; None means 0.\n"
                             "    include_deleted: Include soft-deleted rows.\n"
                             "\n"
                             "Returns:\n"
                             "    All matching records.",
                             {"model_name", arg("filters", none), arg("order_by", none), arg("order_dir", none),
                              arg("limit", none), arg("offset", none), arg("include_deleted", false)})
      .method<&express_count>("count",
                              "Count records with optional filters.\n"
                              "\n"
                              "``include_deleted`` counts soft-deleted rows too.\n"
                              "\n"
                              "Returns:\n"
                              "    The count of matching records.",
                              {"model_name", arg("filters", none), arg("include_deleted", false)})
      .method<&express_upsert>("upsert",
                               "Update the row with the same primary key, or create it.\n"
                               "\n"
                               "``data`` must include the primary key.",
                               {"model_name", "data"})
      .method<&express_upsert_with_tenant>(
          "upsert_with_tenant",
          "Upsert a record owned by a tenant (deprecated: use upsert_scoped).\n"
          "\n"
          "A multi-tenant model requires a non-empty tenant (TenantRequiredError, never a\n"
          "silent default); the tenant is merged into the row, overwriting any tenant column\n"
          "the data gives, and qualifies the conflict predicate. A single-tenant model\n"
          "ignores the tenant.",
          {"model_name", "data", "tenant_id"})
      .method<&express_upsert_scoped>(
          "upsert_scoped", "Upsert a record within a WriteScope: the additive replacement of upsert_with_tenant.",
          {"model_name", "data", "scope"})
      .method<&express_close>("close", "Close the connection pool.")
      .repr<&express_repr>();
}

}  // namespace verided::py
