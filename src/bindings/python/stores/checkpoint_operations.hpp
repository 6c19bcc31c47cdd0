// The six operations every checkpoint store class offers (save, load, load_latest,
// list_incomplete, delete, gc), written once for any class whose objects hold a shared
// handle to a core checkpoint store in `Member`, and run on the area runtime `Area`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings/python/frame/blocking_call.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/held.hpp"
#include "bindings/python/stores/checkpoint_classes.hpp"

namespace verided::py::stores {

// The summaries after each method's text signature; empty for a bare signature.
struct CheckpointMethodDocs {
  // These are defaults: a store class can replace single texts and keep the rest when it calls
  // add_methods.
  const char* save = "Persist a checkpoint and return its ID.";
  const char* load = "Load a checkpoint by ID. Returns None if not found.";
  const char* load_latest = "Load the most recent checkpoint for a run ID.";
  const char* list_incomplete = "List all checkpoints with pending nodes.";
  // Named remove because delete is a C++ keyword; add_methods registers the operation in Python as
  // "delete".
  const char* remove = "Delete a checkpoint by ID.";
  const char* gc = "Garbage-collect checkpoints older than `max_age_secs`.\nReturns the number of checkpoints deleted.";
};

template <auto Member, AreaRuntime Area>
struct CheckpointOperations {
  using Store = std::shared_ptr<HeldNative<Member>>;
  using Found = std::optional<CheckpointObject>;

  // Keeps "no such record" as an empty optional, apart from the error channel of std::expected, so
  // a lookup that finds nothing is not reported as a failure.
  static std::optional<CheckpointObject> wrap(std::optional<infra::WorkflowCheckpoint> record) {
    if (!record) return std::nullopt;
    return CheckpointObject{std::move(*record)};
  }

  static std::expected<std::string, ErrorValue> save(Store store, const CheckpointObject& checkpoint) {
    // The lambda borrows checkpoint by reference, so it must finish before save returns. The store
    // handle is taken by value and moved on, so the call holds its own share of the store.
    return call_blocking(Area, std::move(store), [&](auto& s) { return s.save(checkpoint.record); });
  }

  static std::expected<Found, ErrorValue> load(Store store, std::string checkpoint_id) {
    // The lambda moves the ID out of the captured parameter, so it may run only once; a second run
    // would look up a moved-from string.
    auto found = call_blocking(Area, std::move(store), [&](auto& s) { return s.load(std::move(checkpoint_id)); });
    // Three outcomes leave this method: a store error is passed on here, while a missing record
    // and a found one both go through wrap, as nullopt or as a new object.
    if (!found) return std::unexpected(std::move(found.error()));
    return wrap(std::move(*found));
  }

  static std::expected<Found, ErrorValue> load_latest(Store store, std::string run_id) {
    auto found = call_blocking(Area, std::move(store), [&](auto& s) { return s.load_latest(std::move(run_id)); });
    if (!found) return std::unexpected(std::move(found.error()));
    return wrap(std::move(*found));
  }

  static std::expected<std::vector<CheckpointObject>, ErrorValue> list_incomplete(Store store) {
    auto records = call_blocking(Area, std::move(store), [](auto& s) { return s.list_incomplete(); });
    if (!records) return std::unexpected(std::move(records.error()));
    // Only a fully successful listing gets this far, so callers never see a partial list. Each
    // record is moved out of the store's result, not copied, and the order is kept.
    std::vector<CheckpointObject> out;
    out.reserve(records->size());
    for (auto& record : *records) out.push_back(CheckpointObject{std::move(record)});
    return out;
  }

  static std::expected<void, ErrorValue> remove(Store store, std::string checkpoint_id) {
    // The store's result is forwarded unchanged, so the store alone decides whether an unknown ID
    // counts as an error.
    return call_blocking(Area, std::move(store), [&](auto& s) { return s.remove(std::move(checkpoint_id)); });
  }

  static std::expected<std::uint64_t, ErrorValue> gc(Store store, CountArg<std::uint64_t> max_age_secs) {
    return call_blocking(Area, std::move(store), [&](auto& s) { return s.gc(max_age_secs); });
  }

  // Registers the six operations on the class being defined. Each is wrapped by on_held with the
  // same Member, so the wrapper can supply the Store argument from the Python object; the name
  // lists therefore cover only the parameters after it, and list_incomplete needs none.
  template <class Self>
  static void add_methods(ClassDef<Self>& def, const CheckpointMethodDocs& docs) {
    def.template method<on_held<Member, &save>>("save", docs.save, {"checkpoint"})
        .template method<on_held<Member, &load>>("load", docs.load, {"checkpoint_id"})
        .template method<on_held<Member, &load_latest>>("load_latest", docs.load_latest, {"run_id"})
        .template method<on_held<Member, &list_incomplete>>("list_incomplete", docs.list_incomplete)
        .template method<on_held<Member, &remove>>("delete", docs.remove, {"checkpoint_id"})
        .template method<on_held<Member, &gc>>("gc", docs.gc, {"max_age_secs"});
  }
};

}  // namespace verided::py::stores
