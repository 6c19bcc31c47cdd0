/*
 * Keeps encrypted keys in files and counts the chain entries of a directory tree. Opening the
 * store creates the tree; after that, storing a key encrypts it, locks the keys directory and
 * replaces the file, while loading takes the lock in shared mode, reads the file and decrypts it.
 * Failures come back as a StoreError whose text names the step that failed.
 */
#include "vrix/filesystem_store.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "async/blocking_pool.hpp"
#include "core/atomic_file.hpp"
#include "core/result_try.hpp"
#include "core/unique_fd.hpp"
#include "vrix/internal/age.hpp"
#include "vrix/store_paths.hpp"

namespace verided::vrix::store {

// Held through a shared_ptr, so the wipe runs when the last copy of the store goes.
// OPENSSL_cleanse is used because a compiler may drop a plain memset on memory about to be freed.
struct FilesystemStore::Passphrase {
  std::string text;
  ~Passphrase() { OPENSSL_cleanse(text.data(), text.size()); }
};

namespace {

namespace fs = std::filesystem;

VrixError fs_store_error(std::string text) { return errors::StoreError{std::move(text)}; }
std::string fs_errno() { return std::strerror(errno); }

// Holds flock on the keys directory: exclusive for a writer, shared for readers.
class KeyDirLock {
 public:
  // The lock is on the directory because a replacement by rename puts a new file under the key's
  // name, and a lock on the old file would not cover it. Each call opens its own descriptor, so
  // flock also excludes threads of one process from each other.
  static Result<KeyDirLock, VrixError> take(const fs::path& dir, bool exclusive) {
    core::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return unexpected(fs_store_error("failed to lock key file: " + fs_errno()));
    while (::flock(fd.get(), exclusive ? LOCK_EX : LOCK_SH) != 0) {
      if (errno == EINTR) continue;
      const std::string reason = fs_errno();
      return unexpected(fs_store_error("failed to lock key file: " + reason));
    }
    return KeyDirLock(std::move(fd));
  }

 private:
  explicit KeyDirLock(core::UniqueFd fd) : fd_(std::move(fd)) {}
  core::UniqueFd fd_;  // closing releases the lock
};

// Goes by the name alone: "7.json" counts, while ".json" (its only dot comes first) and
// "7.json.tmp" do not.
bool fs_counts(const fs::path& name) {
  const std::string text = name.filename().string();
  if (text == "..") return false;
  const std::size_t dot = text.rfind('.');
  return dot != std::string::npos && dot != 0 && text.substr(dot + 1) == "json";
}

Result<std::uint64_t, VrixError> fs_count_chain(const fs::path& chain) {
  std::error_code ec;
  fs::directory_iterator it(chain, ec);
  if (ec) return unexpected(fs_store_error("failed to read dir " + chain.string() + ": " + ec.message()));
  std::uint64_t n = 0;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return unexpected(fs_store_error("failed to read dir entry: " + ec.message()));
    if (fs_counts(it->path())) ++n;
  }
  // A failed increment makes the iterator equal to `end`, which stops the loop, so this check
  // keeps a broken listing from passing as a complete count.
  if (ec) return unexpected(fs_store_error("failed to read dir entry: " + ec.message()));
  return n;
}

Result<std::string, VrixError> fs_read_whole(const fs::path& path) {
  const core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return unexpected(fs_store_error("failed to open key file: " + fs_errno()));
  std::string out;
  std::array<char, 8192> buf{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    // A signal that interrupts the read is no failure; the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unexpected(fs_store_error("failed to read key file: " + fs_errno()));
    if (n == 0) break;
    out.append(buf.data(), static_cast<std::size_t>(n));
  }
  return out;
}

// A new key file is made 0600 first, so that the atomic replacement that writes it keeps
// those bits; an existing one is left as it is.
Result<void, VrixError> fs_create_private(const fs::path& path) {
  const core::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  // EEXIST is the normal case of replacing a key already stored.
  if (!fd && errno != EEXIST) {
    return unexpected(fs_store_error("failed to open file " + path.string() + ": " + fs_errno()));
  }
  return {};
}

}  // namespace

Result<FilesystemStore, VrixError> FilesystemStore::open(fs::path base_dir, std::string passphrase) {
  auto secret = std::make_shared<Passphrase>();
  secret->text = std::move(passphrase);
  for (const fs::path& dir : {base_dir, base_dir / "chain", base_dir / "delegations", base_dir / "keys"}) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return unexpected(fs_store_error("failed to create dir " + dir.string() + ": " + ec.message()));
    // Runs for directories that already existed too, so a looser mode is brought back to 0700.
    if (::chmod(dir.c_str(), 0700) != 0) {
      return unexpected(fs_store_error("failed to set permissions of dir " + dir.string() + ": " + fs_errno()));
    }
  }
  return FilesystemStore(std::move(base_dir), std::move(secret));
}

async::Task<Result<std::uint64_t, VrixError>> FilesystemStore::block_count() {
  // The lambda owns a copy of the path, so the blocking thread does not touch the store object.
  auto counting = async::blocking([chain = base_dir_ / "chain"] { return fs_count_chain(chain); });
  co_return co_await std::move(counting);
}

Result<void, VrixError> FilesystemStore::store_key(std::string_view key_id, std::string_view key_bytes) {
  VERIDED_TRY(path, filesystem::key_path(base_dir_, key_id));
  // Encrypting before taking the lock keeps that work out of the locked section, and a failure
  // here leaves the stored key untouched.
  auto sealed = age::encrypt(key_bytes, passphrase_->text);
  if (!sealed) return unexpected(fs_store_error("age encryption write failed: " + sealed.error()));
  // Held until the function returns, so creating the file and replacing it are one step to other
  // lock holders.
  VERIDED_TRY(lock, KeyDirLock::take(path->parent_path(), true));
  VERIDED_TRY(created, fs_create_private(*path));
  auto written = core::write_file_atomic(path->string(), *sealed, {false, core::AtomicTempName::Hidden});
  if (!written) return unexpected(fs_store_error("failed to write key file: " + written.error().detail));
  return {};
}

Result<std::string, VrixError> FilesystemStore::load_key(std::string_view key_id) {
  VERIDED_TRY(path, filesystem::key_path(base_dir_, key_id));
  // Shared mode lets several loads run together but keeps them out while a key is being written.
  VERIDED_TRY(lock, KeyDirLock::take(path->parent_path(), false));
  VERIDED_TRY(content, fs_read_whole(*path));
  auto plain = age::decrypt(*content, passphrase_->text);
  if (!plain) return unexpected(fs_store_error("age decryption failed: " + plain.error()));
  return std::move(*plain);
}

}  // namespace verided::vrix::store
