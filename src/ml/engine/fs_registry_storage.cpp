/*
 * Keeps each model version as an artefact file with a small metadata file beside it, and turns
 * registry calls into file operations on dir_. The artefact file is what makes a version exist:
 * list_version_numbers reads the numbers off the file names, and from them come the next number in
 * register_model and the newest version in get and list_models. Writers take write_mu_ first and
 * the model's directory lock second; readers take neither, so files may vanish between two of
 * their steps. Stage and tag changes pass through update_meta.
 */
#include "ml/engine/fs_registry_storage.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "ml/engine/json_doc.hpp"
#include "observability/diag.hpp"

namespace verided::ml::engine {

namespace {

// The name must stay one directory below the root: no separators, no dot names, no NUL.
Result<void, MlError> check_name(const std::string& name) {
  // The explicit length 3 keeps the NUL in the searched set; a view built from the bare literal
  // would end before it. Only the two exact dot names are refused, so "a.b" passes.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
    return std::unexpected(MlError::invalid_input(fmt::format(
        "invalid model name '{}': must be a single directory name inside the registry", name)));
  }
  return {};
}

// "3", "+7", "007" up to 4294967295; nothing else.
std::optional<std::uint32_t> parse_stem(std::string_view stem) {
  if (!stem.empty() && stem.front() == '+') stem.remove_prefix(1);
  if (stem.empty()) return std::nullopt;
  for (const char c : stem) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char c : stem) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after every digit, so the value entering the next multiplication is at most
    // 4294967295 and the 64-bit sum cannot wrap, however long the stem is. "4294967296" is refused
    // at its last digit.
    if (value > 0xffffffffull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

ModelStage stage_or_development(const std::string& text) {
  auto s = stage_from_str(text);
  return s ? *s : ModelStage::Development;
}

}  // namespace

// ---- metadata file ----

namespace {

// A version whose metadata cannot be used still reads as Development without tags; the file
// is left for the next deliberate change to replace, and the fallback is made visible.
FsVersionMeta fallback(std::string path, std::string reason) {
  observability::emit(observability::Level::Warn, "verided_ml::engine::registry",
                      "model_registry.metadata_fallback",
                      {{"path", std::move(path)}, {"reason", std::move(reason)}});
  return {};
}

}  // namespace

namespace {

std::string meta_file(std::uint32_t version) { return fmt::format("{}.meta.json", version); }
std::string artifact_file(std::uint32_t version) { return fmt::format("{}.zmdl", version); }

}  // namespace

FsVersionMeta FsVersionMeta::load(const ConfinedDir& dir, const std::string& model, std::uint32_t version) {
  const std::string path = dir.display({model}) + "/" + meta_file(version);
  auto text = dir.read_file({model}, meta_file(version));
  if (!text) return fallback(path, "unreadable or missing");
  if (!verided::core::utf8::is_valid(*text)) return fallback(path, "not valid UTF-8");
  auto meta = json_doc::read<FsVersionMeta>(*text);
  if (!meta) return fallback(path, meta.error());
  return std::move(*meta);
}

// The field names must match json_record, where both are required: with one renamed or left out
// here, load would reject the file and fall back to the default.
std::string FsVersionMeta::to_json() const {
  json_doc::PrettyWriter w;
  w.begin_object();
  w.string_field("stage", stage);
  w.write_string_list_field("tags", tags);
  w.end_object();
  return w.take();
}

Result<void, MlError> FsVersionMeta::save(const ConfinedDir& dir, const std::string& model,
                                          std::uint32_t version) const {
  return dir.write_file({model}, meta_file(version), to_json());
}

// ---- storage ----

Result<std::unique_ptr<FsRegistryStorage>, MlError> FsRegistryStorage::open(
    const std::string& root) {
  auto dir = ConfinedDir::open(root);
  if (!dir) return std::unexpected(dir.error());
  return std::unique_ptr<FsRegistryStorage>(new FsRegistryStorage(std::move(*dir)));
}

Result<std::vector<std::uint32_t>, MlError> FsRegistryStorage::list_version_numbers(
    const std::string& name) const {
  auto entries = dir_.list({name});
  if (!entries) return std::unexpected(entries.error());
  std::vector<std::uint32_t> numbers;
  for (const DirEntry& e : *entries) {
    const std::string_view file(e.name);
    if (!verided::core::utf8::is_valid(file)) continue;
    // The last dot decides, so "3.meta.json" has the extension "json" and is passed over. A bare
    // ".zmdl" has no number before its dot.
    const std::size_t dot = file.rfind('.');
    if (dot == std::string_view::npos || dot == 0) continue;
    if (file.substr(dot + 1) != "zmdl") continue;
    if (auto n = parse_stem(file.substr(0, dot))) numbers.push_back(*n);
  }
  // Callers rely on the ascending order: back() is the newest version, and get_by_stage walks from
  // the end.
  std::sort(numbers.begin(), numbers.end());
  // "7.zmdl" and "007.zmdl" both parse to 7, which must be reported once.
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

Result<std::uint32_t, MlError> FsRegistryStorage::register_model(
    const std::string& name, const core::ModelArtifact& artifact) {
  if (auto ok = check_name(name); !ok) return std::unexpected(ok.error());
  const std::string bytes = artifact.encode();
  std::lock_guard guard(write_mu_);
  return dir_.with_dir_lock({name}, [&]() -> Result<std::uint32_t, MlError> {
    auto numbers = list_version_numbers(name);
    if (!numbers) return std::unexpected(numbers.error());
    // One past the highest number, not the first gap: with 1, 2 and 5 present the next is 6. A
    // model without versions starts at 1.
    std::uint32_t n = numbers->empty() ? 1 : numbers->back() + 1;
    // The artefact file is created exclusively: a writer that bypassed the lock and took
    // the number first pushes this version to the next one instead of being overwritten.
    while (true) {
      auto w = dir_.create_file({name}, artifact_file(n), bytes);
      if (w) break;
      const auto* io = std::get_if<MlError::Io>(&w.error().detail);
      // Only a taken number is worth another try. The highest 32-bit number also ends the loop,
      // because ++n would wrap to 0.
      if (!io || io->kind != "AlreadyExists" || n == 0xffffffffu) return std::unexpected(w.error());
      ++n;
    }
    // The metadata comes second, once the artefact file has claimed the number. A reader arriving
    // between the two writes gets the same default from FsVersionMeta::load.
    if (auto m = FsVersionMeta{}.save(dir_, name, n); !m) return std::unexpected(m.error());
    return n;
  });
}

Result<ModelVersion, MlError> FsRegistryStorage::read_version(const std::string& name,
                                                              std::uint32_t version) const {
  auto artifact = read_artifact(name, version);
  if (!artifact) return std::unexpected(artifact.error());
  const FsVersionMeta meta = FsVersionMeta::load(dir_, name, version);
  return ModelVersion{std::move(*artifact), std::set<std::string>(meta.tags.begin(), meta.tags.end()),
                      version, stage_or_development(meta.stage)};
}

Result<core::ModelArtifact, MlError> FsRegistryStorage::read_artifact(const std::string& name,
                                                                      std::uint32_t version) const {
  // The size is asked first, so a file above the limit is refused before its bytes are read into
  // memory. Exactly kMaxFileBytes still passes.
  auto size = dir_.file_size({name}, artifact_file(version));
  if (!size) return std::unexpected(size.error());
  if (*size > core::ModelArtifact::kMaxFileBytes) {
    return std::unexpected(MlError::invalid_input(fmt::format("model artifact too large: {} bytes (max {})", *size,
                                                              core::ModelArtifact::kMaxFileBytes)));
  }
  auto bytes = dir_.read_file({name}, artifact_file(version));
  if (!bytes) return std::unexpected(bytes.error());
  return core::ModelArtifact::decode(*bytes);
}

Result<ModelVersion, MlError> FsRegistryStorage::get(const std::string& name,
                                                     std::optional<std::uint32_t> version) {
  if (auto ok = check_name(name); !ok) return std::unexpected(ok.error());
  if (!dir_.dir_exists({name})) return std::unexpected(model_not_found(name));
  if (!version) {
    auto numbers = list_version_numbers(name);
    if (!numbers) return std::unexpected(numbers.error());
    if (numbers->empty()) {
      return std::unexpected(MlError::invalid_input(fmt::format("model '{}' has no versions", name)));
    }
    version = numbers->back();
  }
  // Needed for the newest version too: no lock is held, so a delete_version may have removed it
  // since the listing.
  if (!dir_.file_exists({name}, artifact_file(*version))) {
    return std::unexpected(version_not_found(name, *version));
  }
  return read_version(name, *version);
}

// Has no way to report an error: an unreadable root gives an empty list, and a model whose
// directory cannot be listed or holds no version is left out.
std::vector<std::pair<std::string, std::uint32_t>> FsRegistryStorage::list_models() {
  std::vector<std::pair<std::string, std::uint32_t>> out;
  auto entries = dir_.list({});
  if (!entries) return out;
  for (const DirEntry& e : *entries) {
    if (!e.is_dir || !verided::core::utf8::is_valid(e.name)) continue;
    auto numbers = list_version_numbers(e.name);
    if (!numbers || numbers->empty()) continue;
    out.emplace_back(e.name, numbers->back());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Removes files only. After the last version the directory remains, so list_versions returns an
// empty list and get reports no versions rather than an unknown model.
Result<void, MlError> FsRegistryStorage::delete_version(const std::string& name,
                                                        std::uint32_t version) {
  if (auto ok = check_name(name); !ok) return std::unexpected(ok.error());
  if (!dir_.file_exists({name}, artifact_file(version))) return std::unexpected(version_not_found(name, version));
  std::lock_guard guard(write_mu_);
  return dir_.with_dir_lock({name}, [&]() -> Result<void, MlError> {
    // The artefact goes first, because without it the version no longer exists; if that fails, the
    // metadata stays untouched. A failure to remove the metadata is ignored: a leftover file is
    // not counted as a version and is overwritten when the number is registered again.
    if (auto gone = dir_.remove_file({name}, artifact_file(version)); !gone) return gone;
    (void)dir_.remove_file({name}, meta_file(version));
    return {};
  });
}

Result<std::vector<std::uint32_t>, MlError> FsRegistryStorage::list_versions(
    const std::string& name) {
  if (auto ok = check_name(name); !ok) return std::unexpected(ok.error());
  if (!dir_.dir_exists({name})) return std::unexpected(model_not_found(name));
  return list_version_numbers(name);
}

// The shared path of set_stage, add_tag and remove_tag: `change` edits the loaded metadata in
// place, and an error from it leaves the file as it was.
template <class F>
Result<void, MlError> FsRegistryStorage::update_meta(const std::string& name,
                                                     std::uint32_t version, F&& change) {
  if (auto ok = check_name(name); !ok) return std::unexpected(ok.error());
  if (!dir_.file_exists({name}, artifact_file(version))) return std::unexpected(version_not_found(name, version));
  // Read, change and write back under the lock, so that concurrent changes are not lost.
  std::lock_guard guard(write_mu_);
  return dir_.with_dir_lock({name}, [&]() -> Result<void, MlError> {
    // A damaged file loads as the default, so the save below replaces it: add_tag on one leaves
    // Development with just the new tag.
    FsVersionMeta meta = FsVersionMeta::load(dir_, name, version);
    if (auto ok = change(meta); !ok) return ok;
    return meta.save(dir_, name, version);
  });
}

Result<void, MlError> FsRegistryStorage::set_stage(const std::string& name, std::uint32_t version,
                                                   ModelStage stage) {
  return update_meta(name, version, [&](FsVersionMeta& meta) -> Result<void, MlError> {
    // Judged on the stage read under the lock, so two concurrent changes cannot both start from
    // the same old stage.
    if (auto ok = check_transition(stage_or_development(meta.stage), stage); !ok) return ok;
    meta.stage = std::string(stage_name(stage));
    return {};
  });
}

Result<std::optional<ModelVersion>, MlError> FsRegistryStorage::get_by_stage(
    const std::string& name, ModelStage stage) {
  if (auto ok = check_name(name); !ok) return std::unexpected(ok.error());
  if (!dir_.dir_exists({name})) return std::unexpected(model_not_found(name));
  auto numbers = list_version_numbers(name);
  if (!numbers) return std::unexpected(numbers.error());
  // Newest first, so the highest matching version wins: if 1 and 2 are in the wanted stage and 3
  // is not, 2 is returned.
  for (auto it = numbers->rbegin(); it != numbers->rend(); ++it) {
    const FsVersionMeta meta = FsVersionMeta::load(dir_, name, *it);
    auto s = stage_from_str(meta.stage);
    // Unknown stage text matches nothing here, not even Development, whereas read_version and
    // set_stage treat it as Development.
    if (!s || *s != stage) continue;
    auto artifact = read_artifact(name, *it);
    if (!artifact) return std::unexpected(artifact.error());
    return std::optional<ModelVersion>(ModelVersion{
        std::move(*artifact), std::set<std::string>(meta.tags.begin(), meta.tags.end()), *it, *s});
  }
  return std::optional<ModelVersion>();
}

Result<void, MlError> FsRegistryStorage::add_tag(const std::string& name, std::uint32_t version,
                                                 const std::string& tag) {
  return update_meta(name, version, [&](FsVersionMeta& meta) -> Result<void, MlError> {
    // A tag already present is not added twice; the call still succeeds and rewrites the file.
    if (std::find(meta.tags.begin(), meta.tags.end(), tag) == meta.tags.end()) meta.tags.push_back(tag);
    return {};
  });
}

Result<void, MlError> FsRegistryStorage::remove_tag(const std::string& name,
                                                    std::uint32_t version, const std::string& tag) {
  return update_meta(name, version, [&](FsVersionMeta& meta) -> Result<void, MlError> {
    std::erase(meta.tags, tag);
    return {};
  });
}

Result<ModelRegistry, MlError> open_model_registry(const std::optional<std::string>& dir) {
  if (!dir) return ModelRegistry();
  auto storage = FsRegistryStorage::open(*dir);
  if (!storage) return std::unexpected(storage.error());
  return ModelRegistry(std::move(*storage));
}

}  // namespace verided::ml::engine
