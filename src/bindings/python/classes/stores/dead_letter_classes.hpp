// The Python classes DeadLetterEntry (one failed execution parked for inspection or retry,
// immutable from Python) and InMemoryDlq (a bounded first-in first-out queue of its own in
// process memory, run on the core binding area's shared runtime), with the queue
// operations both dead-letter queue classes share.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings/python/classes/stores/store_call.hpp"
#include "bindings/python/frame/class_builder.hpp"
#include "infra/stores/dead_letter_queue.hpp"

namespace verided::py::stores {

struct DeadLetterEntryObject {
  infra::DeadLetterEntry entry;
};

struct InMemoryDlqObject {
  std::shared_ptr<infra::InMemoryDlq> store;
};

inline std::optional<DeadLetterEntryObject> wrap_entry(std::optional<infra::DeadLetterEntry> entry) {
  if (!entry) return std::nullopt;
  return DeadLetterEntryObject{std::move(*entry)};
}

inline std::vector<DeadLetterEntryObject> wrap_entries(std::vector<infra::DeadLetterEntry> entries) {
  std::vector<DeadLetterEntryObject> out;
  out.reserve(entries.size());
  for (auto& entry : entries) out.push_back(DeadLetterEntryObject{std::move(entry)});
  return out;
}

// push, pop, peek, len, is_empty and remove for any class whose object holds a shared
// `store` handle to a core dead-letter queue.
template <class Self, AreaRuntime Area>
struct QueueOperations {
  using Found = std::optional<DeadLetterEntryObject>;

  static std::expected<void, ErrorValue> push(const Self& self, const DeadLetterEntryObject& entry) {
    infra::DeadLetterEntry copy = entry.entry;
    return run_store(Area, self.store, self.store->push(std::move(copy)));
  }

  static std::expected<Found, ErrorValue> pop(const Self& self) {
    auto taken = run_store(Area, self.store, self.store->pop());
    if (!taken) return std::unexpected(std::move(taken.error()));
    return wrap_entry(std::move(*taken));
  }

  static std::expected<std::vector<DeadLetterEntryObject>, ErrorValue> peek(const Self& self, std::uint64_t limit) {
    auto seen = run_store(Area, self.store, self.store->peek(static_cast<std::size_t>(limit)));
    if (!seen) return std::unexpected(std::move(seen.error()));
    return wrap_entries(std::move(*seen));
  }

  static std::expected<std::uint64_t, ErrorValue> len(const Self& self) {
    auto n = run_store(Area, self.store, self.store->len());
    if (!n) return std::unexpected(std::move(n.error()));
    return static_cast<std::uint64_t>(*n);
  }

  static std::expected<bool, ErrorValue> is_empty(const Self& self) {
    return run_store(Area, self.store, self.store->is_empty());
  }

  static std::expected<Found, ErrorValue> remove(const Self& self, std::string id) {
    auto taken = run_store(Area, self.store, self.store->remove(std::move(id)));
    if (!taken) return std::unexpected(std::move(taken.error()));
    return wrap_entry(std::move(*taken));
  }
};

}  // namespace verided::py::stores

namespace verided::py {

template <>
struct PyClass<stores::DeadLetterEntryObject> {
  static ClassDef<stores::DeadLetterEntryObject> define();
};

template <>
struct PyClass<stores::InMemoryDlqObject> {
  static ClassDef<stores::InMemoryDlqObject> define();
};

}  // namespace verided::py
