/*
 * Stores checkpoints either in a map behind a lock or as one JSON file per id in a directory. The
 * in-memory methods do their work inside `records_.with` and copy records out. The file methods
 * that take an id check it first; each file method then packs what it needs into a job and awaits
 * it through `on_blocking_pool`, so file access stays off the awaiting task. Lock and file
 * failures come back as `AgentError::memory`, with file failures naming the step that failed.
 */
#include "pellix/checkpoint/storage.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "async/blocking_pool.hpp"
#include "core/atomic_file.hpp"
#include "core/text_forms.hpp"
#include "core/unique_fd.hpp"

namespace verided::pellix::checkpoint {

namespace {

constexpr std::string_view kBackgroundFailed = "background task failed";

std::string os_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Gives texts of the form "read dir: No such file or directory".
AgentError storage_error(std::string_view step, std::string_view detail) {
  return AgentError::memory(std::string(step) + ": " + std::string(detail));
}

AgentError map_poisoned(const core::PoisonError& e) {
  return AgentError::memory(std::string("lock poisoned: ") + e.text());
}

// An id becomes a file name: it may not name another directory, and ':' has a meaning of
// its own on some file systems.
Result<void, AgentError> check_id(std::string_view id) {
  // The explicit length 4 keeps the NUL in the set; without it the view would stop before the NUL.
  // "run-1" passes, "a/b" is refused.
  if (id.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos) return {};
  return std::unexpected(AgentError::memory("invalid checkpoint id " +
                                            core::text_forms::string_debug(id) +
                                            ": an id may not contain '/', '\\', ':' or NUL"));
}

// The whole content of a file, or the errno.
Result<std::string, int> read_whole(const std::string& path) {
  // Closes the descriptor on every way out. The errno is copied into the return value before that
  // close can change it.
  const core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  std::string out;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any data came; nothing is lost by trying again.
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    // Zero bytes means the end of the file.
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// The file `name` inside the directory; an empty directory is the current one.
std::string path_in(const std::string& directory, std::string_view name) {
  // Joining an empty directory would give "/name", a file in the root.
  if (directory.empty()) return std::string(name);
  return directory + "/" + std::string(name);
}

// The text after the last dot, where a dot that only starts the name does not count
// (".json" has no extension).
bool has_json_extension(std::string_view name) {
  // "a.b.json" has its last dot at 3 and matches; "a.json.tmp" ends in "tmp" and does not. The
  // comparison is case-sensitive, so "A.JSON" is left out.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "json";
}

// Runs a blocking file job on the blocking pool; a job that dies gives the step's message
// with the worker's failure text.
template <class T, class F>
async::Task<Result<T, AgentError>> on_blocking_pool(std::string step, F job) {
  // Stays empty only if the job or its scheduling throws. An error the job returns arrives inside
  // it and is passed on unchanged.
  std::optional<Result<T, AgentError>> out;
  try {
    auto running = async::blocking(std::move(job));
    out = co_await std::move(running);
  } catch (...) {}
  // Outside the handler because a coroutine may not await in a catch block and the result is
  // examined in one place, giving for example "read dir: background task failed".
  if (!out) co_return std::unexpected(storage_error(step, kBackgroundFailed));
  co_return std::move(*out);
}

}  // namespace

// ---- in memory

async::Task<Result<std::string, AgentError>> InMemoryCheckpointStorage::save(
    AgentCheckpoint checkpoint) {
  auto saved = records_.with([&](auto& map) {
    // The id is copied before the checkpoint is moved into the map, as it serves both as key and
    // as return value. Saving under an existing id replaces that record.
    std::string id = checkpoint.checkpoint_id;
    map.insert_or_assign(id, std::move(checkpoint));
    return id;
  });
  if (!saved) co_return std::unexpected(map_poisoned(saved.error()));
  co_return std::move(*saved);
}

async::Task<Result<AgentCheckpoint, AgentError>> InMemoryCheckpointStorage::load(
    std::string checkpoint_id) {
  // Two layers of outcome: the outer result tells whether the lock could be taken, the inner
  // optional whether the id exists. The record is copied under the lock, so the caller's
  // checkpoint is independent of the map.
  auto found = records_.with([&](auto& map) -> std::optional<AgentCheckpoint> {
    auto it = map.find(checkpoint_id);
    if (it == map.end()) return std::nullopt;
    return it->second;
  });
  if (!found) co_return std::unexpected(map_poisoned(found.error()));
  if (!*found)
    co_return std::unexpected(AgentError::memory("checkpoint not found: " + checkpoint_id));
  co_return std::move(**found);
}

async::Task<Result<std::vector<AgentCheckpoint>, AgentError>> InMemoryCheckpointStorage::list(
    std::string agent_name) {
  auto found = records_.with([&](auto& map) {
    std::vector<AgentCheckpoint> out;
    // Goes through every record, as the map is keyed by id and not by agent; no match gives an
    // empty list, not an error.
    for (const auto& [id, record] : map) {
      if (record.agent_name == agent_name) out.push_back(record);
    }
    return out;
  });
  if (!found) co_return std::unexpected(map_poisoned(found.error()));
  co_return std::move(*found);
}

async::Task<Result<void, AgentError>> InMemoryCheckpointStorage::remove(std::string checkpoint_id) {
  // Erasing an id that is not there does nothing and still counts as success, unlike the file
  // storage below.
  auto removed = records_.with([&](auto& map) { map.erase(checkpoint_id); });
  if (!removed) co_return std::unexpected(map_poisoned(removed.error()));
  co_return Result<void, AgentError>{};
}

// ---- on disk

async::Task<Result<std::string, AgentError>> FileCheckpointStorage::save(
    AgentCheckpoint checkpoint) {
  // Checked before the id becomes part of a path.
  if (auto ok = check_id(checkpoint.checkpoint_id); !ok)
    co_return std::unexpected(std::move(ok.error()));
  std::string document = write_checkpoint_document(checkpoint);
  std::string path = path_in(directory_, checkpoint.checkpoint_id + ".json");
  // The job owns copies of all it uses, so it touches neither this object nor the coroutine's
  // locals while it runs on another thread.
  auto job = [directory = directory_, path = std::move(path), document = std::move(document),
              id = checkpoint.checkpoint_id]() -> Result<std::string, AgentError> {
    std::error_code ec;
    // An existing directory is not an error, and an empty one is the current directory, which
    // needs no creating.
    if (!directory.empty()) std::filesystem::create_directories(directory, ec);
    if (ec) return std::unexpected(storage_error("create dir", ec.message()));
    auto written =
        core::write_file_atomic(path, document, {.temp_name = core::AtomicTempName::Hidden});
    if (!written) {
      using Stage = core::AtomicWriteFailure::Stage;
      const auto& f = written.error();
      // Translates the stage at which the write stopped into the step named in the message.
      // `Create` and `Write` leave the switch for the shared return below it, as would a stage
      // added without a case.
      switch (f.stage) {
        case Stage::Sync: return std::unexpected(storage_error("fsync temp file", f.detail));
        case Stage::Rename:
        case Stage::Exists: return std::unexpected(storage_error("rename temp to final", f.detail));
        case Stage::SyncDirectory: return std::unexpected(storage_error("fsync dir", f.detail));
        case Stage::Create:
        case Stage::Write: break;
      }
      return std::unexpected(storage_error("write temp file", f.detail));
    }
    return id;
  };
  auto running = on_blocking_pool<std::string>("write temp file", std::move(job));
  co_return co_await std::move(running);
}

async::Task<Result<AgentCheckpoint, AgentError>> FileCheckpointStorage::load(
    std::string checkpoint_id) {
  if (auto ok = check_id(checkpoint_id); !ok) co_return std::unexpected(std::move(ok.error()));
  // Used twice, by the job for read errors and by the pool wrapper if the job dies, so the lambda
  // takes a copy.
  const std::string step = "read checkpoint " + checkpoint_id;
  auto job = [path = path_in(directory_, checkpoint_id + ".json"),
              step]() -> Result<AgentCheckpoint, AgentError> {
    auto bytes = read_whole(path);
    if (!bytes) return std::unexpected(storage_error(step, os_text(bytes.error())));
    // A malformed document returns the reader's own error, without the step in front.
    return read_checkpoint_document(*bytes);
  };
  auto running = on_blocking_pool<AgentCheckpoint>(step, std::move(job));
  co_return co_await std::move(running);
}

async::Task<Result<std::vector<AgentCheckpoint>, AgentError>> FileCheckpointStorage::list(
    std::string agent_name) {
  // Works in two passes: it collects the file names and closes the directory, then reads the files
  // one after another and keeps those of the agent.
  auto job = [directory = directory_,
              agent_name =
                  std::move(agent_name)]() -> Result<std::vector<AgentCheckpoint>, AgentError> {
    // `opendir` does not accept an empty path, so the current directory is named. A directory that
    // does not exist is an error here, not an empty list.
    DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr) return std::unexpected(storage_error("read dir", os_text(errno)));
    std::vector<std::string> names;
    for (;;) {
      // `readdir` returns null both at the end and on failure, and only sets errno on failure.
      // Clearing it before each call is what tells the two apart.
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        // Saved first, because `closedir` may change errno.
        const int error = errno;
        ::closedir(dir);
        if (error != 0) return std::unexpected(storage_error("read entry", os_text(error)));
        break;
      }
      const std::string_view name = entry->d_name;
      // Copied into an owned string: the entry's name may be overwritten by the next `readdir` and
      // is gone after `closedir`.
      if (has_json_extension(name)) names.emplace_back(name);
    }
    std::vector<AgentCheckpoint> out;
    for (const auto& name : names) {
      auto bytes = read_whole(path_in(directory, name));
      // One file that cannot be read, for instance because it was removed since the names were
      // collected, fails the whole listing.
      if (!bytes) return std::unexpected(storage_error("read file", os_text(bytes.error())));
      auto record = read_checkpoint_document(*bytes);
      // A file that does not parse as a checkpoint is passed over without an error, as are those
      // of other agents.
      if (record && record->agent_name == agent_name) out.push_back(std::move(*record));
    }
    return out;
  };
  auto running = on_blocking_pool<std::vector<AgentCheckpoint>>("read dir", std::move(job));
  co_return co_await std::move(running);
}

async::Task<Result<void, AgentError>> FileCheckpointStorage::remove(std::string checkpoint_id) {
  if (auto ok = check_id(checkpoint_id); !ok) co_return std::unexpected(std::move(ok.error()));
  auto job = [path = path_in(directory_, checkpoint_id + ".json")]() -> Result<void, AgentError> {
    // A missing file makes `unlink` fail, so removing an unknown id, or the same id twice, is
    // reported as an error.
    if (::unlink(path.c_str()) != 0)
      return std::unexpected(storage_error("delete checkpoint", os_text(errno)));
    return {};
  };
  auto running = on_blocking_pool<void>("delete checkpoint", std::move(job));
  co_return co_await std::move(running);
}

}  // namespace verided::pellix::checkpoint
