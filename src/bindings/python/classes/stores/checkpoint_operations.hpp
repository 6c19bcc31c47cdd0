// The six operations every checkpoint store class offers (save, load, load_latest,
// list_incomplete, delete, gc), written once for any class whose object holds a shared
// `store` handle to a core checkpoint store, and run on the area runtime `Area`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings/python/classes/stores/checkpoint_classes.hpp"
#include "bindings/python/classes/stores/store_call.hpp"

namespace verided::py::stores {

// The summaries after each method's text signature; empty for a bare signature.
struct CheckpointMethodDocs {
  // These defaults serve a class that passes a default-constructed `CheckpointMethodDocs`; a class
  // with other wording replaces single members and keeps the rest.
  const char* save = "Persist a checkpoint and return its ID.";
  const char* load = "Load a checkpoint by ID. Returns None if not found.";
  const char* load_latest = "Load the most recent checkpoint for a run ID.";
  const char* list_incomplete = "List all checkpoints with pending nodes.";
  const char* remove = "Delete a checkpoint by ID.";
  const char* gc = "Garbage-collect checkpoints older than `max_age_secs`.\nReturns the number of checkpoints deleted.";
};

// `Self` needs a `store` member that is a `std::shared_ptr`, because `run_store` deduces the store
// type from it. `Area` is a function pointer fixed at compile time, so each store class gets its
// own instantiation bound to one runtime. The operations are static and take the object as `self`,
// which lets `add_methods` pass them on as template arguments.
template <class Self, AreaRuntime Area>
struct CheckpointOperations {
  using Found = std::optional<CheckpointObject>;

  // An empty optional stays empty, so a checkpoint that does not exist travels as a value and not
  // as an error.
  static std::optional<CheckpointObject> wrap(std::optional<infra::WorkflowCheckpoint> record) {
    if (!record) return std::nullopt;
    return CheckpointObject{std::move(*record)};
  }

  static std::expected<std::string, ErrorValue> save(const Self& self, const CheckpointObject& checkpoint) {
    // The caller's checkpoint is only lent as const, so the store is given a copy to consume and
    // the Python object keeps its record after the save.
    infra::WorkflowCheckpoint copy = checkpoint.record;
    return run_store(Area, self.store, self.store->save(std::move(copy)));
  }

  static std::expected<Found, ErrorValue> load(const Self& self, std::string checkpoint_id) {
    auto found = run_store(Area, self.store, self.store->load(std::move(checkpoint_id)));
    // Two layers are unpacked here: `found` itself is empty when the store failed, while `*found`
    // is the optional that is empty when no checkpoint matched. Only the first becomes an
    // exception.
    if (!found) return std::unexpected(std::move(found.error()));
    return wrap(std::move(*found));
  }

  static std::expected<Found, ErrorValue> load_latest(const Self& self, std::string run_id) {
    auto found = run_store(Area, self.store, self.store->load_latest(std::move(run_id)));
    if (!found) return std::unexpected(std::move(found.error()));
    return wrap(std::move(*found));
  }

  static std::expected<std::vector<CheckpointObject>, ErrorValue> list_incomplete(const Self& self) {
    auto records = run_store(Area, self.store, self.store->list_incomplete());
    if (!records) return std::unexpected(std::move(records.error()));
    std::vector<CheckpointObject> out;
    out.reserve(records->size());
    // Each record is moved out of the local result, which is not read again; the order the store
    // returned is kept, and an empty result gives an empty list.
    for (auto& record : *records) out.push_back(CheckpointObject{std::move(record)});
    return out;
  }

  static std::expected<void, ErrorValue> remove(const Self& self, std::string checkpoint_id) {
    return run_store(Area, self.store, self.store->remove(std::move(checkpoint_id)));
  }

  static std::expected<std::uint64_t, ErrorValue> gc(const Self& self, std::uint64_t max_age_secs) {
    return run_store(Area, self.store, self.store->gc(max_age_secs));
  }

  // The C++ function is called `remove` because `delete` is a keyword; Python still sees `delete`.
  // The names in braces are the Python argument names, so changing one breaks callers that pass it
  // by keyword.
  static void add_methods(ClassDef<Self>& def, const CheckpointMethodDocs& docs) {
    def.template method<&save>("save", docs.save, {"checkpoint"})
        .template method<&load>("load", docs.load, {"checkpoint_id"})
        .template method<&load_latest>("load_latest", docs.load_latest, {"run_id"})
        .template method<&list_incomplete>("list_incomplete", docs.list_incomplete)
        .template method<&remove>("delete", docs.remove, {"checkpoint_id"})
        .template method<&gc>("gc", docs.gc, {"max_age_secs"});
  }
};

}  // namespace verided::py::stores
