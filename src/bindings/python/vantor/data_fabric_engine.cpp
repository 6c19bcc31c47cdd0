// DataFabricEngine: construction on a database URL, model registration, the six record
// operations, the classification and retention questions, REST sources and the
// representation.
#include "bindings/python/vantor/data_fabric_engine.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/config_dict.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/workflow/workflow_classes.hpp"
#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/vantor/engine_call.hpp"
#include "bindings/python/vantor/model_definition.hpp"
#include "bindings/python/vantor/vantor_errors.hpp"
#include "core/saturating.hpp"
#include "core/text_forms.hpp"
#include "vantor/fabric/rest_source_adapter.hpp"
#include "vantor/query/read_statements.hpp"

namespace verided::py::vantor {

namespace {

namespace fabric = verided::vantor::fabric;
using verided::vantor::VantorError;

constexpr const char kDataFabricEngineDoc[] =
    "Unified Data Fabric engine combining Vantor, Express, QueryEngine,\n"
    "classification, and retention into a single high-level entry point.\n"
    "\n"
    "``DataFabricEngine`` is the highest-abstraction layer for database\n"
    "operations. It provides CRUD operations, classification checks, and\n"
    "retention policy enforcement through one object.\n"
    "\n"
    "Examples:\n"
    "    >>> engine = DataFabricEngine(\"sqlite::memory:\", auto_migrate=True)\n"
    "    >>> model = ModelDefinition(\"User\", \"users\")\n"
    "    >>> model.field(\"id\", FieldType.integer(), primary_key=True)\n"
    "    >>> model.field(\"name\", FieldType.text(), required=True)\n"
    "    >>> engine.register_model(model)\n"
    "    >>> record = engine.create(\"User\", {\"name\": \"Alice\"})";

constexpr const char kRegisterModelDoc[] =
    "Register a model definition. Creates the table if auto_migrate is enabled.\n"
    "\n"
    "Args:\n"
    "    model: The ModelDefinition to register.";

constexpr const char kRegisterRestSourceDoc[] =
    "Register a REST data-source adapter under `name` (RW-2 / D-WHEEL).\n"
    "\n"
    "The REST source is available in the default build of the package.\n"
    "Once registered, `fetch_source` pulls data from it through the\n"
    "engine's circuit breaker.\n"
    "\n"
    "Args:\n"
    "    name: the source name to register under (unique per engine).\n"
    "    url: the REST endpoint URL.\n"
    "    auth: optional auth descriptor dict, one of\n"
    "        ``{\"type\": \"bearer\", \"token\": ...}``,\n"
    "        ``{\"type\": \"api_key\", \"header\": ..., \"key\": ...}`` or\n"
    "        ``{\"type\": \"basic\", \"username\": ..., \"password\": ...}``;\n"
    "        omit for no auth.\n"
    "    timeout_secs: optional per-request timeout in seconds.\n"
    "    allow_private_networks: allow the adapter to reach private or\n"
    "        loopback addresses (default False, SSRF-hardened).\n"
    "\n"
    "Raises:\n"
    "    ValueError: on a malformed `auth` descriptor.\n"
    "    RuntimeError: if the adapter cannot be constructed or a source with\n"
    "        the same name is already registered.";

constexpr const char kSourceNamesDoc[] = "The names of every registered data source, sorted deterministically.";

constexpr const char kFetchSourceDoc[] =
    "Fetch data from a registered source, routed through its circuit breaker.\n"
    "\n"
    "Args:\n"
    "    name: the registered source name.\n"
    "    query: an optional adapter-specific query string (e.g. a path/query\n"
    "        appended to the REST URL).\n"
    "\n"
    "Returns:\n"
    "    The fetched value marshalled into native Python (dict / list / scalar).\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: if the source is not registered, the breaker is open,\n"
    "        or the fetch fails.";

constexpr const char kCreateDoc[] =
    "Insert a record and return the created row as a dict.\n"
    "\n"
    "Args:\n"
    "    model_name: The registered model name.\n"
    "    data: Dict of field values.\n"
    "\n"
    "Returns:\n"
    "    dict: The created record with auto-generated id and timestamps.";

constexpr const char kReadDoc[] =
    "Read a single record by primary key.\n"
    "\n"
    "Args:\n"
    "    model_name: The registered model name.\n"
    "    id: The primary key value.\n"
    "\n"
    "Returns:\n"
    "    Optional[dict]: The record, or None if not found.";

constexpr const char kUpdateDoc[] =
    "Update a record by primary key.\n"
    "\n"
    "Args:\n"
    "    model_name: The registered model name.\n"
    "    id: The primary key value.\n"
    "    data: Dict of fields to update.\n"
    "\n"
    "Returns:\n"
    "    dict: The updated record.";

constexpr const char kDeleteDoc[] =
    "Delete a record by primary key.\n"
    "\n"
    "Args:\n"
    "    model_name: The registered model name.\n"
    "    id: The primary key value.\n"
    "\n"
    "Returns:\n"
    "    bool: True if a record was deleted.";

constexpr const char kListDoc[] =
    "List records with optional pagination and sorting.\n"
    "\n"
    "Args:\n"
    "    model_name: The registered model name.\n"
    "    limit: Maximum number of records (default: no limit).\n"
    "    offset: Number of records to skip (default: 0).\n"
    "    order_by: Column to sort by (default: None).\n"
    "    order_dir: Sort direction, \"asc\" or \"desc\" (default: None).\n"
    "\n"
    "Returns:\n"
    "    list[dict]: List of matching records.";

// The docstring speaks of filters, but the method takes none: `count` counts every record.
constexpr const char kCountDoc[] =
    "Count records matching optional filters.\n"
    "\n"
    "Args:\n"
    "    model_name: The registered model name.\n"
    "\n"
    "Returns:\n"
    "    int: Number of matching records.";

constexpr const char kClassifyFieldDoc[] =
    "Get the classification of a specific field.\n"
    "\n"
    "Args:\n"
    "    model_name: The registered model name.\n"
    "    field_name: The field to classify.\n"
    "\n"
    "Returns:\n"
    "    Optional[str]: Classification name (e.g., \"PII\", \"Public\"), or None.";

constexpr const char kCheckRetentionDoc[] =
    "Check retention action for a field given its age in days.\n"
    "\n"
    "Args:\n"
    "    field_name: The field name to check.\n"
    "    age_days: Age of the data in days.\n"
    "\n"
    "Returns:\n"
    "    Optional[str]: Action name (\"Retain\", \"Delete\", \"Archive\", \"RequiresConsent\"), or None.";

// Runs one framework operation of the engine alone on its fabric, through the blocking
// call of the database classes (the calling context's clearance, the engine's own runtime,
// the interpreter lock released); a failure is labelled as `form` says.
template <class T>
std::expected<T, ErrorValue> run_on_fabric(const PyDataFabricEngine& self,
                                           async::Task<Result<T, VantorError>> operation, std::string_view label,
                                           Label form = Label::Prefix) {
  // The callers pass a task and not a result, so that the fabric can give it a turn of its own.
  // With the default form a label is a phrase such as "register_model failed"; the record
  // operations pass Label::Operation and just the operation's name.
  return call_engine(self.runtime, self.fabric->exclusively(std::move(operation)), label, form);
}

// A reading of the fabric that cannot fail, made once the operation has its turn.
template <auto Read>
async::Task<Result<std::invoke_result_t<decltype(Read), const fabric::DataFabricEngine&>, VantorError>> fabric_answer(
    std::shared_ptr<fabric::DataFabricEngine> engine) {
  // Read is a pointer to a const member function, so the return type follows from it and one
  // template serves both the representation and the source names. The shared pointer is a by-value
  // parameter, which keeps the engine alive in the coroutine's frame until the task is done.
  co_return std::invoke(Read, std::as_const(*engine));
}

// ---- construction, registration, representation

std::expected<PyDataFabricEngine, ErrorValue> make_fabric_engine(std::string database_url, BoolArg auto_migrate,
                                                                 CountArg<std::uint64_t> slow_query_threshold_ms) {
  // The runtime comes first because the connection is opened on it, and the finished object keeps
  // that same runtime for its later calls. An error in making it is passed on without a label.
  auto built = workflow::new_object_runtime();
  if (!built) return std::unexpected(std::move(built.error()));
  GuardedRuntime runtime = GuardedRuntime::wrap(std::move(*built));
  // The count may be as large as 64 bits allow. The saturating conversion caps a huge value where
  // plain arithmetic could wrap round to a small or negative threshold; the default of 1000 gives
  // one second.
  const auto threshold =
      std::chrono::duration_cast<std::chrono::milliseconds>(core::saturating_millis(slow_query_threshold_ms));
  // The runtime was wrapped just above and nothing else can hold it yet, so its access is taken
  // directly with `value()`, which throws if it is refused. fabric_repr works on an object of any
  // age and therefore checks.
  auto connected = block_on(*runtime.access().value(),
                            fabric::DataFabricEngine::connect(std::move(database_url), auto_migrate, threshold));
  // On this path no Python object has been made; the local runtime wrapper is released as the
  // function returns.
  if (!connected) return std::unexpected(engine_failure("DataFabricEngine connection failed", connected.error()));
  return PyDataFabricEngine{std::move(runtime), std::move(*connected)};
}

std::expected<void, ErrorValue> fabric_register_model(const PyDataFabricEngine& self, const PyModelDefinition& model) {
  return run_on_fabric(self, self.fabric->register_model(model.model), "register_model failed");
}

// The representation runs on the fabric's turn but, unlike the other operations, under
// whatever clearance the calling thread holds.
std::expected<std::string, ErrorValue> fabric_repr(const PyDataFabricEngine& self) {
  // Access can be refused during the object's life, and that error becomes the exception of
  // `repr()`. The pointer obtained here is what block_on runs the task on.
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // Calls block_on itself instead of run_on_fabric, since that helper would bring in the calling
  // context's clearance. It still goes through `exclusively`, so the text is not read in the
  // middle of another operation.
  auto done = block_on(**runtime, self.fabric->exclusively(
                                      fabric_answer<&fabric::DataFabricEngine::representation>(self.fabric)));
  if (!done) return std::unexpected(engine_failure("repr failed", done.error()));
  // The success value is moved out into a result of another type: the framework's error type has
  // already been dealt with above.
  return std::move(*done);
}

// ---- record operations

std::optional<core::Value> fabric_key(const PyRef& id) { return py_to_value(id.get()); }

std::expected<core::ValueMap, ErrorValue> fabric_create(const PyDataFabricEngine& self, std::string model_name,
                                                        DictArg data) {
  // The dict is turned into framework values before the task is built. From then on the operation
  // needs no Python object, which matters because the interpreter lock is released while it runs.
  // An empty result means that the converter has left a Python exception pending.
  auto fields = py_dict_to_value_map(data.dict.get());
  if (!fields) return std::unexpected(pending_error());
  return run_on_fabric(self, self.fabric->create(std::move(model_name), std::move(*fields)),
                       "create", Label::Operation);
}

// The two layers of the result mean different things. An outer error becomes an exception, while a
// successful read that finds no record holds an empty optional, which reaches Python as None.
std::expected<std::optional<core::ValueMap>, ErrorValue> fabric_read(const PyDataFabricEngine& self,
                                                                     std::string model_name, PyRef id) {
  // The key may be any value that py_to_value can convert. One that it cannot convert ends the
  // call with the converter's own exception, before the database is involved.
  auto key = fabric_key(id);
  if (!key) return std::unexpected(pending_error());
  return run_on_fabric(self, self.fabric->read(std::move(model_name), std::move(*key)), "read", Label::Operation);
}

std::expected<core::ValueMap, ErrorValue> fabric_update(const PyDataFabricEngine& self, std::string model_name,
                                                        PyRef id, DictArg data) {
  // The key is converted before the data, so when both are bad the caller sees the error about the
  // key. Both conversions come before the task is built, and a failed one leaves the record as it
  // was.
  auto key = fabric_key(id);
  if (!key) return std::unexpected(pending_error());
  auto fields = py_dict_to_value_map(data.dict.get());
  if (!fields) return std::unexpected(pending_error());
  return run_on_fabric(self, self.fabric->update(std::move(model_name), std::move(*key), std::move(*fields)),
                       "update", Label::Operation);
}

std::expected<bool, ErrorValue> fabric_delete(const PyDataFabricEngine& self, std::string model_name, PyRef id) {
  // As in fabric_read, the key is converted while the interpreter lock is held and then moved into
  // the task, which owns it from there.
  auto key = fabric_key(id);
  if (!key) return std::unexpected(pending_error());
  return run_on_fabric(self, self.fabric->remove(std::move(model_name), std::move(*key)), "delete", Label::Operation);
}

std::expected<std::vector<core::ValueMap>, ErrorValue> fabric_list(const PyDataFabricEngine& self,
                                                                   std::string model_name,
                                                                   std::optional<CountArg<std::int64_t>> limit,
                                                                   std::optional<CountArg<std::int64_t>> offset,
                                                                   std::optional<std::string> order_by,
                                                                   std::optional<std::string> order_dir) {
  // The direction is read first and whether or not `order_by` was given, so a bad `order_dir`
  // fails at once even on an unsorted listing. It becomes a flag, and the text itself goes no
  // further.
  auto descending = verided::vantor::query::read_order_direction(order_dir);
  if (!descending) return std::unexpected(engine_failure("list", descending.error()));
  fabric::FabricListOptions options;
  // None stays an empty optional and is not replaced by 0, so a missing limit or offset remains
  // distinct from one that was given as 0.
  options.limit = limit;
  options.offset = offset;
  options.order_by = std::move(order_by);
  options.descending = *descending;
  return run_on_fabric(self, self.fabric->list(std::move(model_name), std::move(options)), "list", Label::Operation);
}

std::expected<std::int64_t, ErrorValue> fabric_count(const PyDataFabricEngine& self, std::string model_name) {
  // The model name is the whole request; no conversion of Python values is needed and so no Python
  // error can arise in this function ahead of the call.
  return run_on_fabric(self, self.fabric->count(std::move(model_name)), "count", Label::Operation);
}

// ---- classification and retention

async::Task<Result<std::optional<std::string>, VantorError>> fabric_classification_of(
    std::shared_ptr<fabric::DataFabricEngine> engine, std::string model, std::string field) {
  // The lookup is an ordinary call, but it is wrapped in a coroutine so that it can wait its turn
  // like the other operations. The names are taken by value: the frame then owns them, where
  // references could outlive the strings they point to.
  auto level = engine->field_classification(model, field);
  // An empty answer is returned as a success and becomes None in Python. It is not turned into
  // Public, so a caller can tell a missing classification from a declared one.
  if (!level) co_return std::nullopt;
  co_return std::string(verided::vantor::classification_name(*level));
}

async::Task<Result<std::optional<std::string>, VantorError>> fabric_retention_of(
    std::shared_ptr<fabric::DataFabricEngine> engine, std::string field, std::uint32_t age_days) {
  // Has the same shape as the classification lookup above: a plain reading made on the fabric's
  // turn, with its own copy of the field name. No model name takes part, so the answer depends on
  // the field name and the age alone.
  auto action = engine->retention_action(field, age_days);
  // No action for the field is a valid answer and becomes None, kept apart from the action named
  // "Retain".
  if (!action) co_return std::nullopt;
  co_return std::string(verided::vantor::retention::retention_action_text(*action));
}

std::expected<std::optional<std::string>, ErrorValue> fabric_classify_field(const PyDataFabricEngine& self,
                                                                            std::string model_name,
                                                                            std::string field_name) {
  // The coroutine receives its own share of the engine and the moved names, so nothing in it
  // refers back to this function's parameters.
  return run_on_fabric(self, fabric_classification_of(self.fabric, std::move(model_name), std::move(field_name)),
                       "classify_field failed");
}

std::expected<std::optional<std::string>, ErrorValue> fabric_check_retention(const PyDataFabricEngine& self,
                                                                             std::string field_name,
                                                                             std::uint32_t age_days) {
  // The age is passed as an unsigned number of days, so a negative age has no representation past
  // this point.
  return run_on_fabric(self, fabric_retention_of(self.fabric, std::move(field_name), age_days),
                       "check_retention failed");
}

// ---- REST sources

// One text entry of the auth descriptor: absent is the "requires" ValueError, a value that
// is not a str the converter's TypeError (without a note).
std::expected<std::string, ErrorValue> rest_auth_entry(PyObject* dict, std::string_view type, const char* entry) {
  // The reference is borrowed and the dict keeps the value alive, so it must not be released here.
  // The text is copied out below, and no pointer into the dict is returned.
  PyObject* value = PyDict_GetItemString(dict, entry);  // borrowed
  if (value == nullptr) {
    // A null pointer may stand for a missing key or for a failed lookup. The pending error is
    // checked first, so that the message about a missing entry does not cover up the real cause.
    if (PyErr_Occurred()) return std::unexpected(pending_error());
    // The message names both the type and the entry: a bearer descriptor without its token gives
    // "REST source auth type 'bearer' requires 'token'".
    return std::unexpected(value_error(fmt::format("REST source auth type '{}' requires '{}'", type, entry)));
  }
  Loader<std::string> text;
  if (!text.load(value)) return std::unexpected(pending_error());
  return std::move(text.value);
}

// The keys each auth type reads; any other is refused (a credential under a misspelt key
// would be sent nowhere while the source runs unauthenticated).
std::expected<void, ErrorValue> known_auth_keys(PyObject* dict, std::string_view type) {
  // The lists are static because the span chosen below only points at them. `type` appears in each
  // one, since the whole descriptor is checked, including the key that selected the list.
  static constexpr std::string_view kNone[] = {"type"};
  static constexpr std::string_view kBearer[] = {"type", "token"};
  static constexpr std::string_view kApiKey[] = {"type", "header", "key"};
  static constexpr std::string_view kBasic[] = {"type", "username", "password"};
  std::span<const std::string_view> known;
  if (type == "none") known = kNone;
  else if (type == "bearer") known = kBearer;
  else if (type == "api_key") known = kApiKey;
  else if (type == "basic") known = kBasic;
  else return {};  // an unknown type is refused as such
  // With {"type": "bearer", "tokn": "x"} the call fails here over the key "tokn". Without this
  // check the complaint would come later and speak of a missing "token", or for type "none" there
  // would be no complaint at all.
  return refuse_unknown_keys(dict, fmt::format("REST source auth type '{}'", type), known);
}

// Turns the Python descriptor into one of the framework's auth values. The checks run from the
// outside in: presence, type, permitted keys, then the entries of that type. Each failure returns
// at once with the error of the first check that did not pass.
std::expected<fabric::RestAuth, ErrorValue> rest_auth(const DictOrNone& auth) {
  if (!auth) return fabric::NoAuth{};
  PyObject* dict = auth->dict.get();
  PyObject* type_object = PyDict_GetItemString(dict, "type");  // borrowed
  if (type_object == nullptr) {
    if (PyErr_Occurred()) return std::unexpected(pending_error());
    // An empty dict counts as no auth, just like None. A dict with entries but no type is refused
    // instead, so {"token": "x"} cannot end up as a source that silently sends no credentials.
    if (PyDict_Size(dict) == 0) return fabric::NoAuth{};
    return std::unexpected(value_error("REST source auth dict is missing required 'type' (none/bearer/api_key/basic)"));
  }
  // A type that is not text leaves the loader's own exception pending, which is passed on as it
  // is.
  Loader<std::string> type_text;
  if (!type_text.load(type_object)) return std::unexpected(pending_error());
  // A reference into type_text, which lives until the function returns, so the helpers below may
  // use it freely.
  const std::string& type = type_text.value;
  // Runs before any entry is read, so an unexpected key is reported ahead of a missing one. It
  // lets an unknown type through, which the last statement of this function then refuses.
  if (auto known = known_auth_keys(dict, type); !known) return std::unexpected(std::move(known.error()));
  if (type == "none") return fabric::NoAuth{};
  if (type == "bearer") {
    auto token = rest_auth_entry(dict, type, "token");
    if (!token) return std::unexpected(std::move(token.error()));
    return fabric::BearerAuth{std::move(*token)};
  }
  if (type == "api_key") {
    // The header is read before the key, so a descriptor that lacks both is reported for its
    // header. Both values must be present as text before the auth value is built.
    auto header = rest_auth_entry(dict, type, "header");
    if (!header) return std::unexpected(std::move(header.error()));
    auto key = rest_auth_entry(dict, type, "key");
    if (!key) return std::unexpected(std::move(key.error()));
    return fabric::ApiKeyAuth{std::move(*header), std::move(*key)};
  }
  if (type == "basic") {
    // Follows the same order as the entries in the list of known keys: a descriptor without either
    // entry is reported for its username.
    auto username = rest_auth_entry(dict, type, "username");
    if (!username) return std::unexpected(std::move(username.error()));
    auto password = rest_auth_entry(dict, type, "password");
    if (!password) return std::unexpected(std::move(password.error()));
    return fabric::BasicAuth{std::move(*username), std::move(*password)};
  }
  // Reached for a type that matched none of the names above. The comparison is exact, so "Bearer"
  // with a capital ends here too. string_debug renders the caller's text in a debug form for the
  // message.
  return std::unexpected(value_error(fmt::format("unknown REST source auth type {}: expected none/bearer/api_key/basic",
                                                 core::text_forms::string_debug(type))));
}

async::Task<Result<void, VantorError>> fabric_add_source(std::shared_ptr<fabric::DataFabricEngine> engine,
                                                         std::string name,
                                                         std::unique_ptr<fabric::RestSourceAdapter> adapter) {
  // The coroutine owns the adapter until this call hands it to the engine, so an adapter whose
  // task is dropped before it runs is freed with the frame. The engine's answer is returned as it
  // stands, including a refusal of the name.
  co_return engine->register_source(std::move(name), std::move(adapter));
}

async::Task<Result<core::Value, VantorError>> fabric_fetched_value(std::shared_ptr<fabric::DataFabricEngine> engine,
                                                                   std::string name,
                                                                   std::optional<std::string> query) {
  // The name and the query are moved into the fetch before it is awaited. The engine pointer in
  // this frame keeps the engine alive while the fetch is suspended.
  auto fetching = engine->fetch_source(std::move(name), std::move(query));
  // The whole coroutine runs as one exclusive operation, so its turn on the fabric lasts until the
  // source has answered. Other operations on the same engine wait for that long.
  auto fetched = co_await std::move(fetching);
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  // Passes on just the fetched data; whatever else the result carries is dropped with it.
  co_return std::move(fetched->data);
}

std::expected<void, ErrorValue> fabric_register_rest_source(const PyDataFabricEngine& self, std::string name,
                                                            std::string url, DictOrNone auth,
                                                            std::optional<CountArg<std::uint64_t>> timeout_secs,
                                                            BoolArg allow_private_networks) {
  // Declared first so that it lasts to the end of the function. It covers the building of the
  // adapter, which happens here and outside the blocking call that run_on_fabric makes.
  ContextClearanceScope clearance;
  // The descriptor is read before anything is configured, so a malformed one raises its error
  // without an adapter being made or a name being taken.
  auto credentials = rest_auth(auth);
  if (!credentials) return std::unexpected(std::move(credentials.error()));
  fabric::RestSourceConfig config;
  config.url = std::move(url);
  config.auth = std::move(*credentials);
  // Without a timeout the configuration keeps its own default. A given count of seconds goes
  // through the saturating conversion, so an enormous value is capped and does not wrap round.
  if (timeout_secs)
    config.timeout = std::chrono::duration_cast<std::chrono::seconds>(core::saturating_seconds(*timeout_secs));
  config.allow_private_networks = allow_private_networks;
  // The adapter is built completely before it is offered to the engine. A configuration that it
  // refuses is thus reported as a construction failure, with nothing registered under the name.
  auto adapter = fabric::RestSourceAdapter::make(std::move(config));
  if (!adapter) return std::unexpected(engine_failure("REST source construction failed", adapter.error()));
  // The finished adapter moves into the task, and registration waits for the fabric's turn. From
  // here a failure carries the registration label, which tells it apart from the construction
  // failure above.
  return run_on_fabric(self, fabric_add_source(self.fabric, std::move(name), std::move(*adapter)),
                       "register_rest_source failed");
}

std::expected<std::vector<std::string>, ErrorValue> fabric_source_names(const PyDataFabricEngine& self) {
  // A reading that cannot fail in itself, but it still takes its turn, so the list is not read
  // while another operation is registering a source.
  return run_on_fabric(self, fabric_answer<&fabric::DataFabricEngine::source_names>(self.fabric),
                       "source_names failed");
}

std::expected<core::Value, ErrorValue> fabric_fetch_source(const PyDataFabricEngine& self, std::string name,
                                                           std::optional<std::string> query) {
  // A missing query stays an empty optional on its way to the source, so the adapter can tell it
  // from an empty string.
  return run_on_fabric(self, fabric_fetched_value(self.fabric, std::move(name), std::move(query)),
                       "fetch_source failed");
}

}  // namespace

}  // namespace verided::py::vantor

namespace verided::py {

// The names in each argument list stand in the order of the C++ parameters, after `self`, and must
// be changed together with them. The defaults set here decide what a short call means: migration
// on, a threshold of 1000 ms, and no access to private networks.
ClassDef<vantor::PyDataFabricEngine> PyClass<vantor::PyDataFabricEngine>::define() {
  using namespace vantor;
  return ClassDef<PyDataFabricEngine>("DataFabricEngine", kDataFabricEngineDoc)
      .constructor<&make_fabric_engine>(
          {"database_url", arg("auto_migrate", true), arg("slow_query_threshold_ms", 1000)})
      .method<&fabric_register_model>("register_model", kRegisterModelDoc, {"model"})
      .method<&fabric_register_rest_source>("register_rest_source", kRegisterRestSourceDoc,
                                            {"name", "url", arg("auth", none), arg("timeout_secs", none),
                                             arg("allow_private_networks", false)})
      .method<&fabric_source_names>("source_names", kSourceNamesDoc)
      .method<&fabric_fetch_source>("fetch_source", kFetchSourceDoc, {"name", arg("query", none)})
      .method<&fabric_create>("create", kCreateDoc, {"model_name", "data"})
      .method<&fabric_read>("read", kReadDoc, {"model_name", "id"})
      .method<&fabric_update>("update", kUpdateDoc, {"model_name", "id", "data"})
      .method<&fabric_delete>("delete", kDeleteDoc, {"model_name", "id"})
      .method<&fabric_list>("list", kListDoc,
                            {"model_name", arg("limit", none), arg("offset", none), arg("order_by", none),
                             arg("order_dir", none)})
      .method<&fabric_count>("count", kCountDoc, {"model_name"})
      .method<&fabric_classify_field>("classify_field", kClassifyFieldDoc, {"model_name", "field_name"})
      .method<&fabric_check_retention>("check_retention", kCheckRetentionDoc, {"field_name", "age_days"})
      .repr<&fabric_repr>();
}

}  // namespace verided::py
