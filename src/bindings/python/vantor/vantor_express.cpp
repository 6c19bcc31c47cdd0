// VantorExpress: construction, model registration, close, the representation, the frame
// helpers of the record methods, and the class definition binding every method.
#include "bindings/python/vantor/vantor_express.hpp"

#include <utility>

#include <fmt/format.h>

#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/vantor/express_methods.hpp"
#include "bindings/python/vantor/model_definition.hpp"
#include "bindings/python/vantor/vantor.hpp"
#include "bindings/python/vantor/vantor_config.hpp"
#include "redact/url_mask.hpp"

namespace verided::py::vantor {

namespace express = verided::vantor::express;

namespace {

// The order of the example matters. `auto_migrate=True` makes `register_model` create the table,
// so `create` can follow at once, and the row that `create` returns carries the generated id which
// the later calls use as their key.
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
    GuardedRuntime runtime, async::Task<Result<std::shared_ptr<express::VantorExpress>, verided::vantor::VantorError>> opening) {
  // `runtime` is owned by value here, so each early return below destroys it along with the failed
  // attempt. The handle comes from that runtime, which is therefore moved into the result only
  // after the last use of the handle.
  auto handle = runtime.access();
  if (!handle) return std::unexpected(std::move(handle.error()));
  // The first star unwraps the expected value and the second reaches the runtime it points to. The
  // calling thread waits here until the opening has succeeded or failed, so a Python object is
  // made only from an opened engine. This is the plain `block_on`, in contrast to the
  // caller-clearance form that `express_close` uses.
  auto opened = block_on(**handle, std::move(opening));
  // Both ways of opening end here, so the constructor and `from_config` report a failed connection
  // with the same leading text.
  if (!opened) return std::unexpected(engine_failure("VantorExpress connection failed", opened.error()));
  // The shared pointer is moved rather than copied, so this function adds no share of its own to
  // the count that `express_register_model` later compares with 1.
  return PyVantorExpress{std::move(runtime), std::move(*opened)};
}

// The Python constructor. `auto_migrate` has the default true in the class definition, so
// `VantorExpress("sqlite::memory:")` opens just as with `auto_migrate=True`; the flag is not used
// again here but is read back from the engine's configuration whenever a model is registered.
std::expected<PyVantorExpress, ErrorValue> make_express(std::string database_url, BoolArg auto_migrate) {
  // The runtime comes first because the opening needs one to run on. If it cannot be made, the
  // error is returned before the URL is used.
  auto runtime = new_engine_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // This yields a task, not an opened engine: its outcome is seen only when `connect_express`
  // blocks on it, so connection errors are handled there and not here.
  auto opening = express::VantorExpress::open(std::move(database_url), auto_migrate);
  return connect_express(std::move(*runtime), std::move(opening));
}

// Differs from `make_express` only in where the settings come from. The record is taken by const
// reference and left as it is, so Python code can open several objects from one VantorConfig, each
// of them with a runtime obtained separately below.
std::expected<PyVantorExpress, ErrorValue> express_from_config(const PyVantorConfig& config) {
  auto runtime = new_engine_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // The whole configuration is passed on, not just the URL and the migration flag, so settings the
  // constructor has no parameter for can be given only by this route.
  auto opening = express::VantorExpress::from_config(config.config);
  return connect_express(std::move(*runtime), std::move(opening));
}

// Registration changes the express value in place, so nothing else may hold it: a pending
// awaitable call holds a share until its worker ends.
std::expected<void, ErrorValue> express_register_model(PyVantorExpress& self, const PyModelDefinition& model) {
  // A named local, so that it lives until the function returns and spans both the registration and
  // the table creation below. Written as an unnamed temporary it would end at the semicolon,
  // before either of them ran.
  ContextClearanceScope clearance;
  // The count is 1 when this Python object holds the only share. One pending awaitable makes it 2
  // and the call is refused; once its worker has ended, the count is back to 1 and the same call
  // can be made again. The test comes before any change, so a refusal leaves the registered models
  // as they were.
  if (self.inner.use_count() != 1)
    return std::unexpected(runtime_error("cannot register model: async operations are still in flight"));
  // `self` is taken by non-const reference for this step, while `express_close` and `express_repr`
  // take it const. An error returns before the migration step, so a model that was not accepted
  // causes no table creation.
  if (auto added = self.inner->add_model(model.model); !added)
    return std::unexpected(engine_failure("model registration failed", added.error()));
  // The flag is read from the engine's own configuration, so it holds for objects opened by URL,
  // from a configuration or from an existing engine alike. With `auto_migrate=False` the call ends
  // here in success: the model is known, but its table has to be created by other means before
  // records can be written.
  if (!self.inner->engine()->config().auto_migrate) return {};
  // Runs only after the model has been added, since the tables are derived from the registered
  // models. It covers the models registered earlier too, which is harmless because the statement
  // is CREATE TABLE IF NOT EXISTS. When it fails, the error goes to Python while the model stays
  // registered, as nothing here takes it back.
  return call_engine(self.runtime, self.inner->create_tables(), "auto-migrate create table failed");
}

// Closes the pools the engine owns: all of them for an object opened by the constructor or
// from a configuration, none for one from an engine's `express` property, whose pools stay
// with the engine and its other users.
std::expected<void, ErrorValue> express_close(const PyVantorExpress& self) {
  // The runtime must still be accessible for the pools to be closed. If it is not, the caller gets
  // that error and no close is attempted.
  auto handle = self.runtime.access();
  if (!handle) return std::unexpected(std::move(handle.error()));
  // Blocks until the close has finished, so control returns to Python only afterwards. `inner` and
  // `runtime` keep their values: closing ends the pools, not this object, and the share count
  // stays the same.
  block_on_with_caller_clearance(**handle, self.inner->close());
  return {};
}

// The text of a repr easily ends up in logs and tracebacks, so the user information in the
// database URL is masked before it is formatted. Only the stored configuration is read; no query
// runs and the runtime is not needed.
std::string express_repr(const PyVantorExpress& self) {
  return fmt::format("VantorExpress(url={})",
                     redact::url_mask::mask_user_info(self.inner->engine()->config().database_url));
}

}  // namespace

// Makes the wrapper for an engine that is already open, so there is no connection step and, unlike
// the two opening functions, no error to return. The value is built around a clone of the engine,
// and the PyVantor passed in is not changed.
PyVantorExpress express_of_engine(const PyVantor& engine) {
  // `make_shared` gives a count of 1, so the new wrapper passes the check in
  // `express_register_model` as long as no awaitable call is pending on it.
  auto inner = std::make_shared<express::VantorExpress>(engine.engine->clone());
  // Without this step the wrapper would start without the models already registered on the engine,
  // and Python code would have to register them again before using them by name. It is done before
  // the wrapper is handed out, so no caller sees it without them.
  inner->adopt_engine_models();
  // The runtime of the engine is shared instead of a new one being made, so the wrapper's calls
  // run on the runtime the engine already uses.
  return PyVantorExpress{engine.runtime.share(), std::move(inner)};
}

// ---- the frame of the record methods

std::expected<core::ValueMap, ErrorValue> record_of(const DictArg& data) {
  // The converter reports failure by an empty result and leaves the reason as the current Python
  // exception. `pending_error` must therefore follow at once, before another Python call can
  // replace or clear that exception. The same pattern is used by the other conversion helpers
  // below.
  auto record = py_dict_to_value_map(data.dict.get());
  if (!record) return std::unexpected(pending_error());
  // Moved out of the local result, so a record with many or large values is not copied on its way
  // to the engine.
  return std::move(*record);
}

// A key takes the general value conversion, so an integer id and a text id follow the same path
// and nothing here ties the key to one type. Whether it suits the primary key of the model is not
// checked at this point.
std::expected<core::Value, ErrorValue> key_of(const PyRef& id) {
  auto key = py_to_value(id.get());
  // Only a value that cannot be converted ends up here. A key that converts but matches no row is
  // a matter for the operation that uses it.
  if (!key) return std::unexpected(pending_error());
  return std::move(*key);
}

// Turns the Python filter objects into the engine's conditions, one for one and in the same order.
// The vector arrives by value, so this function owns its elements and may take them apart.
std::optional<std::vector<verided::vantor::query::FilterCondition>> native_filters(
    std::optional<std::vector<PyFilterCondition>> filters) {
  // None and an empty list stay different: None gives an empty optional, while `[]` gives an
  // optional holding a vector with no conditions, so the callee can still tell the two apart.
  if (!filters) return std::nullopt;
  std::vector<verided::vantor::query::FilterCondition> conditions;
  // The final size is known, so space is reserved once and the loop below does not reallocate: for
  // three filters there is one allocation and three moves.
  conditions.reserve(filters->size());
  // The loop variable is a non-const reference because each condition is moved out. After the loop
  // the elements of `filters` are spent and must not be read again.
  for (auto& filter : *filters) conditions.push_back(std::move(filter.condition));
  // Returning the local moves the vector into the optional, so the conditions are not copied.
  return conditions;
}

// Copies both fields, because the scope belongs to a Python object that the caller may reuse for
// further writes. The initialiser is positional: the tenant comes first, the classification
// second, and swapping them would write each value in the place of the other.
express::WriteScope native_scope(const PyWriteScope& scope) { return {scope.tenant_id, scope.classification}; }

// Used to express the older tenant form as a scope, with no classification declared. A blank
// tenant is passed on as it is, not turned into an absent one, so it can still be told apart from
// a call that names no tenant.
express::WriteScope tenant_scope(std::string tenant_id) { return {std::move(tenant_id), std::nullopt}; }

// Warns about a `_with_tenant` method that has a `_scoped` replacement. Both names are given by
// the caller and neither is derived from the other: with "upsert_with_tenant" and "upsert_scoped"
// the text starts "VantorExpress.upsert_with_tenant is deprecated" and recommends `upsert_scoped`.
std::expected<void, ErrorValue> warn_tenant_form(std::string_view method, std::string_view replacement) {
  const std::string message = fmt::format(
      "VantorExpress.{} is deprecated — use {} with a WriteScope: replace the trailing `tenant_id` argument with "
      "`WriteScope(tenant_id=...)`. Warns now; to be removed in a later release. The two are already ONE implementation, so the "
      "migration is a rename plus a scope object, never a behaviour change.",
      method, replacement);
  // A Python warning filter may turn a warning into an exception, and then this returns an error.
  // A caller has to pass that error on and stop; carrying on would run the write with a Python
  // exception still waiting to be raised.
  if (!warn_deprecated(message)) return std::unexpected(pending_error());
  return {};
}

// Converts one record into a new dict that the caller owns. A null reference means the conversion
// failed, and the Python exception it left is passed on instead of a half-built dict.
std::expected<PyRef, ErrorValue> record_dict(const core::ValueMap& record) {
  PyRef dict = value_map_to_py_dict(record);
  if (!dict) return std::unexpected(pending_error());
  // The reference moves into the result, so ownership passes to the caller without a change of the
  // reference count.
  return dict;
}

// Converts rows to a Python list in the order given. No rows give an empty list, not None, so
// Python code can iterate over the result without a test.
std::expected<PyRef, ErrorValue> record_list(const std::vector<core::ValueMap>& records) {
  // The list starts empty and grows by appending. One created at its full length would hold null
  // slots until every row was filled in, and an error halfway would leave some of them unset.
  // `steal` takes over the reference that PyList_New returns instead of adding a second one.
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return std::unexpected(pending_error());
  // Declared outside the loop, so a single maker serves all the rows of this list; a lone record
  // goes through `record_dict` instead.
  RowDictMaker rows;
  for (const auto& record : records) {
    PyRef dict = rows.make(record);
    // The null test comes first, so a failed conversion never reaches PyList_Append. That call
    // adds its own reference, so when `dict` goes out of scope at the end of the pass the list
    // alone keeps the row alive. If the third of three rows fails, the list is released together
    // with the two rows it holds, and the caller gets only the error.
    if (!dict || PyList_Append(list.get(), dict.get()) < 0) return std::unexpected(pending_error());
  }
  return list;
}

}  // namespace verided::py::vantor

namespace verided::py {

// Binds each Python method name to a function, with its help text and parameter names. The names
// in braces match the parameters after `self` by position, so a parameter added to a function
// needs its entry at the same place here, and renaming an entry breaks callers that pass it by
// keyword. The place of `tenant_id` differs between methods: third in `bulk_upsert_with_tenant`,
// after the records, but second in `bulk_update_with_tenant`, before the filter. Reordering
// entries would thus change the meaning of positional calls.
ClassDef<vantor::PyVantorExpress> PyClass<vantor::PyVantorExpress>::define() {
  using namespace vantor;
  // Defaults decide what may be left out. `bulk_update` can be called without a filter and then
  // updates every row that is not soft-deleted, while `bulk_delete` gives `filter` no default, so
  // it must be passed. `updates` also defaults to None, as it follows an optional parameter, so
  // its absence is left to the bound function. The awaitable forms can take fewer parameters:
  // `read_async`, `list_async` and `count_async` have no `include_deleted`, so soft-deleted rows
  // are requested through the blocking forms. While an awaitable call is pending, `register_model`
  // refuses to run.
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
      .method<&bulk_create>("bulk_create",
                            "Insert multiple records in a single batch.\n"
                            "\n"
                            "Args:\n"
                            "    model_name: The registered model.\n"
                            "    items: A list of dicts, one per record.\n"
                            "\n"
                            "Returns:\n"
                            "    All inserted records.",
                            {"model_name", "items"})
      .method<&bulk_create_with_tenant>(
          "bulk_create_with_tenant",
          "Insert multiple records owned by a tenant (deprecated: use bulk_create_scoped).\n"
          "\n"
          "For multi-tenant models tenant_id must be a non-empty string, or the call raises\n"
          "TenantRequiredError; the tenant is merged into every row, overwriting any\n"
          "caller-supplied tenant column. For single-tenant models tenant_id is ignored.",
          {"model_name", "items", "tenant_id"})
      .method<&bulk_create_scoped>(
          "bulk_create_scoped",
          "Insert multiple records within a WriteScope: the additive replacement of\n"
          "bulk_create_with_tenant. A row-classified model requires scope.classification,\n"
          "which is written into every row.",
          {"model_name", "items", "scope"})
      .method<&bulk_update>(
          "bulk_update",
          "Apply a partial update to every row matching the filter.\n"
          "\n"
          "No filter, or an empty one, updates every row that is not soft-deleted. A\n"
          "multi-tenant model is refused outright, because no tenant predicate is applied:\n"
          "use bulk_update_with_tenant.\n"
          "\n"
          "Returns:\n"
          "    dict: BulkResult shape.",
          {"model_name", arg("filter", none), arg("updates", none)})
      .method<&bulk_delete>(
          "bulk_delete",
          "Delete (or soft-delete) every row matching the filter.\n"
          "\n"
          "This is row deletion, not schema deletion. An empty filter is refused to prevent\n"
          "table-wide deletion. A multi-tenant model is refused outright: use\n"
          "bulk_delete_with_tenant.\n"
          "\n"
          "Returns:\n"
          "    dict: BulkResult shape.",
          {"model_name", "filter"})
      .method<&bulk_update_with_tenant>(
          "bulk_update_with_tenant",
          "Apply a partial update to the tenant's rows matching the filter.\n"
          "\n"
          "The tenant predicate is added to the statement; the tenant column is dropped from\n"
          "the updates, so rows never move to another tenant.\n"
          "\n"
          "Returns:\n"
          "    dict: BulkResult shape.",
          {"model_name", "tenant_id", arg("filter", none), arg("updates", none)})
      .method<&bulk_delete_with_tenant>(
          "bulk_delete_with_tenant",
          "Delete (or soft-delete) the tenant's rows matching the filter: the counterpart of\n"
          "bulk_delete for multi-tenant models. The filter must hold at least one condition\n"
          "besides the tenant column, so a tenant-wide deletion is refused.\n"
          "\n"
          "Returns:\n"
          "    dict: BulkResult shape.",
          {"model_name", "tenant_id", "filter"})
      .method<&bulk_upsert>(
          "bulk_upsert",
          "Insert or update multiple records in one transaction, with the dialect's native\n"
          "UPSERT; the first failing record rolls the whole batch back.\n"
          "\n"
          "conflict_columns accepts only the primary key; any other column raises a\n"
          "query-building error.\n"
          "\n"
          "Returns:\n"
          "    dict: BulkResult shape.",
          {"model_name", "records", arg("conflict_columns", none)})
      .method<&bulk_upsert_with_tenant>(
          "bulk_upsert_with_tenant",
          "Bulk upsert owned by a tenant (deprecated: use bulk_upsert_scoped).\n"
          "\n"
          "For multi-tenant models tenant_id must be a non-empty string, or the call raises\n"
          "TenantRequiredError; the tenant is merged into every row and the conflict predicate\n"
          "is tenant-qualified, so an upsert cannot match or overwrite another tenant's row.\n"
          "For single-tenant models tenant_id is ignored.\n"
          "\n"
          "Returns:\n"
          "    dict: BulkResult shape.",
          {"model_name", "records", "tenant_id", arg("conflict_columns", none)})
      .method<&bulk_upsert_scoped>(
          "bulk_upsert_scoped",
          "Bulk upsert within a WriteScope: the additive replacement of\n"
          "bulk_upsert_with_tenant.\n"
          "\n"
          "Returns:\n"
          "    dict with the keys \"operation\", \"model\", \"attempted\", \"succeeded\", \"failed\",\n"
          "    \"first_error\".",
          {"model_name", "records", arg("conflict_columns", none), kwarg("scope")})
      .method<&express_transaction>("transaction",
                                    "Begin a new database transaction.\n"
                                    "\n"
                                    "Returns a VantorTransaction context manager.")
      .method<&express_execute_raw>("execute_raw",
                                    "Execute raw SQL with optional bind parameters.\n"
                                    "\n"
                                    "Returns a list of dicts (one per result row).",
                                    {"sql", arg("params", none)})
      .method<&count_by>("count_by",
                         "Count records grouped by a column.\n"
                         "\n"
                         "Args:\n"
                         "    model_name: The registered model.\n"
                         "    group_by: The column to group by.\n"
                         "    filters: An optional list of FilterCondition objects.\n"
                         "\n"
                         "Returns:\n"
                         "    [{\"status\": \"paid\", \"count\": 5}, {\"status\": \"open\", \"count\": 2}]",
                         {"model_name", "group_by", arg("filters", none)})
      .method<&count_by_with_tenant>("count_by_with_tenant",
                                     "Grouped COUNT restricted to a specific tenant.\n"
                                     "\n"
                                     "For multi-tenant models (`.multi_tenant()`) tenant_id must be a non-empty\n"
                                     "string, or the call raises TenantRequiredError; the tenant predicate is\n"
                                     "applied before the grouping. For single-tenant models the `tenant_id` is\n"
                                     "ignored.",
                                     {"model_name", "group_by", "tenant_id", arg("filters", none)})
      .method<&sum_by>("sum_by",
                       "Sum a numeric column grouped by another column.\n"
                       "\n"
                       "Args:\n"
                       "    model_name: The registered model.\n"
                       "    field: The column to sum.\n"
                       "    group_by: The column to group by.\n"
                       "    filters: An optional list of FilterCondition objects.\n"
                       "\n"
                       "Returns:\n"
                       "    [{\"status\": \"paid\", \"sum\": 1200}, {\"status\": \"open\", \"sum\": 300}]",
                       {"model_name", "field", "group_by", arg("filters", none)})
      .method<&sum_by_with_tenant>("sum_by_with_tenant",
                                   "Grouped SUM restricted to a specific tenant.\n"
                                   "\n"
                                   "For multi-tenant models (`.multi_tenant()`) tenant_id must be a non-empty\n"
                                   "string, or the call raises TenantRequiredError; the tenant predicate is\n"
                                   "applied before the grouping. For single-tenant models the `tenant_id` is\n"
                                   "ignored.",
                                   {"model_name", "field", "group_by", "tenant_id", arg("filters", none)})
      .method<&aggregate>("aggregate",
                          "Execute a generic aggregate query with multiple operations and grouping.\n"
                          "\n"
                          "Args:\n"
                          "    model_name: The registered model.\n"
                          "    specs: A list of AggregateSpec objects.\n"
                          "    group_by: List of column names to group by (empty list for global aggregation).\n"
                          "    filters: An optional list of FilterCondition objects.\n"
                          "\n"
                          "Example:\n"
                          "\n"
                          "```python\n"
                          "specs = [AggregateSpec(AggregateOp.count(), \"*\", alias=\"cnt\"),\n"
                          "         AggregateSpec(AggregateOp.sum(), \"amount\", alias=\"total\")]\n"
                          "rows = express.aggregate(\"Order\", specs, [\"status\"])\n"
                          "```",
                          {"model_name", "specs", "group_by", arg("filters", none)})
      .method<&aggregate_with_tenant>("aggregate_with_tenant",
                                      "Generic multi-operation aggregate restricted to a specific tenant.\n"
                                      "\n"
                                      "For multi-tenant models (`.multi_tenant()`) tenant_id must be a non-empty\n"
                                      "string, or the call raises TenantRequiredError; the tenant predicate is\n"
                                      "applied before the grouping. For single-tenant models the `tenant_id` is\n"
                                      "ignored.",
                                      {"model_name", "specs", "group_by", "tenant_id", arg("filters", none)})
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
      .method<&create_async>("create_async",
                             "Async variant of create. Returns an awaitable.\n"
                             "\n"
                             "Example:\n"
                             "\n"
                             "```python\n"
                             "user = await express.create_async(\"User\", {\"name\": \"Alice\"})\n"
                             "```",
                             {"model_name", "data"})
      .method<&read_async>("read_async", "Async variant of read. Returns an awaitable.", {"model_name", "id"})
      .method<&read_required_fields_async>(
          "read_required_fields_async",
          "Async variant of read_required_fields. Returns an awaitable.\n"
          "\n"
          "The caller clearance is captured when this method is called, so a clearance\n"
          "changed before the await does not apply to the read. Cancelling the awaiting task\n"
          "does not abort a read that has started.",
          {"model_name", "id", "required_fields", kwarg("tenant_id", none), kwarg("include_deleted", false)})
      .method<&update_async>("update_async", "Async variant of update. Returns an awaitable.",
                             {"model_name", "id", "data"})
      .method<&delete_async>("delete_async", "Async variant of delete. Returns an awaitable.", {"model_name", "id"})
      .method<&list_async>("list_async",
                           "Async variant of list. Returns an awaitable.\n"
                           "\n"
                           "Args:\n"
                           "    filters: An optional list of FilterCondition objects.\n"
                           "    order_by: An optional column name to sort by.\n"
                           "    order_dir: The sort direction, \"asc\" (default) or \"desc\".\n"
                           "    limit: The maximum number of rows; None means no limit.\n"
                           "    offset: The number of rows to skip; None means 0.",
                           {"model_name", arg("filters", none), arg("order_by", none), arg("order_dir", none),
                            arg("limit", none), arg("offset", none)})
      .method<&count_async>("count_async", "Async variant of count. Returns an awaitable.",
                            {"model_name", arg("filters", none)})
      .method<&upsert_async>("upsert_async", "Async variant of upsert. Returns an awaitable.", {"model_name", "data"})
      .method<&bulk_create_async>("bulk_create_async", "Async variant of bulk_create. Returns an awaitable.",
                                  {"model_name", "items"})
      .method<&express_close>("close", "Close the connection pool.")
      .repr<&express_repr>();
}

}  // namespace verided::py
