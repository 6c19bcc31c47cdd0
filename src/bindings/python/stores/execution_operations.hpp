// The five operations every execution store class offers (record, get, search,
// list_recent, delete), written once for any class whose objects hold a shared handle to a
// core execution store in `Member`, and run on the area runtime `Area`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings/python/frame/blocking_call.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/held.hpp"
#include "bindings/python/stores/execution_classes.hpp"

namespace verided::py::stores {

// The summaries after each method's text signature; empty for a bare signature.
struct ExecutionMethodDocs {
  const char* record = "";
  const char* get = "";
  const char* search = "";
  const char* list_recent = "";
  const char* remove = "";
};

inline std::vector<ExecutionRecordObject> wrap_records(std::vector<infra::ExecutionRecord> records) {
  std::vector<ExecutionRecordObject> out;
  out.reserve(records.size());
  for (auto& record : records) out.push_back(ExecutionRecordObject{std::move(record)});
  return out;
}

template <auto Member, AreaRuntime Area>
struct ExecutionOperations {
  using Store = std::shared_ptr<HeldNative<Member>>;
  using Records = std::vector<ExecutionRecordObject>;

  static std::expected<void, ErrorValue> record(Store store, const ExecutionRecordObject& record) {
    return call_blocking(Area, std::move(store), [&](auto& s) { return s.record(record.record); });
  }

  static std::expected<std::optional<ExecutionRecordObject>, ErrorValue> get(Store store, std::string run_id) {
    auto found = call_blocking(Area, std::move(store), [&](auto& s) { return s.get(std::move(run_id)); });
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return std::optional<ExecutionRecordObject>();
    return std::optional<ExecutionRecordObject>(ExecutionRecordObject{std::move(**found)});
  }

  static std::expected<Records, ErrorValue> search(Store store, const ExecutionQueryObject& query) {
    auto found = call_blocking(Area, std::move(store), [&](auto& s) { return s.search(query.query); });
    if (!found) return std::unexpected(std::move(found.error()));
    return wrap_records(std::move(*found));
  }

  static std::expected<Records, ErrorValue> list_recent(Store store, CountArg<std::uint64_t> limit) {
    auto found = call_blocking(Area, std::move(store),
                               [&](auto& s) { return s.list_recent(static_cast<std::size_t>(limit)); });
    if (!found) return std::unexpected(std::move(found.error()));
    return wrap_records(std::move(*found));
  }

  static std::expected<bool, ErrorValue> remove(Store store, std::string run_id) {
    return call_blocking(Area, std::move(store), [&](auto& s) { return s.remove(std::move(run_id)); });
  }

  template <class Self>
  static void add_methods(ClassDef<Self>& def, const ExecutionMethodDocs& docs) {
    def.template method<on_held<Member, &record>>("record", docs.record, {"record"})
        .template method<on_held<Member, &get>>("get", docs.get, {"run_id"})
        .template method<on_held<Member, &search>>("search", docs.search, {"query"})
        .template method<on_held<Member, &list_recent>>("list_recent", docs.list_recent, {"limit"})
        .template method<on_held<Member, &remove>>("delete", docs.remove, {"run_id"});
  }
};

}  // namespace verided::py::stores
