#include "ml/engine/fs_registry_storage.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/utf8.hpp"
#include "ml/engine/json_doc.hpp"
#include "observability/diag.hpp"

namespace verided::ml::engine {

namespace {

std::string os_text(int error) { return std::error_code(error, std::generic_category()).message(); }

std::string io_kind(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return "NotFound";
    case EACCES:
    case EPERM:
    case EROFS: return "PermissionDenied";
    case EEXIST: return "AlreadyExists";
    case ENOSPC: return "StorageFull";
    default: return "Other";
  }
}

MlError io_error(int error, const std::string& path) {
  return MlError::io(io_kind(error), fmt::format("{} at path {}", os_text(error), path));
}

MlError write_failure(const verided::core::AtomicWriteFailure& f, const std::string& path) {
  return MlError::io("Other", fmt::format("{} at path {}", f.detail, path));
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The name must stay one directory below the root: no separators, no dot names, no NUL.
Result<void, MlError> check_name(const std::string& name) {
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
    if (value > 0xffffffffull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// An exclusive advisory lock on a model directory for one writer, across processes.
class DirLock {
 public:
  explicit DirLock(const std::string& dir) {
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~DirLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;

 private:
  int fd_ = -1;
};

std::string read_all(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  if (!ok) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ok = !in.bad();
  return text;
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
FsVersionMeta fallback(const std::string& path, std::string reason) {
  observability::emit(observability::Level::Warn, "verided_ml::engine::registry",
                      "model_registry.metadata_fallback",
                      {{"path", path}, {"reason", std::move(reason)}});
  return {};
}

}  // namespace

FsVersionMeta FsVersionMeta::load(const std::string& path) {
  bool ok = false;
  const std::string text = read_all(path, ok);
  if (!ok) return fallback(path, "unreadable or missing");
  if (!verided::core::utf8::is_valid(text)) return fallback(path, "not valid UTF-8");
  auto meta = json_doc::read<FsVersionMeta>(text);
  if (!meta) return fallback(path, meta.error());
  return std::move(*meta);
}

std::string FsVersionMeta::to_json() const {
  json_doc::PrettyWriter w;
  w.begin_object();
  w.string_field("stage", stage);
  w.write_string_list_field("tags", tags);
  w.end_object();
  return w.take();
}

Result<void, MlError> FsVersionMeta::save(const std::string& path) const {
  if (auto r = verided::core::write_file_atomic(path, to_json()); !r) {
    return std::unexpected(write_failure(r.error(), path));
  }
  return {};
}

// ---- storage ----

Result<std::unique_ptr<FsRegistryStorage>, MlError> FsRegistryStorage::open(
    const std::string& root) {
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) return std::unexpected(io_error(ec.value(), root));
  return std::unique_ptr<FsRegistryStorage>(new FsRegistryStorage(root));
}

std::string FsRegistryStorage::model_dir(const std::string& name) const {
  return root_ + "/" + name;
}

Result<std::vector<std::uint32_t>, MlError> FsRegistryStorage::list_version_numbers(
    const std::string& name) const {
  const std::string dir = model_dir(name);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::unexpected(io_error(errno, dir));
  std::vector<std::uint32_t> numbers;
  while (true) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) {
      const int error = errno;
      ::closedir(d);
      if (error != 0) return std::unexpected(io_error(error, dir));
      break;
    }
    const std::string_view file(e->d_name);
    if (!verided::core::utf8::is_valid(file)) continue;
    const std::size_t dot = file.rfind('.');
    if (dot == std::string_view::npos || dot == 0) continue;
    if (file.substr(dot + 1) != "zmdl") continue;
    if (auto n = parse_stem(file.substr(0, dot))) numbers.push_back(*n);
  }
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

Result<std::uint32_t, MlError> FsRegistryStorage::register_model(
    const std::string& name, const core::ModelArtifact& artifact) {
  if (auto ok = check_name(name); !ok) return std::unexpected(ok.error());
  const std::string dir = model_dir(name);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(io_error(ec.value(), dir));

  std::lock_guard guard(write_mu_);
  DirLock lock(dir);
  auto numbers = list_version_numbers(name);
  if (!numbers) return std::unexpected(numbers.error());
  std::uint32_t n = numbers->empty() ? 1 : numbers->back() + 1;
  const std::string bytes = artifact.encode();
  // The artefact file is created exclusively: a writer that bypassed the lock and took the
  // number first pushes this version to the next one instead of being overwritten.
  while (true) {
    const std::string path = fmt::format("{}/{}.zmdl", dir, n);
    verided::core::AtomicWriteOptions options;
    options.exclusive = true;
    auto w = verided::core::write_file_atomic(path, bytes, options);
    if (w) break;
    if (w.error().stage != verided::core::AtomicWriteFailure::Stage::Exists || n == 0xffffffffu) {
      return std::unexpected(write_failure(w.error(), path));
    }
    ++n;
  }
  if (auto m = FsVersionMeta{}.save(fmt::format("{}/{}.meta.json", dir, n)); !m) {
    return std::unexpected(m.error());
  }
  return n;
}

Result<ModelVersion, MlError> FsRegistryStorage::read_version(const std::string& name,
                                                              std::uint32_t version) const {
  const std::string base = fmt::format("{}/{}", model_dir(name), version);
  auto artifact = core::ModelArtifact::load(base + ".zmdl");
  if (!artifact) return std::unexpected(artifact.error());
  const FsVersionMeta meta = FsVersionMeta::load(base + ".meta.json");
  return ModelVersion{std::move(*artifact), std::set<std::string>(meta.tags.begin(), meta.tags.end()),
                      version, stage_or_development(meta.stage)};
}

Result<ModelVersion, MlError> FsRegistryStorage::get(const std::string& name,
                                                     std::optional<std::uint32_t> version) {
  if (auto ok = check_name(name); !ok) return std::unexpected(ok.error());
  if (!exists(model_dir(name))) return std::unexpected(model_not_found(name));
  if (!version) {
    auto numbers = list_version_numbers(name);
    if (!numbers) return std::unexpected(numbers.error());
    if (numbers->empty()) {
      return std::unexpected(MlError::invalid_input(fmt::format("model '{}' has no versions", name)));
    }
    version = numbers->back();
  }
  if (!exists(fmt::format("{}/{}.zmdl", model_dir(name), *version))) {
    return std::unexpected(version_not_found(name, *version));
  }
  return read_version(name, *version);
}

std::vector<std::pair<std::string, std::uint32_t>> FsRegistryStorage::list_models() {
  std::vector<std::pair<std::string, std::uint32_t>> out;
  DIR* d = ::opendir(root_.c_str());
  if (!d) return out;
  while (const dirent* e = ::readdir(d)) {
    const std::string name(e->d_name);
    if (name == "." || name == ".." || !verided::core::utf8::is_valid(name)) continue;
    struct stat st {};
    if (::stat(model_dir(name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    auto numbers = list_version_numbers(name);
    if (!numbers || numbers->empty()) continue;
    out.emplace_back(name, numbers->back());
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

Result<void, MlError> FsRegistryStorage::delete_version(const std::string& name,
                                                        std::uint32_t version) {
  if (auto ok = check_name(name); !ok) return std::unexpected(ok.error());
  const std::string base = fmt::format("{}/{}", model_dir(name), version);
  if (!exists(base + ".zmdl")) return std::unexpected(version_not_found(name, version));
  std::lock_guard guard(write_mu_);
  DirLock lock(model_dir(name));
  if (::unlink((base + ".zmdl").c_str()) != 0) return std::unexpected(io_error(errno, base + ".zmdl"));
  (void)::unlink((base + ".meta.json").c_str());
  return {};
}

Result<std::vector<std::uint32_t>, MlError> FsRegistryStorage::list_versions(
    const std::string& name) {
  if (auto ok = check_name(name); !ok) return std::unexpected(ok.error());
  if (!exists(model_dir(name))) return std::unexpected(model_not_found(name));
  return list_version_numbers(name);
}

template <class F>
Result<void, MlError> FsRegistryStorage::update_meta(const std::string& name,
                                                     std::uint32_t version, F&& change) {
  if (auto ok = check_name(name); !ok) return std::unexpected(ok.error());
  const std::string base = fmt::format("{}/{}", model_dir(name), version);
  if (!exists(base + ".zmdl")) return std::unexpected(version_not_found(name, version));
  // Read, change and write back under the lock, so that concurrent changes are not lost.
  std::lock_guard guard(write_mu_);
  DirLock lock(model_dir(name));
  FsVersionMeta meta = FsVersionMeta::load(base + ".meta.json");
  if (auto ok = change(meta); !ok) return ok;
  return meta.save(base + ".meta.json");
}

Result<void, MlError> FsRegistryStorage::set_stage(const std::string& name, std::uint32_t version,
                                                   ModelStage stage) {
  return update_meta(name, version, [&](FsVersionMeta& meta) -> Result<void, MlError> {
    if (auto ok = check_transition(stage_or_development(meta.stage), stage); !ok) return ok;
    meta.stage = std::string(stage_name(stage));
    return {};
  });
}

Result<std::optional<ModelVersion>, MlError> FsRegistryStorage::get_by_stage(
    const std::string& name, ModelStage stage) {
  if (auto ok = check_name(name); !ok) return std::unexpected(ok.error());
  if (!exists(model_dir(name))) return std::unexpected(model_not_found(name));
  auto numbers = list_version_numbers(name);
  if (!numbers) return std::unexpected(numbers.error());
  for (auto it = numbers->rbegin(); it != numbers->rend(); ++it) {
    const FsVersionMeta meta =
        FsVersionMeta::load(fmt::format("{}/{}.meta.json", model_dir(name), *it));
    auto s = stage_from_str(meta.stage);
    if (!s || *s != stage) continue;
    auto artifact = core::ModelArtifact::load(fmt::format("{}/{}.zmdl", model_dir(name), *it));
    if (!artifact) return std::unexpected(artifact.error());
    return std::optional<ModelVersion>(ModelVersion{
        std::move(*artifact), std::set<std::string>(meta.tags.begin(), meta.tags.end()), *it, *s});
  }
  return std::optional<ModelVersion>();
}

Result<void, MlError> FsRegistryStorage::add_tag(const std::string& name, std::uint32_t version,
                                                 const std::string& tag) {
  return update_meta(name, version, [&](FsVersionMeta& meta) -> Result<void, MlError> {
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
