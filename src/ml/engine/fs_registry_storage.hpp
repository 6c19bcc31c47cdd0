// The registry storage kept as files: root/NAME/N.zmdl holds version N's artefact and
// root/NAME/N.meta.json its stage and tags. Nothing is cached; every call reads the tree, so
// changes by other processes are seen by the next call.
//
// Every file is reached from the root's descriptor one component at a time without
// following links. Writers of one model are serialised: within the process by the storage's
// mutex, across processes by an advisory lock on the model directory. Artefact files are created
// exclusively (a taken number moves on to the next) and every file is replaced atomically,
// so a killed writer leaves the old or the new file, never a part of one. Safe from any thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "ml/engine/confined_dir.hpp"
#include "ml/engine/model_registry.hpp"

namespace verided::ml::engine {

// A version's metadata file: stage name and tags in the order they were added.
struct FsVersionMeta {
  std::string stage = "Development";
  std::vector<std::string> tags;

  // The file's content, or the default (Development, no tags) for a missing, unreadable or
  // malformed file. A damaged file is left as it is.
  static FsVersionMeta load(const ConfinedDir& dir, const std::string& model, std::uint32_t version);
  std::string to_json() const;
  Result<void, MlError> save(const ConfinedDir& dir, const std::string& model, std::uint32_t version) const;

  static constexpr auto json_record() {
    return verided::core::json::record<FsVersionMeta>(
        "FsVersionMeta", verided::core::json::required("stage", &FsVersionMeta::stage),
        verided::core::json::required("tags", &FsVersionMeta::tags));
  }
};

class FsRegistryStorage final : public RegistryStorage {
 public:
  // Creates the root and its missing parents (Io on failure); reads nothing yet.
  static Result<std::unique_ptr<FsRegistryStorage>, MlError> open(const std::string& root);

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

  const std::string& root() const { return dir_.root(); }

 private:
  explicit FsRegistryStorage(ConfinedDir dir) : dir_(std::move(dir)) {}
  // Version numbers of the "N.zmdl" entries of root/NAME, ascending.
  Result<std::vector<std::uint32_t>, MlError> list_version_numbers(const std::string& name) const;
  Result<ModelVersion, MlError> read_version(const std::string& name, std::uint32_t version) const;
  Result<core::ModelArtifact, MlError> read_artifact(const std::string& name, std::uint32_t version) const;
  template <class F>
  Result<void, MlError> update_meta(const std::string& name, std::uint32_t version, F&& change);

  ConfinedDir dir_;
  std::mutex write_mu_;
};

// No directory: a new in-memory storage; a directory: the file storage rooted there.
Result<ModelRegistry, MlError> open_model_registry(const std::optional<std::string>& dir);

}  // namespace verided::ml::engine
