/*
 * Keeps the registry of adapters, keyed by the hyphenated text of their id. Both register
 * functions build an AdapterInfo under a fresh id and end in insert; the checked one first awaits
 * the checksum test, so a refused file leaves the map untouched. The methods are const because
 * they change the shared map, not the handle.
 */
#include "align_serving/adapter_manager.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "align_serving/adapter_checksum.hpp"
#include "observability/diag.hpp"

namespace verided::align_serving {

namespace {

// The entry the metadata describes, under a new id.
std::pair<AdapterId, AdapterInfo> manager_new_info(const AdapterMetadata& metadata) {
  AdapterId id = AdapterId::new_random();
  AdapterInfo info;
  info.id = id;
  info.name = metadata.name;
  info.path = metadata.path;
  info.scale = 1.0f;
  info.loaded_at = utc_now();
  return {id, std::move(info)};
}

}  // namespace

DefaultAdapterManager::DefaultAdapterManager() : map_(std::make_shared<Map>()) {}

async::Task<Result<AdapterId, EngineError>> DefaultAdapterManager::register_from_metadata(
    AdapterMetadata metadata) const {
  if (!metadata.checksum.empty()) {
    // Probes the path first so that an unreadable file is refused as AdapterLoadFailed with its
    // path; the hashing itself would report Io. The error_code overload reports through ec instead
    // of throwing.
    std::error_code ec;
    (void)std::filesystem::status(metadata.path, ec);
    if (ec)
      co_return unexpected(EngineError::adapter_load_failed(fmt::format(
          "checksum expected but {} could not be read: {}", metadata.path.string(), ec.message())));
    auto validating = validate_checksum(metadata.path, metadata.checksum);
    Result<void, EngineError> valid = co_await std::move(validating);
    if (!valid) co_return unexpected(std::move(valid.error()));
  }
  co_return register_from_metadata_unchecked(std::move(metadata));
}

AdapterId DefaultAdapterManager::register_from_metadata_unchecked(AdapterMetadata metadata) const {
  // Copies name and path out of the metadata, which leaves it whole to be moved into the entry
  // next.
  auto [id, info] = manager_new_info(metadata);
  insert(id, std::move(info), std::move(metadata));
  return id;
}

void DefaultAdapterManager::insert(AdapterId id, AdapterInfo info, AdapterMetadata metadata) const {
  std::string key = id.to_string();
  // Logged before the store, since key and info are moved away there.
  observability::emit(observability::Level::Info, kManagerTarget, "registering adapter",
                      {{"adapter_id", key}, {"name", info.name}});
  // Overrides whatever id the caller's info carries, so an entry always agrees with its key.
  info.id = id;
  map_->insert(std::move(key), AdapterEntry{std::move(info), std::move(metadata)});
}

Result<AdapterEntry, EngineError> DefaultAdapterManager::remove(const AdapterId& id) const {
  std::string key = id.to_string();
  // Lookup and removal are one map call; a second removal of the same id finds nothing and gets
  // AdapterNotLoaded.
  std::optional<AdapterEntry> taken = map_->take(key);
  if (!taken) return unexpected(EngineError::adapter_not_loaded(std::move(key)));
  observability::emit(observability::Level::Info, kManagerTarget, "removed adapter", {{"adapter_id", key}});
  return std::move(*taken);
}

bool DefaultAdapterManager::contains(const AdapterId& id) const {
  // The map passes a null entry when the id is absent.
  return map_->read(id.to_string(), [](const AdapterEntry* entry) { return entry != nullptr; });
}

std::size_t DefaultAdapterManager::len() const { return map_->size(); }

}  // namespace verided::align_serving
