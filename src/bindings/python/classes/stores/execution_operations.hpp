// The five operations every execution store class offers (record, get, search,
// list_recent, delete), written once for any class whose object holds a shared `store`
// handle to a core execution store, and run on the area runtime `Area`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings/python/classes/stores/execution_classes.hpp"
#include "bindings/python/classes/stores/store_call.hpp"

namespace verided::py::stores {

// The summaries after each method's text signature; empty for a bare signature.
struct ExecutionMethodDocs {
  const char* record = "";
  const char* get = "";
  const char* search = "";
  const char* list_recent = "";
  const char* remove = "";
};

// Takes the vector by value so that the records can be moved into their wrappers, not copied.
// Order and count are unchanged, and an empty input gives an empty list. Both `search` and
// `list_recent` end here.
inline std::vector<ExecutionRecordObject> wrap_records(std::vector<infra::ExecutionRecord> records) {
  std::vector<ExecutionRecordObject> out;
  out.reserve(records.size());
  for (auto& record : records) out.push_back(ExecutionRecordObject{std::move(record)});
  return out;
}

// As a static-only template it holds no state: everything an operation needs comes from
// `self.store` and the compile-time `Area`.
template <class Self, AreaRuntime Area>
struct ExecutionOperations {
  using Records = std::vector<ExecutionRecordObject>;

  static std::expected<void, ErrorValue> record(const Self& self, const ExecutionRecordObject& record) {
    // The parameter hides the function of the same name, so `record.record` is the core record
    // inside the Python object. It is copied because the store consumes its argument and the
    // caller's object must stay intact.
    infra::ExecutionRecord copy = record.record;
    return run_store(Area, self.store, self.store->record(std::move(copy)));
  }

  static std::expected<std::optional<ExecutionRecordObject>, ErrorValue> get(const Self& self, std::string run_id) {
    auto found = run_store(Area, self.store, self.store->get(std::move(run_id)));
    if (!found) return std::unexpected(std::move(found.error()));
    // `!found` above tested for a store failure; `!*found` tests for an unknown run id, which is
    // returned as an empty optional. Only past both tests may `**found` reach the record.
    if (!*found) return std::optional<ExecutionRecordObject>();
    return std::optional<ExecutionRecordObject>(ExecutionRecordObject{std::move(**found)});
  }

  static std::expected<Records, ErrorValue> search(const Self& self, const ExecutionQueryObject& query) {
    // Copied for the same reason as in `record`: the same query object can be used for another
    // search.
    infra::ExecutionQuery copy = query.query;
    auto found = run_store(Area, self.store, self.store->search(std::move(copy)));
    if (!found) return std::unexpected(std::move(found.error()));
    return wrap_records(std::move(*found));
  }

  static std::expected<Records, ErrorValue> list_recent(const Self& self, std::uint64_t limit) {
    auto found = run_store(Area, self.store, self.store->list_recent(static_cast<std::size_t>(limit)));
    if (!found) return std::unexpected(std::move(found.error()));
    return wrap_records(std::move(*found));
  }

  // The bool is the store's own answer, passed on unchanged; only a store failure turns into an
  // error.
  static std::expected<bool, ErrorValue> remove(const Self& self, std::string run_id) {
    return run_store(Area, self.store, self.store->remove(std::move(run_id)));
  }

  // `.template` is required because the type of `def` depends on `Self`; without it the `<` would
  // be parsed as a comparison.
  static void add_methods(ClassDef<Self>& def, const ExecutionMethodDocs& docs) {
    def.template method<&record>("record", docs.record, {"record"})
        .template method<&get>("get", docs.get, {"run_id"})
        .template method<&search>("search", docs.search, {"query"})
        .template method<&list_recent>("list_recent", docs.list_recent, {"limit"})
        .template method<&remove>("delete", docs.remove, {"run_id"});
  }
};

}  // namespace verided::py::stores
