/*
 * Keeps numbered versions of named feature matrices with their metadata, either in memory or as
 * one directory per version below a root. FeatureStore is the front: it checks a save's shape,
 * passes the call to the storage it owns and emits an event once the call has succeeded. Both
 * storages choose versions through the same two helpers, so numbering and error texts agree. Each
 * guards its map of names to versions with a poisoning lock. The file storage answers which
 * versions exist from an index read once at open, not from the disk.
 */
#include "ml/engine/feature_store.hpp"

#include <limits>

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "observability/diag.hpp"

namespace verided::ml::engine {

namespace {

constexpr std::string_view kFeatureStoreTarget = "verided_ml::engine::feature_store";
constexpr const char* kFeaturesFile = "features.bin";
constexpr const char* kMetadataFile = "metadata.json";

MlError set_missing(std::string_view name) {
  return MlError::invalid_input(fmt::format("feature set '{}' does not exist", name));
}
MlError version_missing(std::string_view name, std::uint64_t v) {
  return MlError::invalid_input(fmt::format("feature set '{}' version {} does not exist", name, v));
}
MlError version_taken(std::string_view name, std::uint64_t v) {
  return MlError::invalid_input(fmt::format("feature set '{}' version {} already exists", name, v));
}
MlError no_versions(std::string_view name) {
  return MlError::invalid_input(fmt::format("feature set '{}' has no versions", name));
}

// The lock's value, or the unrecoverable failure when a holder failed inside it.
template <class T>
T unwrap(Result<T, verided::core::PoisonError> r) {
  // Removes only the lock's layer: when the guarded function itself returns a Result, that inner
  // Result comes back intact with its MlError. A poisoned lock is thrown instead, so it cannot be
  // mistaken for an ordinary refusal. The constexpr test is needed because a void result has no
  // value to move.
  if (!r) throw FeatureStoreLockPoisoned();
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// The given version (refused when held) or the one after the highest.
template <class Versions>
Result<std::uint64_t, MlError> choose_version(const std::string& name, const Versions& held,
                                              std::optional<std::uint64_t> given, auto highest) {
  if (given) {
    if (held.contains(*given)) return std::unexpected(version_taken(name, *given));
    return *given;
  }
  // Automatic numbers start at 1 and follow the highest one held, without filling gaps: versions 1
  // and 4 give 5. Once the highest is removed, its number can be given out again.
  if (held.empty()) return std::uint64_t{1};
  const std::uint64_t top = highest(held);
  // Adding one to the largest value would wrap to 0, so the caller has to name a free version
  // instead.
  if (top == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(MlError::invalid_input(
        fmt::format("feature set '{}' has no version after {}: give one explicitly", name, top)));
  }
  return top + 1;
}

// Which stored version a load means: the given one, or the highest.
template <class Versions>
Result<std::uint64_t, MlError> select_version(const std::string& name, const Versions& held,
                                              std::optional<std::uint64_t> given, auto highest) {
  if (given) {
    if (!held.contains(*given)) return std::unexpected(version_missing(name, *given));
    return *given;
  }
  // A set can be known and still have no versions, as when the first file save of a new name
  // failed after the name was indexed.
  if (held.empty()) return std::unexpected(no_versions(name));
  return highest(held);
}

// Both helpers rely on ascending order, where the last element is the highest version, and need a
// container that is not empty; callers test for that first.
auto last_key = [](const auto& m) -> std::uint64_t { return m.rbegin()->first; };
auto last_item = [](const auto& s) -> std::uint64_t { return *s.rbegin(); };

RelPath version_dir(const std::string& name, std::uint64_t v) { return {name, fmt::format("v{}", v)}; }

// "v12", "v+7", "v007" up to 2^64 - 1; nothing else.
std::optional<std::uint64_t> version_of_entry(std::string_view entry) {
  if (!entry.starts_with('v')) return std::nullopt;
  std::string_view digits = entry.substr(1);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so n cannot wrap. With n at 1844674407370955161 a final digit of 5
    // still fits and gives 2^64 - 1, while 6 is refused.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// A set name must be one directory right below the root.
Result<void, MlError> check_set_name(const std::string& name) {
  // Refuses names such as "C:data", which Windows reads as a path on a drive; a colon further
  // along is allowed.
  const bool drive = name.size() >= 2 && name[1] == ':';
  // The length 3 is given explicitly because the set of forbidden characters ends in a NUL, at
  // which a plain C string would stop.
  if (name.empty() || name == "." || name == ".." || drive ||
      name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
    return std::unexpected(MlError::invalid_input(
        fmt::format("invalid feature set name '{}': must be a single directory name inside the store", name)));
  }
  return {};
}

}  // namespace

// ---- in memory ----

InMemoryFeatureStorage::InMemoryFeatureStorage()
    : sets_(std::make_shared<verided::core::PoisonMutex<Sets>>()) {}

Result<std::uint64_t, MlError> InMemoryFeatureStorage::save(const std::string& name,
                                                            std::optional<std::uint64_t> version,
                                                            core::MatrixView features, const FeatureMetadata& metadata) {
  return unwrap(sets_->with([&](Sets& sets) -> Result<std::uint64_t, MlError> {
    const auto it = sets.find(name);
    // A name not seen before is measured against an empty map, so its first automatic version is
    // 1. The set itself is created further down, once the version is settled.
    static const std::map<std::uint64_t, FeatureEntry> kNone;
    auto v = choose_version(name, it == sets.end() ? kNone : it->second, version, last_key);
    if (!v) return v;
    // The view only refers to the caller's memory, so the store makes its own matrix.
    sets[name].emplace(*v, FeatureEntry{core::Matrix::copy_of(features), metadata});
    return v;
  }));
}

Result<FeatureEntry, MlError> InMemoryFeatureStorage::load(const std::string& name,
                                                           std::optional<std::uint64_t> version) {
  return unwrap(sets_->with([&](Sets& sets) -> Result<FeatureEntry, MlError> {
    const auto it = sets.find(name);
    if (it == sets.end()) return std::unexpected(set_missing(name));
    // Resolved under the same lock as the lookup below, so the chosen version cannot disappear in
    // between and at() finds it.
    auto v = select_version(name, it->second, version, last_key);
    if (!v) return std::unexpected(v.error());
    return it->second.at(*v);
  }));
}

std::vector<FeatureSetInfo> InMemoryFeatureStorage::list() {
  return unwrap(sets_->with([&](Sets& sets) {
    std::vector<FeatureSetInfo> out;
    for (const auto& [name, versions] : sets) {
      for (const auto& [v, entry] : versions) out.push_back({name, v, entry.second});
    }
    return out;
  }));
}

Result<void, MlError> InMemoryFeatureStorage::remove(const std::string& name, std::optional<std::uint64_t> version) {
  return unwrap(sets_->with([&](Sets& sets) -> Result<void, MlError> {
    const auto it = sets.find(name);
    if (it == sets.end()) return std::unexpected(set_missing(name));
    // No version means the whole set goes, with all its versions.
    if (!version) {
      sets.erase(it);
      return {};
    }
    if (it->second.erase(*version) == 0) return std::unexpected(version_missing(name, *version));
    // Dropping the emptied set makes a later load report a missing set, and a later save without a
    // version start at 1 again.
    if (it->second.empty()) sets.erase(it);
    return {};
  }));
}

std::optional<std::uint64_t> InMemoryFeatureStorage::latest_version(const std::string& name) {
  return unwrap(sets_->with([&](Sets& sets) -> std::optional<std::uint64_t> {
    const auto it = sets.find(name);
    if (it == sets.end() || it->second.empty()) return std::nullopt;
    return last_key(it->second);
  }));
}

// ---- files ----

Result<std::unique_ptr<FsFeatureStorage>, MlError> FsFeatureStorage::open(const std::string& root) {
  auto dir = ConfinedDir::open(root);
  if (!dir) return std::unexpected(dir.error());
  Index index;
  // Builds the index from entry names alone, without opening the stored files. If the root cannot
  // be listed the index starts empty, and a set directory that cannot be listed is passed over;
  // neither makes the open fail.
  if (auto sets = dir->list({})) {
    for (const DirEntry& set : *sets) {
      // Plain files in the root and names that are not valid UTF-8 do not become sets.
      if (!set.is_dir || !verided::core::utf8::is_valid(set.name)) continue;
      auto entries = dir->list({set.name});
      if (!entries) continue;
      std::set<std::uint64_t> versions;
      for (const DirEntry& e : *entries) {
        if (!verided::core::utf8::is_valid(e.name)) continue;
        if (auto v = version_of_entry(e.name)) versions.insert(*v);
      }
      // A directory without any version entry is left out, so its name counts as missing until
      // something is saved under it.
      if (!versions.empty()) index.emplace(set.name, std::move(versions));
    }
  }
  return std::unique_ptr<FsFeatureStorage>(new FsFeatureStorage(std::move(*dir), std::move(index)));
}

Result<std::uint64_t, MlError> FsFeatureStorage::save(const std::string& name, std::optional<std::uint64_t> version,
                                                      core::MatrixView features, const FeatureMetadata& metadata) {
  // The name becomes a path component, so it is checked before any directory is made. The other
  // operations do not repeat the check: they look the name up in the index first, which refuses a
  // name it does not hold.
  if (auto ok = check_set_name(name); !ok) return std::unexpected(ok.error());
  // The lock is held from the choice of the version to the end of the writes, so two saves through
  // this storage cannot pick the same number. It also keeps the reference to the set's versions
  // valid.
  return unwrap(index_.with([&](Index& index) -> Result<std::uint64_t, MlError> {
    // A new name is indexed at once and stays, versionless, if a later step fails.
    std::set<std::uint64_t>& held = index[name];
    auto v = choose_version(name, held, version, last_item);
    if (!v) return v;
    const RelPath dir = version_dir(name, *v);
    if (auto ok = dir_.open_dir(dir, true); !ok) return std::unexpected(ok.error());
    if (auto ok = dir_.write_file(dir, kFeaturesFile, encode_features(features)); !ok) {
      return std::unexpected(ok.error());
    }
    auto text = encode_feature_metadata(metadata);
    if (!text) return std::unexpected(text.error());
    if (auto ok = dir_.write_file(dir, kMetadataFile, *text); !ok) return std::unexpected(ok.error());
    // Comes last, so load and latest_version do not see a version until both files are written,
    // and after a failed write an automatic save tries the same number again.
    held.insert(*v);
    return v;
  }));
}

Result<FeatureEntry, MlError> FsFeatureStorage::load(const std::string& name, std::optional<std::uint64_t> version) {
  // The lock is held only while the version is chosen. Reading and decoding run after its release,
  // so a large load does not hold up other users of the index.
  auto v = unwrap(index_.with([&](Index& index) -> Result<std::uint64_t, MlError> {
    const auto it = index.find(name);
    if (it == index.end()) return std::unexpected(set_missing(name));
    return select_version(name, it->second, version, last_item);
  }));
  if (!v) return std::unexpected(v.error());
  const RelPath dir = version_dir(name, *v);
  auto bytes = dir_.read_file(dir, kFeaturesFile);
  if (!bytes) return std::unexpected(bytes.error());
  auto matrix = decode_features(*bytes);
  if (!matrix) return std::unexpected(matrix.error());
  auto text = dir_.read_file(dir, kMetadataFile);
  if (!text) return std::unexpected(text.error());
  auto meta = decode_feature_metadata(*text);
  if (!meta) return std::unexpected(meta.error());
  return FeatureEntry{std::move(*matrix), std::move(*meta)};
}

std::vector<FeatureSetInfo> FsFeatureStorage::list() {
  // Reads the metadata of every indexed version while holding the lock, so the time taken grows
  // with the number of versions and saves wait meanwhile. The matrices are not read.
  return unwrap(index_.with([&](Index& index) {
    std::vector<FeatureSetInfo> out;
    for (const auto& [name, versions] : index) {
      for (const std::uint64_t v : versions) {
        auto text = dir_.read_file(version_dir(name, v), kMetadataFile);
        // One unreadable or undecodable metadata file leaves out its own version instead of
        // failing the whole list.
        if (!text) continue;
        if (auto meta = decode_feature_metadata(*text)) out.push_back({name, v, std::move(*meta)});
      }
    }
    return out;
  }));
}

Result<void, MlError> FsFeatureStorage::remove(const std::string& name, std::optional<std::uint64_t> version) {
  if (!version) {
    // Looking up and erasing are one step under the lock, so of two callers removing the same set
    // only one goes on to the files.
    auto known = unwrap(index_.with([&](Index& index) { return index.erase(name) > 0; }));
    if (!known) return std::unexpected(set_missing(name));
    // A set may be indexed without a directory, for instance after a save that could not create
    // one; removing it is then complete.
    if (dir_.dir_exists({name})) return dir_.remove_tree({name});
    return {};
  }
  // Only checks that the version exists. The index keeps it until its files are gone, so if
  // deleting them fails the version stays known and the removal can be tried again.
  auto held = unwrap(index_.with([&](Index& index) -> Result<void, MlError> {
    const auto it = index.find(name);
    if (it == index.end()) return std::unexpected(set_missing(name));
    if (!it->second.contains(*version)) return std::unexpected(version_missing(name, *version));
    return {};
  }));
  if (!held) return held;
  const RelPath dir = version_dir(name, *version);
  if (dir_.dir_exists(dir)) {
    if (auto ok = dir_.remove_tree(dir); !ok) return ok;
  }
  // The set is looked up afresh because the lock was released during the deletion and another
  // caller may have removed the whole set. The result is true only if this call took out the last
  // version, and only then is the parent directory considered.
  const bool set_gone = unwrap(index_.with([&](Index& index) {
    const auto it = index.find(name);
    if (it == index.end()) return false;
    it->second.erase(*version);
    if (!it->second.empty()) return false;
    index.erase(it);
    return true;
  }));
  // Only an empty set directory goes; anything else left in it keeps it.
  if (set_gone) (void)dir_.remove_empty_dir({name});
  return {};
}

std::optional<std::uint64_t> FsFeatureStorage::latest_version(const std::string& name) {
  return unwrap(index_.with([&](Index& index) -> std::optional<std::uint64_t> {
    const auto it = index.find(name);
    // A set that is indexed but holds no version gives the same answer as an unknown name.
    if (it == index.end() || it->second.empty()) return std::nullopt;
    return last_item(it->second);
  }));
}

// ---- front ----

FeatureStore::FeatureStore(std::unique_ptr<FeatureStorage> storage) : storage_(std::move(storage)) {}

Result<FeatureStore, MlError> FeatureStore::open(const std::optional<std::string>& dir) {
  // No directory means a store that lives only in memory.
  if (!dir) return FeatureStore(std::make_unique<InMemoryFeatureStorage>());
  auto fs = FsFeatureStorage::open(*dir);
  if (!fs) return std::unexpected(fs.error());
  return FeatureStore(std::move(*fs));
}

Result<std::uint64_t, MlError> FeatureStore::save(const std::string& name, std::optional<std::uint64_t> version,
                                                  core::MatrixView features, const FeatureMetadata& metadata) const {
  // Tested here so that the rule holds for both storages; the in-memory one has no name check of
  // its own.
  if (name.empty()) return std::unexpected(MlError::invalid_input("feature set name must not be empty"));
  // Matrix, counts and names must agree before the storage is touched: a 100 x 3 matrix needs
  // row_count 100, col_count 3 and three feature names.
  if (features.rows != metadata.row_count || features.cols != metadata.col_count) {
    return std::unexpected(MlError::shape_mismatch(fmt::format("({}, {})", metadata.row_count, metadata.col_count),
                                                   fmt::format("({}, {})", features.rows, features.cols)));
  }
  if (metadata.feature_names.size() != features.cols) {
    return std::unexpected(MlError::shape_mismatch(fmt::format("{} feature names", features.cols),
                                                   fmt::format("{} feature names", metadata.feature_names.size())));
  }
  auto v = storage_->save(name, version, features, metadata);
  if (!v) return v;
  // Reports the version actually stored, which the caller may have left open.
  observability::emit(observability::Level::Info, kFeatureStoreTarget, "feature_store.save",
                      {{"feature_set", name},
                       {"version", std::to_string(*v)},
                       {"rows", std::to_string(features.rows)},
                       {"cols", std::to_string(features.cols)}});
  return v;
}

Result<FeatureEntry, MlError> FeatureStore::load(const std::string& name, std::optional<std::uint64_t> version) const {
  auto entry = storage_->load(name, version);
  if (!entry) return entry;
  std::vector<observability::Field> fields{{"feature_set", name}};
  // Carries the version only when the caller asked for one; a load of the latest is logged without
  // a number.
  if (version) fields.push_back({"version", std::to_string(*version)});
  fields.push_back({"rows", std::to_string(entry->first.rows())});
  fields.push_back({"cols", std::to_string(entry->first.cols())});
  observability::emit(observability::Level::Debug, kFeatureStoreTarget, "feature_store.load", std::move(fields));
  return entry;
}

Result<void, MlError> FeatureStore::remove(const std::string& name, std::optional<std::uint64_t> version) const {
  auto done = storage_->remove(name, version);
  if (!done) return done;
  std::vector<observability::Field> fields{{"feature_set", name}};
  // An event without a version stands for the removal of the whole set.
  if (version) fields.push_back({"version", std::to_string(*version)});
  observability::emit(observability::Level::Info, kFeatureStoreTarget, "feature_store.delete", std::move(fields));
  return {};
}

}  // namespace verided::ml::engine
