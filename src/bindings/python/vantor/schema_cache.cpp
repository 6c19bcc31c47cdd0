// SchemaCache: constructor and representation, the three fetching methods with their
// result records, and the two invalidations.
#include "bindings/python/vantor/schema_cache.hpp"

#include <string>
#include <utility>
#include <vector>

#include "bindings/python/frame/amount_arg.hpp"
#include "bindings/python/workflow/workflow_classes.hpp"
#include "bindings/python/vantor/engine_call.hpp"
#include "bindings/python/vantor/inspect_records.hpp"
#include "bindings/python/vantor/vantor.hpp"
#include "core/text_forms.hpp"

namespace verided::py::vantor {

namespace {

namespace inspect = verided::vantor::inspect;

// This text becomes the Python docstring of the class through define() below, so the argument name
// and the None default it states have to match the constructor registered there.
constexpr const char kSchemaCacheDoc[] =
    "Thread-safe cache for schema introspection results.\n"
    "\n"
    "Wraps VantorInspector calls and caches results. Supports an optional time-to-live\n"
    "for automatic cache expiry. Entries are kept per database, so engines on different\n"
    "databases never share an answer.\n"
    "\n"
    "Args:\n"
    "    ttl_secs: Time-to-live in seconds (None: entries never expire).\n"
    "\n"
    "Example:\n"
    "\n"
    "```python\n"
    "cache = SchemaCache(ttl_secs=60.0)\n"
    "tables = cache.get_tables(vantor)\n"
    "tables = cache.get_tables(vantor)  # served from the cache\n"
    "cache.invalidate()\n"
    "```";

// Both endings start with a blank line because define() appends them straight to a one-sentence
// summary.
constexpr const char kVantorArg[] = "\n\nArgs:\n    vantor: A connected Vantor instance.";
constexpr const char kTableArgs[] = "\n\nArgs:\n    vantor: A connected Vantor instance.\n    table: The table name.";

// The steps that can fail run in turn: the runtime, the ttl check, then the framework cache. A
// failure at one of them returns its error and no Python object is made.
std::expected<PySchemaCache, ErrorValue> sc_make_cache(std::optional<AmountArg> ttl_secs) {
  auto runtime = workflow::new_object_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  GuardedRuntime guarded = GuardedRuntime::wrap(std::move(*runtime));
  // Stays empty when Python passes None, and create() then gets nullopt. With ttl_secs=60.0 the
  // checked duration is stored here and its seconds are handed to create() as a double.
  std::optional<workflow::SecondsDuration> ttl;
  if (ttl_secs) {
    auto checked = workflow::checked_duration(*ttl_secs, "ttl_secs");
    if (!checked) return std::unexpected(std::move(checked.error()));
    ttl = *checked;
  }
  auto cache = inspect::SchemaCache::create(ttl ? std::optional<double>(ttl->as_seconds()) : std::nullopt);
  if (!cache) return std::unexpected(runtime_error(cache.error().to_string()));
  // The values follow the field order of PySchemaCache. The duration is kept beside the cache
  // because sc_cache_repr reads it from there.
  return PySchemaCache{std::move(guarded), std::move(*cache), ttl};
}

std::string sc_cache_repr(const PySchemaCache& self) {
  if (!self.ttl) return "SchemaCache(ttl=None)";
  return "SchemaCache(ttl=" + core::text_forms::some_debug(core::text_forms::float_debug(self.ttl->as_seconds())) +
         ")";
}

// The engine supplies only the target to read from; the call runs on the cache's own runtime,
// whichever engine is passed.
std::expected<std::vector<std::string>, ErrorValue> sc_get_tables(const PySchemaCache& self, const PyVantor& vantor) {
  return call_engine(self.runtime, self.cache.get_tables(vantor.engine->raw_target()),
                     "schema cache get_tables failed");
}

// The table name is taken by value and moved into the request, so the request does not depend on a
// string owned by the caller.
std::expected<std::vector<inspect::ColumnInfo>, ErrorValue> sc_get_columns(const PySchemaCache& self,
                                                                           const PyVantor& vantor, std::string table) {
  return call_engine(self.runtime, self.cache.get_columns(vantor.engine->raw_target(), std::move(table)),
                     "schema cache get_columns failed");
}

std::expected<std::vector<inspect::IndexInfo>, ErrorValue> sc_get_indexes(const PySchemaCache& self,
                                                                          const PyVantor& vantor, std::string table) {
  return call_engine(self.runtime, self.cache.get_indexes(vantor.engine->raw_target(), std::move(table)),
                     "schema cache get_indexes failed");
}

// Both invalidations call the cache directly, without the runtime. They take no engine, so a
// caller cannot limit them to one database: invalidate_table gets a table name and nothing else.
void sc_invalidate(const PySchemaCache& self) { self.cache.invalidate(); }
void sc_invalidate_table(const PySchemaCache& self, std::string_view table) { self.cache.invalidate_table(table); }

}  // namespace

}  // namespace verided::py::vantor

namespace verided::py {

using namespace vantor;

// The joined texts are static because the definition receives bare c_str() pointers; as plain
// locals they would be destroyed when define() returns.
ClassDef<PySchemaCache> PyClass<PySchemaCache>::define() {
  static const std::string tables_doc = std::string("Returns cached table names or fetches from the database.") + kVantorArg;
  static const std::string columns_doc =
      std::string("Returns cached column metadata or fetches from the database.") + kTableArgs;
  static const std::string indexes_doc =
      std::string("Returns cached index metadata or fetches from the database.") + kTableArgs;
  // The names in braces stand for the parameters after self, in the same order, so a change to a
  // function's signature must be repeated here.
  return ClassDef<PySchemaCache>("SchemaCache", kSchemaCacheDoc)
      .constructor<&sc_make_cache>({arg("ttl_secs", none)})
      .method<&sc_get_tables>("get_tables", tables_doc.c_str(), {"vantor"})
      .method<&sc_get_columns>("get_columns", columns_doc.c_str(), {"vantor", "table"})
      .method<&sc_get_indexes>("get_indexes", indexes_doc.c_str(), {"vantor", "table"})
      .method<&sc_invalidate>("invalidate", "Clears the entire cache.")
      .method<&sc_invalidate_table>("invalidate_table", "Clears cached data for a specific table.\n\nArgs:\n    table: The table name.", {"table"})
      .repr<&sc_cache_repr>();
}

}  // namespace verided::py
