// DebugAgent (construction, explain_query, dry_run, diagnose, health_check) and
// ErrorEnhancer.enhance, with the dicts they return.
#include "bindings/python/vantor/debug_agent.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/vantor/engine_call.hpp"
#include "bindings/python/vantor/vantor.hpp"
#include "bindings/python/vantor/vantor_errors.hpp"
#include "vantor/error_report.hpp"
#include "vantor/express/debug_agent.hpp"
#include "vantor/inspect/health_check.hpp"

namespace verided::py::vantor {

namespace {

namespace express = verided::vantor::express;
namespace inspect = verided::vantor::inspect;

// Answers questions about one engine by borrowing it for a single call, building a short-lived
// express surface over its registered models and turning the framework's result into a Python
// dict. A failed borrow or argument conversion leaves a Python exception pending, which is handed
// back as the error value, while a framework failure is wrapped with the name of the call that
// failed. The health check skips the surface and asks the database through the runtime shared with
// the engine. Error enhancement needs no engine and works from its arguments alone.
constexpr const char kDebugAgentDoc[] =
    "Interactive debugging helper for Vantor operations.\n"
    "\n"
    "Provides tools to inspect, validate and diagnose operations without executing them\n"
    "against the database.\n"
    "\n"
    "Args:\n"
    "    vantor: The Vantor engine to debug.";

constexpr const char kExplainDoc[] =
    "Show the SQL and parameters the executing surface would use for an operation.\n"
    "\n"
    "The explanation is what the executing surface would run, tenant scoping included.\n"
    "\n"
    "Args:\n"
    "    model_name: A registered model.\n"
    "    operation: \"insert\", \"select\", \"update\" or \"delete\".\n"
    "    data: Dict of field to value.\n"
    "    tenant_id: The tenant the caller would pass to the ``*_with_tenant`` methods; for a\n"
    "        multi-tenant model omitting it raises, as the unscoped entry points do.\n"
    "\n"
    "Returns:\n"
    "    dict with ``sql``, ``params`` and ``estimated_rows``.";

constexpr const char kDryRunDoc[] =
    "Validate an operation's inputs and report warnings instead of failing.\n"
    "\n"
    "``valid`` is False for exactly the inputs the executing surface refuses, because the\n"
    "verdict comes from that surface's own statement construction. For a multi-tenant\n"
    "model a missing ``tenant_id`` gives ``valid`` False.\n"
    "\n"
    "Returns:\n"
    "    dict with ``valid``, ``sql``, ``params`` and ``warnings``.";

constexpr const char kEnhanceDoc[] =
    "Turn an error message into a dict with context and a suggested fix.\n"
    "\n"
    "Args:\n"
    "    error_message: The error message.\n"
    "    model, table, sql: What is known about where the error happened.\n"
    "    known_columns: Column names used to suggest a near miss.\n"
    "    sqlstate: The driver SQLSTATE, as the ``sqlstate`` attribute of a caught\n"
    "        ``verided.ConstraintViolationError`` holds it.\n"
    "    constraint: The violated constraint's name, from its ``constraint`` attribute.\n"
    "\n"
    "Without a class-23 SQLSTATE the kind of error is guessed from the message's words,\n"
    "which gives wrong answers for messages of a server that does not report in English;\n"
    "``classification`` (\"sqlstate\" or \"message_heuristic\") tells the two apart.";

// ---- DebugAgent

std::expected<PyDebugAgent, ErrorValue> da_make_agent(PyRef vantor) {
  // Loading checks that the argument really is an engine before anything is stored. The note is
  // added to the exception already pending, so it has to come before pending_error() picks that
  // exception up.
  SharedRefLoader<PyVantor> engine;
  if (!engine.load(vantor.get())) {
    add_note_to_pending("while processing 'vantor'");
    return std::unexpected(pending_error());
  }
  // Braced initialisers run left to right: the reference moves into the agent first, and the
  // loader is then read for the runtime share. The engine object stays alive throughout because
  // the agent now holds it.
  return PyDebugAgent{std::move(vantor), engine.get().runtime.share()};
}

// The agent's engine under a shared borrow, or the borrow error pending.
struct EngineBorrow {
  // Call this first and go on only when it returns true; vantor() has nothing to give before that.
  // The borrow lasts as long as this object, so callers keep it as a local for the whole call.
  bool load(const PyDebugAgent& agent) { return loader.load(agent.vantor.get()); }
  const PyVantor& vantor() { return loader.get(); }
  SharedRefLoader<PyVantor> loader;
};

// The statement builders of the express surface over the engine's registered models.
std::unique_ptr<express::VantorExpress> da_express_over(const PyVantor& vantor) {
  // A new surface is made for each call, so nothing carries over from one call to the next. The
  // models must be adopted before the surface is used, since statements are asked for by model
  // name.
  auto surface = std::make_unique<express::VantorExpress>(vantor.engine);
  surface->adopt_engine_models();
  return surface;
}

std::expected<PyRef, ErrorValue> da_explain_query(const PyDebugAgent& self, std::string model_name,
                                                  std::string operation,
                                                  DictArg data, std::optional<std::string> tenant_id) {
  EngineBorrow engine;
  if (!engine.load(self)) return std::unexpected(pending_error());
  auto values = py_dict_to_value_map(data.dict.get());
  if (!values) return std::unexpected(pending_error());
  // The surface is a temporary destroyed at the end of this statement, so the result must not
  // point back into it. The tenant is passed on as an optional, which keeps a missing tenant
  // distinct from an empty one.
  auto built = express::build_operation_statement(*da_express_over(engine.vantor()), model_name, operation, *values,
                                                  tenant_id);
  if (!built) return std::unexpected(engine_failure("explain_query failed", built.error()));
  // No row estimate is made: the key is present with an empty optional, so callers can rely on the
  // dict's shape.
  return DictBuilder()
      .add("sql", std::move(built->sql))
      .add("params", std::move(built->params))
      .add("estimated_rows", std::optional<std::uint64_t>())
      .finish();
}

std::expected<PyRef, ErrorValue> da_dry_run(const PyDebugAgent& self, std::string model_name, std::string operation,
                                            DictArg data, std::optional<std::string> tenant_id) {
  EngineBorrow engine;
  if (!engine.load(self)) return std::unexpected(pending_error());
  auto values = py_dict_to_value_map(data.dict.get());
  if (!values) return std::unexpected(pending_error());
  // Two outcomes are kept apart: an error here raises in Python, while a problem found in the
  // operation comes back as a warning in a normal result.
  auto result =
      express::debug_agent::dry_run(*da_express_over(engine.vantor()), model_name, operation, *values, tenant_id);
  if (!result) return std::unexpected(engine_failure("dry_run failed", result.error()));
  // The verdict is just the absence of warnings, so one warning of any kind gives False. It is
  // read before the warnings are moved into the dict; chained calls run in order.
  return DictBuilder()
      .add("valid", result->warnings.empty())
      .add("sql", std::move(result->sql))
      .add("params", std::move(result->params))
      .add("warnings", std::move(result->warnings))
      .finish();
}

std::expected<PyRef, ErrorValue> da_diagnose(const PyDebugAgent& self, std::string error_message) {
  EngineBorrow engine;
  if (!engine.load(self)) return std::unexpected(pending_error());
  // The text is wrapped as a QueryBuild error whatever kind of error it came from, so the
  // diagnosis has only its words to go on.
  auto diagnosis = express::debug_agent::diagnose(*da_express_over(engine.vantor()),
                                                  verided::vantor::VantorError::QueryBuild{std::move(error_message)});
  return DictBuilder()
      .add("root_cause", std::move(diagnosis.root_cause))
      .add("details", std::move(diagnosis.details))
      .add("suggested_fix", std::move(diagnosis.suggested_fix))
      .finish();
}

std::vector<inspect::ModelShape> da_model_shapes(const PyVantor& vantor) {
  std::vector<inspect::ModelShape> shapes;
  for (const auto& model : vantor.engine->models().models())
    shapes.push_back(inspect::ModelShape{model.name, model.table, model.field_names()});
  return shapes;
}

// Takes the record by value so its strings can be moved out. The caller treats a null result as a
// Python exception pending.
PyRef da_table_record(inspect::TableHealth t) {
  return DictBuilder()
      .add("name", std::move(t.name))
      .add("exists", t.exists)
      .add("row_count", t.row_count)
      .add("issues", std::move(t.issues))
      .finish();
}

std::expected<PyRef, ErrorValue> agent_health_check(const PyDebugAgent& self) {
  EngineBorrow engine;
  if (!engine.load(self)) return std::unexpected(pending_error());
  // The model shapes are gathered here, before the check is run, so the engine's model registry is
  // read while the interpreter lock is still held.
  auto check = inspect::health_check(engine.vantor().engine->raw_target(), da_model_shapes(engine.vantor()));
  auto report = call_engine(self.runtime, std::move(check), "health_check failed");
  if (!report) return std::unexpected(std::move(report.error()));
  std::vector<PyRef> tables;
  // Each table is moved out of the report as it is converted, so the report's tables must not be
  // read after this loop; its other fields are still intact.
  for (auto& t : report->tables) {
    PyRef record = da_table_record(std::move(t));
    // One failed conversion abandons the whole report; the records already built are released with
    // the vector.
    if (!record) return std::unexpected(pending_error());
    tables.push_back(std::move(record));
  }
  return DictBuilder()
      .add("connected", report->connected)
      .add("tables", std::move(tables))
      .add("issues", std::move(report->issues))
      .finish();
}

// ---- ErrorEnhancer

PyRef enhanced_error_to_dict(verided::vantor::EnhancedError e, const char* classification) {
  return DictBuilder()
      .add("original_message", std::move(e.original_message))
      .add("context", std::move(e.context))
      .add("suggestion", std::move(e.suggestion))
      .add("classification", std::string(classification))
      .finish();
}

PyRef da_enhance(std::string error_message, std::optional<std::string> model, std::optional<std::string> table,
                 std::optional<std::string> sql, std::optional<std::vector<std::string>> known_columns,
                 std::optional<std::string> sqlstate, std::optional<std::string> constraint) {
  verided::vantor::ErrorContext context;
  context.model = std::move(model);
  // Copied, not moved like its neighbours, because the table is passed again on its own to
  // enhance_sqlstate below.
  context.table = table;
  context.sql = std::move(sql);
  if (known_columns) context.known_columns = std::move(*known_columns);
  namespace enhancer = verided::vantor::error_enhancer;
  if (sqlstate) {
    // The SQLSTATE path is tried first, as it does not depend on the message's language. An empty
    // result, as for a code outside class 23, falls through to the word-based guess, so passing a
    // SQLSTATE does not ensure the "sqlstate" classification. The message is not moved here
    // because that fallback still needs it.
    if (auto typed = enhancer::enhance_sqlstate(*sqlstate, error_message, constraint, table, context))
      return enhanced_error_to_dict(std::move(*typed), "sqlstate");
  }
  const auto guessed = enhancer::classify_message(std::move(error_message));
  return enhanced_error_to_dict(enhancer::enhance(guessed, context), "message_heuristic");
}

// Needs no borrow, so it reads nothing from the engine.
std::string da_agent_repr(const PyDebugAgent&) { return "DebugAgent()"; }

}  // namespace

}  // namespace verided::py::vantor

namespace verided::py {

using namespace vantor;

ClassDef<PyDebugAgent> PyClass<PyDebugAgent>::define() {
  return ClassDef<PyDebugAgent>("DebugAgent", kDebugAgentDoc)
      .constructor<&da_make_agent>({"vantor"})
      .method<&da_explain_query>("explain_query", kExplainDoc,
                              {"model_name", "operation", "data", arg("tenant_id", none)})
      .method<&da_dry_run>("dry_run", kDryRunDoc, {"model_name", "operation", "data", arg("tenant_id", none)})
      .method<&da_diagnose>("diagnose",
                         "Turn an error message into a root cause and a suggested fix.\n"
                         "\n"
                         "Returns:\n"
                         "    dict with ``root_cause``, ``details`` and ``suggested_fix``.",
                         {"error_message"})
      .method<&agent_health_check>("health_check",
                             "Check that the database is reachable and that the tables of the registered\n"
                             "models exist and match.\n"
                             "\n"
                             "Returns:\n"
                             "    dict with ``connected``, ``tables`` and ``issues``.")
      .repr<&da_agent_repr>();
}

// The names pair with da_enhance's parameters by position. Several of those share one type, so
// swapping two names would still compile and send values to the wrong place.
ClassDef<PyErrorEnhancer> PyClass<PyErrorEnhancer>::define() {
  return ClassDef<PyErrorEnhancer>("ErrorEnhancer",
                                   "Turns framework error messages into context and a suggested fix.")
      .static_method<&da_enhance>("enhance", kEnhanceDoc,
                               {"error_message", arg("model", none), arg("table", none), arg("sql", none),
                                arg("known_columns", none), arg("sqlstate", none), arg("constraint", none)});
}

}  // namespace verided::py
