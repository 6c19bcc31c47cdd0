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

#include "bindings/python/frame/blocking_call.hpp"
#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/held.hpp"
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

// push, pop, peek, len, is_empty and remove for any class whose objects hold a shared
// handle to a core dead-letter queue in `Member`, run on the area runtime `Area`.
template <auto Member, AreaRuntime Area>
struct QueueOperations {
  using Store = std::shared_ptr<HeldNative<Member>>;
  using Found = std::optional<DeadLetterEntryObject>;

  static std::expected<void, ErrorValue> push(Store store, const DeadLetterEntryObject& entry) {
    return call_blocking(Area, std::move(store), [&](auto& s) { return s.push(entry.entry); });
  }

  static std::expected<Found, ErrorValue> pop(Store store) {
    auto taken = call_blocking(Area, std::move(store), [](auto& s) { return s.pop(); });
    if (!taken) return std::unexpected(std::move(taken.error()));
    return wrap_entry(std::move(*taken));
  }

  static std::expected<std::vector<DeadLetterEntryObject>, ErrorValue> peek(Store store, CountArg<std::uint64_t> limit) {
    auto seen = call_blocking(Area, std::move(store), [&](auto& s) { return s.peek(static_cast<std::size_t>(limit)); });
    if (!seen) return std::unexpected(std::move(seen.error()));
    return wrap_entries(std::move(*seen));
  }

  static std::expected<std::uint64_t, ErrorValue> len(Store store) {
    auto n = call_blocking(Area, std::move(store), [](auto& s) { return s.len(); });
    if (!n) return std::unexpected(std::move(n.error()));
    return static_cast<std::uint64_t>(*n);
  }

  static std::expected<bool, ErrorValue> is_empty(Store store) {
    return call_blocking(Area, std::move(store), [](auto& s) { return s.is_empty(); });
  }

  static std::expected<Found, ErrorValue> remove(Store store, std::string id) {
    auto taken = call_blocking(Area, std::move(store), [&](auto& s) { return s.remove(std::move(id)); });
    if (!taken) return std::unexpected(std::move(taken.error()));
    return wrap_entry(std::move(*taken));
  }
};

}  // namespace verided::py::stores

VERIDED_PY_CLASS(verided::py::stores::DeadLetterEntryObject);
VERIDED_PY_CLASS(verided::py::stores::InMemoryDlqObject);
