// The model registry: numbered versions of model artefacts under a model name, each with a
// lifecycle stage and a set of tags. ModelRegistry is the front callers use; it owns one
// RegistryStorage chosen at construction. InMemoryRegistryStorage keeps everything in one
// lock-protected map for the life of the process.
//
// Thread-safe: every storage operation is one call under the storage's own exclusion.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/core/model_artifact.hpp"

namespace verided::ml::engine {

using core::MlError;

// Lifecycle stage of one version; the numbering is the stages' order.
enum class ModelStage : std::uint8_t { Development = 0, Staging = 1, Production = 2, Archived = 3 };

// "Development", "Staging", "Production", "Archived".
std::string_view stage_name(ModelStage stage);
// Whole text lower-cased, then "dev"/"development", "staging", "prod"/"production",
// "archived"; no trimming.
Result<ModelStage, MlError> stage_from_str(std::string_view text);
// The stages a version may move to from `stage`, in their fixed order (none from Archived).
std::span<const ModelStage> valid_transitions(ModelStage stage);
// Success, or the InvalidInput "invalid stage transition: A -> B (valid: [\"X\", \"Y\"])".
Result<void, MlError> check_transition(ModelStage from, ModelStage to);

struct ModelVersion {
  core::ModelArtifact artifact;
  std::set<std::string> tags;
  std::uint32_t version = 0;
  ModelStage stage = ModelStage::Development;
};

// The texts every storage shares.
MlError model_not_found(std::string_view name);
MlError version_not_found(std::string_view name, std::uint32_t version);

class RegistryStorage {
 public:
  virtual ~RegistryStorage() = default;
  virtual Result<std::uint32_t, MlError> register_model(const std::string& name,
                                                        const core::ModelArtifact& artifact) = 0;
  virtual Result<ModelVersion, MlError> get(const std::string& name,
                                            std::optional<std::uint32_t> version) = 0;
  // (name, latest version) per model with at least one version, by name; never fails.
  virtual std::vector<std::pair<std::string, std::uint32_t>> list_models() = 0;
  virtual Result<void, MlError> delete_version(const std::string& name, std::uint32_t version) = 0;
  virtual Result<std::vector<std::uint32_t>, MlError> list_versions(const std::string& name) = 0;
  virtual Result<void, MlError> set_stage(const std::string& name, std::uint32_t version,
                                          ModelStage stage) = 0;
  virtual Result<std::optional<ModelVersion>, MlError> get_by_stage(const std::string& name,
                                                                     ModelStage stage) = 0;
  virtual Result<void, MlError> add_tag(const std::string& name, std::uint32_t version,
                                        const std::string& tag) = 0;
  virtual Result<void, MlError> remove_tag(const std::string& name, std::uint32_t version,
                                           const std::string& tag) = 0;
};

// Numbers are never reused: each name keeps the highest number it ever had, and "latest"
// is that number even after its version was deleted. Copies share one map.
class InMemoryRegistryStorage : public RegistryStorage {
 public:
  InMemoryRegistryStorage();

  Result<std::uint32_t, MlError> register_model(const std::string& name,
                                                const core::ModelArtifact& artifact) override;
  Result<ModelVersion, MlError> get(const std::string& name,
                                    std::optional<std::uint32_t> version) override;
  std::vector<std::pair<std::string, std::uint32_t>> list_models() override;
  Result<void, MlError> delete_version(const std::string& name, std::uint32_t version) override;
  Result<std::vector<std::uint32_t>, MlError> list_versions(const std::string& name) override;
  Result<void, MlError> set_stage(const std::string& name, std::uint32_t version,
                                  ModelStage stage) override;
  Result<std::optional<ModelVersion>, MlError> get_by_stage(const std::string& name,
                                                             ModelStage stage) override;
  Result<void, MlError> add_tag(const std::string& name, std::uint32_t version,
                                const std::string& tag) override;
  Result<void, MlError> remove_tag(const std::string& name, std::uint32_t version,
                                   const std::string& tag) override;

  struct StoredVersion {
    core::ModelArtifact artifact;
    std::set<std::string> tags;
    ModelStage stage = ModelStage::Development;
  };
  struct ModelEntry {
    std::uint32_t last_version = 0;
    std::map<std::uint32_t, StoredVersion> versions;
  };
  struct Shared;

  // Runs `f` on the map while the lock is held; an exception escaping it marks the lock
  // poisoned (then rethrown), as a failed holder does. Exposed so the poisoned state can be
  // reached deliberately.
  template <class F>
  void with_map_for_test(F&& f);

 private:
  std::shared_ptr<Shared> shared_;
};

struct InMemoryRegistryStorage::Shared {
  std::mutex mu;
  bool poisoned = false;
  std::map<std::string, ModelEntry> models;
};

template <class F>
void InMemoryRegistryStorage::with_map_for_test(F&& f) {
  std::lock_guard lock(shared_->mu);
  try {
    f(shared_->models);
  } catch (...) {
    shared_->poisoned = true;
    throw;
  }
}

class ModelRegistry {
 public:
  explicit ModelRegistry(std::unique_ptr<RegistryStorage> storage);
  // A new in-memory storage.
  ModelRegistry();

  // "model name must not be empty" for a name of length zero; blanks pass.
  Result<std::uint32_t, MlError> register_model(const std::string& name,
                                                const core::ModelArtifact& artifact) const;
  Result<ModelVersion, MlError> get(const std::string& name,
                                    std::optional<std::uint32_t> version = std::nullopt) const;
  std::vector<std::pair<std::string, std::uint32_t>> list_models() const;
  // Every (name, version) pair, by name and then version; a model removed meanwhile is
  // skipped. Never fails.
  std::vector<std::pair<std::string, std::uint32_t>> list_all_versions() const;
  Result<void, MlError> delete_version(const std::string& name, std::uint32_t version) const;
  Result<std::vector<std::uint32_t>, MlError> list_versions(const std::string& name) const;
  Result<void, MlError> set_stage(const std::string& name, std::uint32_t version,
                                  ModelStage stage) const;
  Result<std::optional<ModelVersion>, MlError> get_by_stage(const std::string& name,
                                                             ModelStage stage) const;
  // "tag must not be empty" for a tag of length zero.
  Result<void, MlError> add_tag(const std::string& name, std::uint32_t version,
                                const std::string& tag) const;
  Result<void, MlError> remove_tag(const std::string& name, std::uint32_t version,
                                   const std::string& tag) const;
  // Every version in ascending order, fetched one by one; the first failure ends the call.
  Result<std::vector<ModelVersion>, MlError> compare_versions(const std::string& name) const;

  RegistryStorage& storage() const { return *storage_; }

 private:
  std::unique_ptr<RegistryStorage> storage_;
};

}  // namespace verided::ml::engine
