/*
 * Opens the three trust stores for Python and carries calls from the Python objects to the native
 * stores and back. Each constructor ends in a shared pointer that the wrapper holds, and the
 * methods work through that pointer. The SQL connect and the block counts need the shared runtime
 * and fail before touching a store when it cannot be had. The key methods skip the runtime: they
 * call the store directly with the interpreter lock dropped, and turn its result into Python terms
 * once the lock is held again.
 */
#include "bindings/python/frame/path_arg.hpp"
#include "bindings/python/vrix/vrix_stores.hpp"

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "bindings/python/frame/blocking_call.hpp"
#include "bindings/python/frame/bytes_arg.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/shared_runtime.hpp"
#include "bindings/python/vrix/vrix_frame.hpp"
#include "sql/sqlite_url.hpp"

namespace verided::py::vrix {

namespace vrix_stores_ops {

namespace store = native::store;

constexpr const char* kMemoryStoreDoc =
    "In-memory trust store for testing and development.\n"
    "\n"
    "Implements the trust-store interface for chains and delegations; everything it holds\n"
    "is lost with the object.";

constexpr const char* kSqlxStoreDoc =
    "Durable trust store over SQLite or PostgreSQL.\n"
    "\n"
    "The constructor connects a driver-independent connection pool and runs the store's\n"
    "migrations, so the store is ready to persist trust chain and delegation state.\n"
    "\n"
    "Example:\n"
    "    >>> store = VrixSqlxStore(\"sqlite:///vrix.db\")\n"
    "    >>> store.block_count()\n"
    "    0\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: when the database cannot be opened or the migrations fail\n"
    "        (fail-closed); any URL in the message is credential-masked.";

constexpr const char* kFilesystemStoreDoc =
    "An `age`-encrypted, file-backed durable VRIX trust store.\n"
    "\n"
    "Wraps the durable back end of the trust protocol's file store. It is part of the default\n"
    "package. Persists trust chain and delegation state under a base directory and encrypts key\n"
    "material at rest with an age pass phrase. The directories are created owner-only.\n"
    "\n"
    "Example:\n"
    "    >>> store = VrixFilesystemStore(\"/var/lib/vrix\", \"amber kettle violins harbors\")\n"
    "    >>> store.store_key(\"signing-1\", b\"secret bytes\")\n"
    "    >>> store.load_key(\"signing-1\")\n"
    "    b'secret bytes'\n"
    "\n"
    "Raises:\n"
    "    VrixAuthorityError: when any of the store's four directories cannot be created or\n"
    "        their permissions cannot be set; every construction failure is a StoreError.";

constexpr const char* kMemoryBlockCountDoc =
    "Returns the number of stored blocks.\n"
    "\n"
    "Errors:\n"
    "    RuntimeError: if the shared VRIX runtime cannot be acquired. A store read error is\n"
    "        shown as 0 rather than raised.";

// Shared by the SQL and the file store, so the wording has to stay true for both.
constexpr const char* kDurableBlockCountDoc = "The number of trust blocks currently persisted (0 for a fresh store).";

// Handed to call_blocking as the error mapper for both durable stores, so a failed count raises
// there, unlike in the memory store, which reports 0.
ErrorValue typed_store_error(native::VrixError error) { return vrix_err_to_pyerr(std::move(error)); }

// ---- VrixMemoryStore

PyMemoryStore new_memory_store() { return {std::make_shared<store::MemoryStore>()}; }

// A read failure of the in-memory store counts as empty; only a missing runtime raises.
std::expected<std::uint64_t, ErrorValue> memory_block_count(const PyMemoryStore& self) {
  auto runtime = shared_runtime::vrix();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // This local share keeps the store alive until block_on has finished with the task made from it.
  std::shared_ptr<store::MemoryStore> held = self.store;
  auto counted = block_on(**runtime, held->block_count());
  return counted ? *counted : 0;
}

// The repr runs a real count, so repr() needs the runtime and can raise; a failed read prints as
// blocks=0.
std::expected<std::string, ErrorValue> memory_repr(const PyMemoryStore& self) {
  auto count = memory_block_count(self);
  if (!count) return std::unexpected(std::move(count.error()));
  return fmt::format("VrixMemoryStore(blocks={})", *count);
}

// ---- VrixSqlxStore

async::Task<Result<std::shared_ptr<store::SqlxStore>, std::string>> connect_sqlx(std::string url,
                                                                                 CountArg<std::uint32_t> max_connections) {
  // The coroutine takes its arguments by value, so its frame owns the URL for as long as the
  // connect runs. The error stays plain text here, because a Python exception may only be built
  // while the interpreter lock is held.
  auto connecting = store::SqlxStore::connect(std::move(url), max_connections);
  auto connected = co_await std::move(connecting);
  if (!connected) co_return unexpected(std::move(connected.error()));
  // The connected store moves to the heap, so the wrapper and the tasks started from it can share
  // one instance.
  co_return std::make_shared<store::SqlxStore>(std::move(*connected));
}

std::expected<PySqlxStore, ErrorValue> new_sqlx_store(std::string database_url, CountArg<std::uint32_t> max_connections) {
  // A pool that may open no connection would fail every later call only after the
  // 30-second acquire time-out.
  if (max_connections == 0) return std::unexpected(value_error("max_connections must be at least 1, got 0"));
  // The URL is prepared before the runtime is fetched, so the pool only ever sees the rewritten
  // form.
  std::string url = sql::prepare_sqlite_url(std::move(database_url));
  auto runtime = shared_runtime::vrix();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto connected = block_on(**runtime, connect_sqlx(std::move(url), max_connections));
  // The connect error is a string and not a VrixError, so it becomes a RuntimeError here instead
  // of passing through typed_store_error.
  if (!connected) return std::unexpected(runtime_error(std::move(connected.error())));
  return PySqlxStore{std::move(*connected)};
}

std::expected<std::uint64_t, ErrorValue> sqlx_block_count(const PySqlxStore& self) {
  // call_blocking receives the runtime getter, the shared store, the operation to run and the
  // error mapper. A failed runtime and a failed read both come back as errors, so a returned 0
  // means that the store holds no blocks.
  return call_blocking(&shared_runtime::vrix, self.store, &store::SqlxStore::block_count, &typed_store_error);
}

std::string sqlx_repr(const PySqlxStore&) { return "VrixSqlxStore()"; }

// ---- VrixFilesystemStore

std::expected<PyFilesystemStore, ErrorValue> new_filesystem_store(PathArg base_dir, std::string passphrase) {
  // Opening runs on the calling thread without the shared runtime. typed() turns a native failure
  // into the Python error, and the function returns before a wrapper exists.
  auto opened = typed(store::FilesystemStore::open(std::move(base_dir), std::move(passphrase)));
  if (!opened) return std::unexpected(std::move(opened.error()));
  return PyFilesystemStore{std::make_shared<store::FilesystemStore>(std::move(*opened))};
}

std::expected<void, ErrorValue> store_key(const PyFilesystemStore& self, std::string key_id, BytesArg key_bytes) {
  // Declared outside the inner block so that the result outlives the unlocked stretch: typed() may
  // build a Python error, so it must run after GilRelease has ended and the lock is held again.
  Result<void, native::VrixError> stored;
  {
    GilRelease unlocked;  // the file lock may be held by another process
    stored = self.store->store_key(key_id, key_bytes.view());
  }
  return typed(std::move(stored));
}

std::expected<PyRef, ErrorValue> load_key(const PyFilesystemStore& self, std::string key_id) {
  // The initial empty string is never returned as a key: the result of the load, value or error,
  // overwrites it.
  Result<std::string, native::VrixError> loaded = std::string();
  {
    GilRelease unlocked;  // the file lock may be held by another process
    loaded = self.store->load_key(key_id);
  }
  auto key = typed(std::move(loaded));
  if (!key) return std::unexpected(std::move(key.error()));
  // The size is passed explicitly, so the key may contain zero bytes. PyBytes_FromStringAndSize
  // copies the data and returns null with a Python error set when it cannot allocate.
  PyRef bytes = PyRef::steal(PyBytes_FromStringAndSize(key->data(), static_cast<Py_ssize_t>(key->size())));
  if (!bytes) return std::unexpected(pending_error());
  return bytes;
}

std::expected<std::uint64_t, ErrorValue> filesystem_block_count(const PyFilesystemStore& self) {
  return call_blocking(&shared_runtime::vrix, self.store, &store::FilesystemStore::block_count, &typed_store_error);
}

std::string filesystem_repr(const PyFilesystemStore&) { return "VrixFilesystemStore()"; }

}  // namespace vrix_stores_ops

}  // namespace verided::py::vrix

namespace verided::py {

ClassDef<vrix::PyMemoryStore> PyClass<vrix::PyMemoryStore>::define() {
  using namespace vrix::vrix_stores_ops;
  return ClassDef<vrix::PyMemoryStore>("VrixMemoryStore", kMemoryStoreDoc)
      .constructor<&new_memory_store>()
      .method<&memory_block_count>("block_count", kMemoryBlockCountDoc)
      .repr<&memory_repr>();
}

ClassDef<vrix::PySqlxStore> PyClass<vrix::PySqlxStore>::define() {
  using namespace vrix::vrix_stores_ops;
  // Only database_url is required; without max_connections the pool is limited to 1, the smallest
  // value new_sqlx_store accepts.
  return ClassDef<vrix::PySqlxStore>("VrixSqlxStore", kSqlxStoreDoc)
      .constructor<&new_sqlx_store>({"database_url", arg("max_connections", 1)})
      .method<&sqlx_block_count>("block_count", kDurableBlockCountDoc)
      .repr<&sqlx_repr>();
}

ClassDef<vrix::PyFilesystemStore> PyClass<vrix::PyFilesystemStore>::define() {
  using namespace vrix::vrix_stores_ops;
  return ClassDef<vrix::PyFilesystemStore>("VrixFilesystemStore", kFilesystemStoreDoc)
      .constructor<&new_filesystem_store>({"base_dir", "passphrase"})
      .method<&store_key>("store_key", "Persist raw key material under `key_id` (age-encrypted at rest).",
                          {"key_id", "key_bytes"})
      .method<&load_key>("load_key", "Load previously-stored key material by `key_id`.", {"key_id"})
      .method<&filesystem_block_count>("block_count", kDurableBlockCountDoc)
      .repr<&filesystem_repr>();
}

}  // namespace verided::py
