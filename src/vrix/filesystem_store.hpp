// The file trust store: a directory tree (chain/, delegations/, keys/, each 0700) with key
// material encrypted at rest as age v1 files under a pass phrase. A key file is replaced
// atomically (temporary file, sync, rename, directory sync) under an exclusive lock, so a
// crash leaves the old key or the new one, never neither; key files are 0600. The pass
// phrase is wiped with the store and never appears in an error. Copies share the pass
// phrase.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "async/task.hpp"
#include "core/result.hpp"
#include "vrix/error.hpp"
#include "vrix/store.hpp"

namespace verided::vrix::store {

class FilesystemStore final : public TrustStore {
 public:
  // Creates base_dir, then chain, delegations and keys; the first that cannot be made
  // fails with "failed to create dir {path}: {os error}".
  static Result<FilesystemStore, VrixError> open(std::filesystem::path base_dir, std::string passphrase);

  // Entries of chain/ whose extension is exactly "json", listed on a blocking thread.
  async::Task<Result<std::uint64_t, VrixError>> block_count() override;
  Result<void, VrixError> store_key(std::string_view key_id, std::string_view key_bytes);
  Result<std::string, VrixError> load_key(std::string_view key_id);

  const std::filesystem::path& base_dir() const { return base_dir_; }

 private:
  struct Passphrase;
  FilesystemStore(std::filesystem::path base_dir, std::shared_ptr<Passphrase> passphrase)
      : base_dir_(std::move(base_dir)), passphrase_(std::move(passphrase)) {}

  std::filesystem::path base_dir_;
  std::shared_ptr<Passphrase> passphrase_;
};

}  // namespace verided::vrix::store
