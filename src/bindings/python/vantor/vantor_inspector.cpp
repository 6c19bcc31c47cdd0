// VantorInspector: the five static methods (their records become dicts through
// inspect_records.hpp) and the class definition.
#include "bindings/python/vantor/vantor_inspector.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/vantor/engine_call.hpp"
#include "bindings/python/vantor/inspect_records.hpp"
#include "bindings/python/vantor/vantor.hpp"
#include "vantor/inspect/inspector.hpp"

namespace verided::py::vantor {

namespace {

namespace inspect = verided::vantor::inspect;

// define() hands this text to ClassDef as the class documentation. The calls in its example follow
// the parameter names registered there, so renaming a parameter or changing the class name means
// editing this text too.
constexpr const char kInspectorDoc[] =
    "Runtime schema and data inspector for Vantor databases.\n"
    "\n"
    "Provides static methods to introspect tables, columns, indexes, row counts,\n"
    "and sample data from a connected Vantor database.\n"
    "\n"
    "All methods are static -- no instance is needed:\n"
    "\n"
    "```python\n"
    "tables = VantorInspector.tables(vt)\n"
    "info = VantorInspector.table_info(vt, \"users\")\n"
    "count = VantorInspector.row_count(vt, \"users\")\n"
    "rows = VantorInspector.sample(vt, \"users\", limit=5)\n"
    "```";

// The name under Args is the one define() registers for inspect_tables. The two are separate
// literals, so nothing keeps them in step when one is changed.
constexpr const char kInspectTablesDoc[] =
    "List all user-created table names in the database.\n"
    "\n"
    "Args:\n"
    "    vantor: A connected Vantor instance.\n"
    "\n"
    "Returns:\n"
    "    list[str]: Table names (excludes internal/system tables).";

// The keys promised here are produced when inspect::TableInfo is turned into a dict through
// inspect_records.hpp, not in this file. A key added or renamed there has to be repeated in this
// text.
constexpr const char kInspectTableInfoDoc[] =
    "Get detailed metadata for a specific table.\n"
    "\n"
    "Args:\n"
    "    vantor: A connected Vantor instance.\n"
    "    table: The table name to inspect.\n"
    "\n"
    "Returns:\n"
    "    dict: Table metadata with keys ``name``, ``columns``, ``row_count``.\n"
    "          Each column is a dict with ``name``, ``data_type``, ``is_nullable``,\n"
    "          ``is_primary_key``, ``default_value``.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: If the table does not exist or inspection fails.";

constexpr const char kInspectIndexesDoc[] =
    "List indexes for a specific table.\n"
    "\n"
    "Args:\n"
    "    vantor: A connected Vantor instance.\n"
    "    table: The table name to inspect.\n"
    "\n"
    "Returns:\n"
    "    list[dict]: Each dict has ``name``, ``table``, ``columns``, ``is_unique``.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: If inspection fails.";

// The number reaches Python from a signed 64-bit value, the return type of inspect_row_count.
constexpr const char kInspectRowCountDoc[] =
    "Get the number of rows in a table.\n"
    "\n"
    "Args:\n"
    "    vantor: A connected Vantor instance.\n"
    "    table: The table name to count rows in.\n"
    "\n"
    "Returns:\n"
    "    int: The number of rows.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: If the table does not exist or the query fails.";

// The default of 10 is written twice: here as text and in define() as the value used when the
// caller gives no limit. Change both together.
constexpr const char kInspectSampleDoc[] =
    "Get a sample of rows from a table.\n"
    "\n"
    "Args:\n"
    "    vantor: A connected Vantor instance.\n"
    "    table: The table name to sample from.\n"
    "    limit: Maximum number of rows to return (default: 10).\n"
    "\n"
    "Returns:\n"
    "    list[dict[str, Any]]: Sample rows, each as a column-name -> value dict.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: If the table does not exist or the query fails.";

// Each method runs one inspection on the engine's own runtime; a failure is raised as
// "inspector {method} failed: {error}".
std::expected<std::vector<std::string>, ErrorValue> inspect_tables(const PyVantor& vantor) {
  // The last argument is the fixed front part of the error text. If the engine reports "no such
  // table", the caller sees "inspector tables failed: no such table". The failure travels back as
  // an ErrorValue in the expected, so nothing is thrown from here.
  return call_engine(vantor.runtime, inspect::tables(vantor.engine->raw_target()), "inspector tables failed");
}

// The table name is taken by value and moved into the inspection, so the work that runs with the
// interpreter lock released needs no string owned by the caller.
std::expected<inspect::TableInfo, ErrorValue> inspect_table_info(const PyVantor& vantor, std::string table) {
  return call_engine(vantor.runtime, inspect::table_info(vantor.engine->raw_target(), std::move(table)),
                     "inspector table_info failed");
}

// The result is a list even for a single index. The records stay C++ values until the call has
// returned, and are made into dicts only afterwards, when the interpreter lock is held again.
std::expected<std::vector<inspect::IndexInfo>, ErrorValue> inspect_indexes(const PyVantor& vantor, std::string table) {
  return call_engine(vantor.runtime, inspect::indexes(vantor.engine->raw_target(), std::move(table)),
                     "inspector indexes failed");
}

// The table name is passed on as given, with no check for an empty or unknown name here. Whatever
// the inspection reports about it comes back under the row_count label.
std::expected<std::int64_t, ErrorValue> inspect_row_count(const PyVantor& vantor, std::string table) {
  return call_engine(vantor.runtime, inspect::row_count(vantor.engine->raw_target(), std::move(table)),
                     "inspector row_count failed");
}

// The rows unmasked, at most `limit` of them, the limit unclamped.
std::expected<verided::vantor::connection::Records, ErrorValue> inspect_sample(const PyVantor& vantor, std::string table,
                                                              CountArg<std::uint64_t> limit) {
  // No default is applied at this level: the 10 comes from define(), so C++ code calling this
  // function has to choose its own limit. A limit larger than the table is also passed on as it
  // stands.
  return call_engine(vantor.runtime, inspect::sample(vantor.engine->raw_target(), std::move(table), limit),
                     "inspector sample failed");
}

// The text is constant because the struct has no fields to show. The parameter is there only to
// give the function the shape that repr registers.
std::string inspector_repr(const PyVantorInspector&) { return "VantorInspector()"; }

}  // namespace

}  // namespace verided::py::vantor

namespace verided::py {

// Builds the Python class from the functions above. Each static_method entry ties one C++ function
// to its Python name, its documentation and the names of its parameters.
ClassDef<vantor::PyVantorInspector> PyClass<vantor::PyVantorInspector>::define() {
  using namespace vantor;
  // The names in each list must stand in the order of the C++ parameters. For inspect_sample that
  // is vantor, table, limit: sample(vt, "users") runs with limit 10, and sample(vt, "users",
  // limit=5) with 5. Swapping two names would send a keyword argument to the wrong parameter.
  return ClassDef<PyVantorInspector>("VantorInspector", kInspectorDoc)
      .not_instantiable()
      .static_method<&inspect_tables>("tables", kInspectTablesDoc, {"vantor"})
      .static_method<&inspect_table_info>("table_info", kInspectTableInfoDoc, {"vantor", "table"})
      .static_method<&inspect_indexes>("indexes", kInspectIndexesDoc, {"vantor", "table"})
      .static_method<&inspect_row_count>("row_count", kInspectRowCountDoc, {"vantor", "table"})
      .static_method<&inspect_sample>("sample", kInspectSampleDoc, {"vantor", "table", arg("limit", 10)})
      .repr<&inspector_repr>();
}

}  // namespace verided::py
