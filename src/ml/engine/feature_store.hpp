// The feature store: versioned feature matrices with their metadata, by feature-set name.
// FeatureStore is the front: it checks what is saved and reports each successful save, load
// and delete as an event; it owns one FeatureStorage, kept in memory or in a directory
// (root/NAME/vN/features.bin and metadata.json). A filesystem storage indexes the directory
// once when opened and afterwards sees only its own changes.
//
// Thread-safe: every storage keeps its state behind one lock. A lock left poisoned by a
// failed holder is unrecoverable: the next operation throws FeatureStoreLockPoisoned.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/poison_mutex.hpp"
#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/engine/confined_dir.hpp"
#include "ml/engine/feature_files.hpp"

namespace verided::ml::engine {

// "lock poisoned".
struct FeatureStoreLockPoisoned : std::runtime_error {
  FeatureStoreLockPoisoned() : std::runtime_error("lock poisoned") {}
};

struct FeatureSetInfo {
  std::string name;
  std::uint64_t version = 0;
  FeatureMetadata metadata;
};

using FeatureEntry = std::pair<core::Matrix, FeatureMetadata>;

class FeatureStorage {
 public:
  virtual ~FeatureStorage() = default;
  virtual Result<std::uint64_t, MlError> save(const std::string& name, std::optional<std::uint64_t> version,
                                              core::MatrixView features, const FeatureMetadata& metadata) = 0;
  virtual Result<FeatureEntry, MlError> load(const std::string& name, std::optional<std::uint64_t> version) = 0;
  // Sets by name (bytes), versions ascending; never fails.
  virtual std::vector<FeatureSetInfo> list() = 0;
  virtual Result<void, MlError> remove(const std::string& name, std::optional<std::uint64_t> version) = 0;
  virtual std::optional<std::uint64_t> latest_version(const std::string& name) = 0;
};

class InMemoryFeatureStorage final : public FeatureStorage {
 public:
  InMemoryFeatureStorage();
  Result<std::uint64_t, MlError> save(const std::string& name, std::optional<std::uint64_t> version,
                                      core::MatrixView features, const FeatureMetadata& metadata) override;
  Result<FeatureEntry, MlError> load(const std::string& name, std::optional<std::uint64_t> version) override;
  std::vector<FeatureSetInfo> list() override;
  Result<void, MlError> remove(const std::string& name, std::optional<std::uint64_t> version) override;
  std::optional<std::uint64_t> latest_version(const std::string& name) override;

  using Sets = std::map<std::string, std::map<std::uint64_t, FeatureEntry>, std::less<>>;
  // Runs `f` on the map under the lock; an exception escaping it poisons the lock.
  template <class F>
  void with_sets_for_test(F&& f) {
    (void)sets_->with([&](Sets& s) { f(s); });
  }

 private:
  std::shared_ptr<verided::core::PoisonMutex<Sets>> sets_;
};

class FsFeatureStorage final : public FeatureStorage {
 public:
  // Creates the root with its parents (Io on failure) and indexes the set directories found.
  static Result<std::unique_ptr<FsFeatureStorage>, MlError> open(const std::string& root);

  Result<std::uint64_t, MlError> save(const std::string& name, std::optional<std::uint64_t> version,
                                      core::MatrixView features, const FeatureMetadata& metadata) override;
  Result<FeatureEntry, MlError> load(const std::string& name, std::optional<std::uint64_t> version) override;
  std::vector<FeatureSetInfo> list() override;
  Result<void, MlError> remove(const std::string& name, std::optional<std::uint64_t> version) override;
  std::optional<std::uint64_t> latest_version(const std::string& name) override;

  const std::string& root() const { return dir_.root(); }

 private:
  using Index = std::map<std::string, std::set<std::uint64_t>, std::less<>>;
  FsFeatureStorage(ConfinedDir dir, Index index) : dir_(std::move(dir)), index_(std::move(index)) {}

  ConfinedDir dir_;
  verided::core::PoisonMutex<Index> index_;
};

class FeatureStore {
 public:
  explicit FeatureStore(std::unique_ptr<FeatureStorage> storage);
  // No directory: in memory; a directory: the filesystem storage opened on it.
  static Result<FeatureStore, MlError> open(const std::optional<std::string>& dir);

  // Checks, in order: the name is not empty, the matrix has the metadata's shape, one
  // feature name per column.
  Result<std::uint64_t, MlError> save(const std::string& name, std::optional<std::uint64_t> version,
                                      core::MatrixView features, const FeatureMetadata& metadata) const;
  Result<FeatureEntry, MlError> load(const std::string& name, std::optional<std::uint64_t> version) const;
  Result<void, MlError> remove(const std::string& name, std::optional<std::uint64_t> version) const;
  std::vector<FeatureSetInfo> list() const { return storage_->list(); }
  std::optional<std::uint64_t> latest_version(const std::string& name) const {
    return storage_->latest_version(name);
  }
  FeatureStorage& storage() const { return *storage_; }

 private:
  std::unique_ptr<FeatureStorage> storage_;
};

}  // namespace verided::ml::engine
