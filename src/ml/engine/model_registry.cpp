/*
 * Implements the stage rules, the in-memory storage and the front that passes calls on to
 * whichever storage it owns. In the in-memory storage, operations that return a Result go through
 * one helper that takes the lock and refuses to work once an exception has escaped an earlier
 * operation. A second helper finds the model and version and gives the callback a reference that
 * is valid only under that lock. Results leave as copies, so callers never hold references into
 * the map. The front adds the checks for empty names and tags, and builds its wider listings from
 * several separate storage calls.
 */
#include "ml/engine/model_registry.hpp"

#include <array>

#include <fmt/format.h>

#include "core/utf8.hpp"

namespace verided::ml::engine {

namespace {

// These tables need static lifetime because valid_transitions returns spans that point into them.
// Their order is also the order in which the error text lists the valid stages.
constexpr std::array<ModelStage, 2> kFromDevelopment{ModelStage::Staging, ModelStage::Archived};
constexpr std::array<ModelStage, 3> kFromStaging{ModelStage::Production, ModelStage::Development,
                                                 ModelStage::Archived};
constexpr std::array<ModelStage, 2> kFromProduction{ModelStage::Staging, ModelStage::Archived};

// Reported as an ordinary invalid input, so callers see a poisoned storage as a returned error and
// not as an exception.
MlError poisoned() {
  return MlError::invalid_input(
      fmt::format("registry lock poisoned: {}", "poisoned lock: another task failed inside"));
}

}  // namespace

std::string_view stage_name(ModelStage stage) {
  switch (stage) {
    case ModelStage::Development: return "Development";
    case ModelStage::Staging: return "Staging";
    case ModelStage::Production: return "Production";
    case ModelStage::Archived: return "Archived";
  }
  // Reached only for a value outside the enumerators, such as one cast from a stray integer.
  return "Development";
}

Result<ModelStage, MlError> stage_from_str(std::string_view text) {
  // Case is ignored but the rest must match in full: "PROD" gives Production, while "staging "
  // with a trailing blank is refused.
  const std::string lower = verided::core::utf8::lower_case(text);
  if (lower == "dev" || lower == "development") return ModelStage::Development;
  if (lower == "staging") return ModelStage::Staging;
  if (lower == "prod" || lower == "production") return ModelStage::Production;
  if (lower == "archived") return ModelStage::Archived;
  return std::unexpected(MlError::invalid_input(
      "unknown model stage: expected development|staging|production|archived"));
}

std::span<const ModelStage> valid_transitions(ModelStage stage) {
  switch (stage) {
    case ModelStage::Development: return kFromDevelopment;
    case ModelStage::Staging: return kFromStaging;
    case ModelStage::Production: return kFromProduction;
    // An empty span makes Archived final: check_transition finds no target and refuses every move
    // out of it.
    case ModelStage::Archived: return {};
  }
  return {};
}

Result<void, MlError> check_transition(ModelStage from, ModelStage to) {
  const auto targets = valid_transitions(from);
  // The list for the error text is built during the search and thrown away when a match returns
  // early. Development to Production matches neither entry, so the text ends with (valid:
  // ["Staging", "Archived"]); from Archived the list is []. No table contains its own stage, so
  // setting a version to the stage it already has is refused too.
  std::string valid = "[";
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (targets[i] == to) return {};
    if (i > 0) valid += ", ";
    valid += '"';
    valid += stage_name(targets[i]);
    valid += '"';
  }
  valid += ']';
  return std::unexpected(MlError::invalid_input(fmt::format(
      "invalid stage transition: {} -> {} (valid: {})", stage_name(from), stage_name(to), valid)));
}

MlError model_not_found(std::string_view name) {
  return MlError::invalid_input(fmt::format("model '{}' not found in registry", name));
}

MlError version_not_found(std::string_view name, std::uint32_t version) {
  return MlError::invalid_input(fmt::format("model '{}' version {} not found", name, version));
}

// ---- in memory ----

namespace {

using Models = std::map<std::string, InMemoryRegistryStorage::ModelEntry>;

// Runs `f(models)` under the lock; refuses when a previous holder failed inside.
template <class Shared, class F>
auto locked(Shared& s, F&& f) -> decltype(f(s.models)) {
  // The mutex is not recursive and is held while f runs, so f must not call a storage method that
  // locks again.
  std::lock_guard lock(s.mu);
  if (s.poisoned) return std::unexpected(poisoned());
  // Only an exception poisons the storage, since it may have left the map half changed. An error
  // returned as a value, such as an unknown version, passes through and later calls go on working.
  try {
    return f(s.models);
  } catch (...) {
    s.poisoned = true;
    throw;
  }
}

// Must run inside locked(), because f receives a reference into the map. A missing model and a
// missing version give different errors, and f is not called in either case.
template <class F>
auto with_version(Models& models, const std::string& name, std::uint32_t version, F&& f)
    -> decltype(f(std::declval<InMemoryRegistryStorage::StoredVersion&>())) {
  const auto entry = models.find(name);
  if (entry == models.end()) return std::unexpected(model_not_found(name));
  const auto v = entry->second.versions.find(version);
  if (v == entry->second.versions.end()) return std::unexpected(version_not_found(name, version));
  return f(v->second);
}

// Copies the artifact and tags while the lock is held, so the returned value stays valid when the
// stored version is later changed or deleted. The number is passed in because it exists only as
// the map key.
ModelVersion copy_out(const InMemoryRegistryStorage::StoredVersion& stored, std::uint32_t number) {
  return ModelVersion{stored.artifact, stored.tags, number, stored.stage};
}

}  // namespace

// The state sits behind a shared pointer, so a copied storage sees the same models, lock and
// poisoned flag.
InMemoryRegistryStorage::InMemoryRegistryStorage() : shared_(std::make_shared<Shared>()) {}

Result<std::uint32_t, MlError> InMemoryRegistryStorage::register_model(
    const std::string& name, const core::ModelArtifact& artifact) {
  return locked(*shared_, [&](Models& models) -> Result<std::uint32_t, MlError> {
    // Creates the entry on first use with last_version 0, so the first version is number 1.
    // Numbers come from last_version and not from the map's highest key: after versions 1 and 2
    // are registered and 2 is deleted, the next one is 3.
    ModelEntry& entry = models[name];
    const std::uint32_t number = entry.last_version + 1;
    entry.last_version = number;
    entry.versions[number] = StoredVersion{artifact, {}, ModelStage::Development};
    return number;
  });
}

Result<ModelVersion, MlError> InMemoryRegistryStorage::get(const std::string& name,
                                                           std::optional<std::uint32_t> version) {
  return locked(*shared_, [&](Models& models) -> Result<ModelVersion, MlError> {
    const auto entry = models.find(name);
    if (entry == models.end()) return std::unexpected(model_not_found(name));
    // Without a version the highest number ever given is looked up, even if it is gone. With
    // versions 1 to 3 registered and 3 deleted, the call reports version 3 as not found and does
    // not fall back to 2.
    const std::uint32_t number = version.value_or(entry->second.last_version);
    return with_version(models, name, number, [&](StoredVersion& v) -> Result<ModelVersion, MlError> {
      return copy_out(v, number);
    });
  });
}

std::vector<std::pair<std::string, std::uint32_t>> InMemoryRegistryStorage::list_models() {
  // Listings read on past a poisoned lock: they change nothing.
  std::lock_guard lock(shared_->mu);
  std::vector<std::pair<std::string, std::uint32_t>> out;
  for (const auto& [name, entry] : shared_->models) {
    // An entry whose versions were all deleted stays in the map to remember its last number, so it
    // has to be left out here.
    if (!entry.versions.empty()) out.emplace_back(name, entry.last_version);
  }
  return out;
}

Result<void, MlError> InMemoryRegistryStorage::delete_version(const std::string& name,
                                                              std::uint32_t version) {
  return locked(*shared_, [&](Models& models) -> Result<void, MlError> {
    return with_version(models, name, version, [&](StoredVersion&) -> Result<void, MlError> {
      // The lookup has already proved that the entry exists, so operator[] does not insert one.
      // The erase invalidates the reference given to the callback, which is why it is unnamed and
      // nothing uses it afterwards. The model entry itself is kept, with its last_version.
      models[name].versions.erase(version);
      return {};
    });
  });
}

Result<std::vector<std::uint32_t>, MlError> InMemoryRegistryStorage::list_versions(
    const std::string& name) {
  return locked(*shared_, [&](Models& models) -> Result<std::vector<std::uint32_t>, MlError> {
    const auto entry = models.find(name);
    if (entry == models.end()) return std::unexpected(model_not_found(name));
    std::vector<std::uint32_t> out;
    // The map is ordered by number, so the list is ascending. A known model with all its versions
    // deleted gives an empty list, while an unknown name is an error.
    for (const auto& [number, v] : entry->second.versions) out.push_back(number);
    return out;
  });
}

Result<void, MlError> InMemoryRegistryStorage::set_stage(const std::string& name,
                                                         std::uint32_t version, ModelStage stage) {
  return locked(*shared_, [&](Models& models) -> Result<void, MlError> {
    return with_version(models, name, version, [&](StoredVersion& v) -> Result<void, MlError> {
      // The check and the write happen under one lock, so the stage cannot change between them.
      // Other versions are not touched, so several versions of a model may be in Production at
      // once.
      if (auto ok = check_transition(v.stage, stage); !ok) return ok;
      v.stage = stage;
      return {};
    });
  });
}

Result<std::optional<ModelVersion>, MlError> InMemoryRegistryStorage::get_by_stage(
    const std::string& name, ModelStage stage) {
  return locked(*shared_, [&](Models& models) -> Result<std::optional<ModelVersion>, MlError> {
    const auto entry = models.find(name);
    if (entry == models.end()) return std::unexpected(model_not_found(name));
    const auto& versions = entry->second.versions;
    // Walks from the highest number down, so the newest version in the stage is returned. If
    // versions 2 and 5 are both in Staging, 5 is the answer. No match is a success with an empty
    // optional, unlike an unknown model name.
    for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
      if (it->second.stage == stage) return std::optional<ModelVersion>(copy_out(it->second, it->first));
    }
    return std::optional<ModelVersion>();
  });
}

Result<void, MlError> InMemoryRegistryStorage::add_tag(const std::string& name,
                                                       std::uint32_t version,
                                                       const std::string& tag) {
  return locked(*shared_, [&](Models& models) -> Result<void, MlError> {
    return with_version(models, name, version, [&](StoredVersion& v) -> Result<void, MlError> {
      // Tags form a set, so adding one that is already there succeeds and changes nothing.
      v.tags.insert(tag);
      return {};
    });
  });
}

Result<void, MlError> InMemoryRegistryStorage::remove_tag(const std::string& name,
                                                          std::uint32_t version,
                                                          const std::string& tag) {
  return locked(*shared_, [&](Models& models) -> Result<void, MlError> {
    return with_version(models, name, version, [&](StoredVersion& v) -> Result<void, MlError> {
      // Erasing a tag the version does not have also succeeds; only a missing model or version is
      // an error.
      v.tags.erase(tag);
      return {};
    });
  });
}

// ---- front ----

ModelRegistry::ModelRegistry(std::unique_ptr<RegistryStorage> storage)
    : storage_(std::move(storage)) {}

// Each default-constructed registry gets a storage of its own and shares no models with another.
ModelRegistry::ModelRegistry() : storage_(std::make_unique<InMemoryRegistryStorage>()) {}

Result<std::uint32_t, MlError> ModelRegistry::register_model(
    const std::string& name, const core::ModelArtifact& artifact) const {
  // The in-memory storage accepts any name, so this check holds only for callers that come through
  // the front.
  if (name.empty()) return std::unexpected(MlError::invalid_input("model name must not be empty"));
  return storage_->register_model(name, artifact);
}

Result<ModelVersion, MlError> ModelRegistry::get(const std::string& name,
                                                 std::optional<std::uint32_t> version) const {
  return storage_->get(name, version);
}

std::vector<std::pair<std::string, std::uint32_t>> ModelRegistry::list_models() const {
  return storage_->list_models();
}

std::vector<std::pair<std::string, std::uint32_t>> ModelRegistry::list_all_versions() const {
  std::vector<std::pair<std::string, std::uint32_t>> pairs;
  // The lock is not held between the two storage calls, so a model may fail to list by the time it
  // is asked; it is skipped because this method has no way to return an error.
  for (const auto& [name, latest] : storage_->list_models()) {
    auto versions = storage_->list_versions(name);
    if (!versions) continue;
    for (std::uint32_t version : *versions) pairs.emplace_back(name, version);
  }
  return pairs;
}

Result<void, MlError> ModelRegistry::delete_version(const std::string& name,
                                                    std::uint32_t version) const {
  return storage_->delete_version(name, version);
}

Result<std::vector<std::uint32_t>, MlError> ModelRegistry::list_versions(
    const std::string& name) const {
  return storage_->list_versions(name);
}

Result<void, MlError> ModelRegistry::set_stage(const std::string& name, std::uint32_t version,
                                               ModelStage stage) const {
  return storage_->set_stage(name, version, stage);
}

Result<std::optional<ModelVersion>, MlError> ModelRegistry::get_by_stage(const std::string& name,
                                                                         ModelStage stage) const {
  return storage_->get_by_stage(name, stage);
}

Result<void, MlError> ModelRegistry::add_tag(const std::string& name, std::uint32_t version,
                                             const std::string& tag) const {
  // Checked before the storage is asked, so an empty tag is reported even when the model does not
  // exist.
  if (tag.empty()) return std::unexpected(MlError::invalid_input("tag must not be empty"));
  return storage_->add_tag(name, version, tag);
}

Result<void, MlError> ModelRegistry::remove_tag(const std::string& name, std::uint32_t version,
                                                const std::string& tag) const {
  return storage_->remove_tag(name, version, tag);
}

Result<std::vector<ModelVersion>, MlError> ModelRegistry::compare_versions(
    const std::string& name) const {
  auto numbers = storage_->list_versions(name);
  if (!numbers) return std::unexpected(std::move(numbers.error()));
  std::vector<ModelVersion> out;
  out.reserve(numbers->size());
  // Each version is fetched by its explicit number in a separate storage call. A version deleted
  // after the listing was taken therefore makes the whole comparison fail, and the versions
  // collected so far are dropped.
  for (const std::uint32_t n : *numbers) {
    auto v = storage_->get(name, n);
    if (!v) return std::unexpected(std::move(v.error()));
    out.push_back(std::move(*v));
  }
  return out;
}

}  // namespace verided::ml::engine
