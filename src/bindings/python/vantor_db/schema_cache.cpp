// SchemaCache: constructor and representation, the three fetching methods with their
// result records, and the two invalidations.
#include "bindings/python/vantor_db/schema_cache.hpp"

#include <string>
#include <utility>
#include <vector>

#include "bindings/python/core_classes/core_classes.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/vantor_db/engine_call.hpp"
#include "bindings/python/vantor_db/vantor.hpp"
#include "core/text_forms.hpp"

namespace verided::py::vantor_db {

namespace {

namespace inspect = vantor::inspect;

// Gives Python a cache of database schema facts: table names, columns and indexes. Each object
// owns a runtime and a framework cache; a fetching method passes the engine's target to the cache
// and runs the resulting operation on that runtime through `call_engine`. Table names go back as
// strings, while columns and indexes are first turned into dicts, one per record. The two
// invalidation methods act on the cache directly, without the runtime.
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

// Starts with a blank line because it is appended to a one-line summary in `define()`, as is the
// constant below.
constexpr const char kVantorArg[] = "\n\nArgs:\n    vantor: A connected Vantor instance.";
constexpr const char kTableArgs[] = "\n\nArgs:\n    vantor: A connected Vantor instance.\n    table: The table name.";

// Builds in three steps that can each fail: the runtime, the time-to-live check and the cache
// itself. The checked duration is also stored in the object, where the representation reads it.
std::expected<PySchemaCache, ErrorValue> sc_make_cache(std::optional<double> ttl_secs) {
  auto runtime = core_classes::new_object_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // Wrapped at once, so the error returns below destroy the runtime through its guard.
  GuardedRuntime guarded = GuardedRuntime::wrap(std::move(*runtime));
  std::optional<core_classes::SecondsDuration> ttl;
  // Without a value the check is skipped and the absent optional is passed on, which means no
  // expiry.
  if (ttl_secs) {
    auto checked = core_classes::checked_duration(*ttl_secs, "ttl_secs");
    if (!checked) return std::unexpected(std::move(checked.error()));
    ttl = *checked;
  }
  auto cache = inspect::SchemaCache::create(ttl ? std::optional<double>(ttl->as_seconds()) : std::nullopt);
  if (!cache) return std::unexpected(runtime_error(cache.error().to_string()));
  return PySchemaCache{std::move(guarded), std::move(*cache), ttl};
}

std::string sc_cache_repr(const PySchemaCache& self) {
  if (!self.ttl) return "SchemaCache(ttl=None)";
  return "SchemaCache(ttl=" + core::text_forms::some_debug(core::text_forms::float_debug(self.ttl->as_seconds())) +
         ")";
}

// Takes the record by value so that its strings can be moved into the dict. A null result means a
// Python exception is set, which `sc_records` relies on.
PyRef sc_column_record(inspect::ColumnInfo c) {
  return DictBuilder()
      .add("name", std::move(c.name))
      .add("data_type", std::move(c.data_type))
      .add("is_nullable", c.is_nullable)
      .add("is_primary_key", c.is_primary_key)
      .add("default_value", std::move(c.default_value))
      .finish();
}

PyRef sc_index_record(inspect::IndexInfo i) {
  return DictBuilder()
      .add("name", std::move(i.name))
      .add("table", std::move(i.table))
      .add("columns", std::move(i.columns))
      .add("is_unique", i.is_unique)
      .finish();
}

// Converts a whole result with one record function, moving each entry out of the input.
template <class Info>
std::vector<PyRef> sc_records(std::vector<Info> infos, PyRef (*record)(Info)) {
  std::vector<PyRef> out;
  out.reserve(infos.size());
  for (auto& info : infos) {
    PyRef r = record(std::move(info));
    // Stops at the first failure and drops the records already made. The empty vector looks the
    // same as the result for empty input, so callers must check for a pending Python exception.
    if (!r) return {};
    out.push_back(std::move(r));
  }
  return out;
}

// Needs no exception check of its own, unlike the two methods below, since it builds no Python
// objects here.
std::expected<std::vector<std::string>, ErrorValue> sc_get_tables(const PySchemaCache& self, const PyVantor& vantor) {
  return call_engine(self.runtime, self.cache.get_tables(vantor.engine->raw_target()),
                     "schema cache get_tables failed");
}

// Fetches first and converts afterwards, so an engine error returns before any dict is made.
std::expected<std::vector<PyRef>, ErrorValue> sc_get_columns(const PySchemaCache& self, const PyVantor& vantor,
                                                             std::string table) {
  auto columns = call_engine(self.runtime, self.cache.get_columns(vantor.engine->raw_target(), std::move(table)),
                             "schema cache get_columns failed");
  if (!columns) return std::unexpected(std::move(columns.error()));
  auto out = sc_records(std::move(*columns), &sc_column_record);
  // Tells a failed conversion from a table with no columns: both leave `out` empty, but only the
  // failure has an exception set.
  if (PyErr_Occurred()) return std::unexpected(pending_error());
  return out;
}

std::expected<std::vector<PyRef>, ErrorValue> sc_get_indexes(const PySchemaCache& self, const PyVantor& vantor,
                                                             std::string table) {
  auto indexes = call_engine(self.runtime, self.cache.get_indexes(vantor.engine->raw_target(), std::move(table)),
                             "schema cache get_indexes failed");
  if (!indexes) return std::unexpected(std::move(indexes.error()));
  auto out = sc_records(std::move(*indexes), &sc_index_record);
  // The same distinction as for columns: a table without indexes gives an empty list, a failed
  // conversion an error.
  if (PyErr_Occurred()) return std::unexpected(pending_error());
  return out;
}

// The const reference covers the Python-side object; the entries held by the cache are still
// dropped.
void sc_invalidate(const PySchemaCache& self) { self.cache.invalidate(); }
void sc_invalidate_table(const PySchemaCache& self, std::string_view table) { self.cache.invalidate_table(table); }

}  // namespace

}  // namespace verided::py::vantor_db

namespace verided::py {

using namespace vantor_db;

ClassDef<PySchemaCache> PyClass<PySchemaCache>::define() {
  // The three texts are static because only their `c_str()` pointers are passed on; as plain
  // locals they would be destroyed when `define()` returns, leaving those pointers dangling.
  static const std::string tables_doc =
      std::string("Returns cached table names or fetches from the database.") + kVantorArg;
  static const std::string columns_doc =
      std::string("Returns cached column metadata or fetches from the database.") + kTableArgs;
  static const std::string indexes_doc =
      std::string("Returns cached index metadata or fetches from the database.") + kTableArgs;
  return ClassDef<PySchemaCache>("SchemaCache", kSchemaCacheDoc)
      .constructor<&sc_make_cache>({arg("ttl_secs", none)})
      .method<&sc_get_tables>("get_tables", tables_doc.c_str(), {"vantor"})
      .method<&sc_get_columns>("get_columns", columns_doc.c_str(), {"vantor", "table"})
      .method<&sc_get_indexes>("get_indexes", indexes_doc.c_str(), {"vantor", "table"})
      .method<&sc_invalidate>("invalidate", "Clears the entire cache.")
      .method<&sc_invalidate_table>("invalidate_table",
                                    "Clears cached data for a specific table.\n\nArgs:\n    table: The table name.",
                                    {"table"})
      .repr<&sc_cache_repr>();
}

}  // namespace verided::py
