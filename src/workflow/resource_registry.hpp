// ResourceRegistry: named, closeable resources that outlive a single node execution
// (connection pools and the like), kept in registration order. `shutdown_all` closes them
// last registered first, each within a time limit, and a resource that fails or hangs
// never keeps the others from being closed.
//
// Every member may be called from any thread and task. The entry list is guarded by a
// lock held only while the list itself changes, never across an await, so the
// synchronous members never wait longer than a list edit.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <shared_mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "async/task.hpp"
#include "core/error.hpp"
#include "core/result.hpp"

namespace verided::workflow {

// The interface of a registered resource. Its owner recovers the concrete type with
// std::dynamic_pointer_cast.
class ManagedResource {
 public:
  virtual ~ManagedResource() = default;
  // A static text naming the kind of resource; only logged.
  virtual std::string_view resource_type() const = 0;
  // Closes the resource. The registry may stop waiting for it (see `shutdown_all`).
  virtual async::Task<Result<void, ErrorSource>> close() = 0;
};

class ResourceRegistryError final : public ChainedError {
 public:
  enum class Kind { CapacityExceeded };

  static ResourceRegistryError capacity_exceeded(std::size_t max) {
    return ResourceRegistryError(Kind::CapacityExceeded, max);
  }

  Kind kind() const { return kind_; }
  std::size_t max() const { return max_; }
  // "resource registry capacity exceeded (max {} resources)"
  std::string message() const override;
  std::string debug() const override;

 private:
  ResourceRegistryError(Kind kind, std::size_t max) : kind_(kind), max_(max) {}
  Kind kind_;
  std::size_t max_;
};

class ResourceRegistry {
 public:
  static constexpr std::size_t DEFAULT_MAX_ENTRIES = 256;
  static constexpr std::chrono::nanoseconds DEFAULT_CLOSE_TIMEOUT = std::chrono::seconds(30);

  // An empty registry holding at most `max_entries` entries (256 when not given).
  explicit ResourceRegistry(std::optional<std::size_t> max_entries = std::nullopt);
  // The same with another time limit for each close, for hosts and tests that cannot
  // wait 30 seconds.
  ResourceRegistry(std::optional<std::size_t> max_entries, std::chrono::nanoseconds close_timeout);
  ResourceRegistry(const ResourceRegistry&) = delete;
  ResourceRegistry& operator=(const ResourceRegistry&) = delete;

  // Files the resource under `key`. An existing key keeps its place in the order and the
  // resource registered before under it is returned, unclosed (an existing key is
  // accepted even when the registry is full); a new key is appended, and nullptr is
  // returned, unless the registry is full.
  Result<std::shared_ptr<ManagedResource>, ResourceRegistryError> register_resource(
      std::string key, std::shared_ptr<ManagedResource> resource);

  // Removes the entry filed under `key` and returns its resource, unclosed; nullptr when
  // the key is absent.
  std::shared_ptr<ManagedResource> unregister(std::string_view key);

  std::size_t count() const;
  std::size_t max_entries() const { return max_entries_; }

  // Empties the registry at once, then closes the removed resources, last registered
  // first, one after another on the calling task. A close that fails is logged; one that
  // takes longer than the time limit is abandoned (left to finish on its own) and
  // logged. Never fails. Resources registered meanwhile stay for a later shutdown.
  async::Task<void> shutdown_all();

 private:
  using Entry = std::pair<std::string, std::shared_ptr<ManagedResource>>;

  const std::size_t max_entries_;
  const std::chrono::nanoseconds close_timeout_;
  mutable std::shared_mutex mu_;
  std::vector<Entry> entries_;
};

}  // namespace verided::workflow
