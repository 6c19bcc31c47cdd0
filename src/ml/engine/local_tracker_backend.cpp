#include "ml/engine/local_tracker_backend.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/utf8.hpp"
#include "core/uuid.hpp"
#include "ml/engine/run_file.hpp"

namespace verided::ml::engine {

namespace {

std::string os_text(int error) { return std::error_code(error, std::generic_category()).message(); }

MlError io_error(int error, std::string_view what) {
  std::string kind = "Other";
  if (error == ENOENT || error == ENOTDIR) kind = "NotFound";
  if (error == EACCES || error == EPERM || error == EROFS) kind = "PermissionDenied";
  if (error == ENOSPC) kind = "StorageFull";
  return MlError::io(kind, fmt::format("{} at path {}", os_text(error), what));
}

MlError escapes(std::string_view name) {
  return MlError::invalid_input(fmt::format("artifact path '{}' escapes artifact directory", name));
}

// The number of "run-N.json", or nothing for any other name.
std::optional<std::uint64_t> run_file_number(std::string_view file) {
  if (file.size() <= 9 || !file.starts_with("run-") || !file.ends_with(".json")) return std::nullopt;
  std::string_view digits = file.substr(4, file.size() - 9);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// An exclusive advisory lock on the tracker directory, held across one change of a run.
class DirLock {
 public:
  explicit DirLock(const std::string& dir)
      : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_.ok()) {
      while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }

 private:
  Fd fd_;
};

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Writes `data` as `name` below the directory `dir_fd`: components one at a time, never
// through a link, never above the start; the file is replaced by a rename inside its own
// directory, so a reader sees the old or the new bytes.
Result<void, MlError> write_confined(int dir_fd, const std::string& dir_path, const std::string& name,
                                     std::string_view data) {
  if (name.empty() || name.front() == '/') return std::unexpected(escapes(name));
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t slash = std::min(name.find('/', start), name.size());
    const std::string part = name.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::unexpected(escapes(name));
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) return std::unexpected(escapes(name));
  Fd current(::dup(dir_fd));
  if (!current.ok()) return std::unexpected(io_error(errno, dir_path));
  std::string where = dir_path;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    where += "/" + parts[i];
    Fd next(::openat(current.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.ok()) return std::unexpected(io_error(errno, where));
    current = std::move(next);
  }
  const std::string& file = parts.back();
  const std::string temp = "." + file + ".tmp." + verided::core::Uuid::new_v4().to_string();
  Fd out(::openat(current.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out.ok()) return std::unexpected(io_error(errno, where + "/" + file));
  if (!write_all(out.get(), data) || ::fsync(out.get()) != 0 ||
      ::renameat(current.get(), temp.c_str(), current.get(), file.c_str()) != 0) {
    const int error = errno;
    (void)::unlinkat(current.get(), temp.c_str(), 0);
    return std::unexpected(io_error(error, where + "/" + file));
  }
  (void)::fsync(current.get());
  return {};
}

}  // namespace

Result<std::unique_ptr<LocalTrackerBackend>, MlError> LocalTrackerBackend::open(
    const std::string& root, verided::core::WallClock clock) {
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) return std::unexpected(io_error(ec.value(), root));
  std::uint64_t highest = 0;
  if (DIR* d = ::opendir(root.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string_view file(e->d_name);
      if (!verided::core::utf8::is_valid(file)) continue;
      if (auto n = run_file_number(file)) highest = std::max(highest, *n);
    }
    ::closedir(d);
  }
  return std::unique_ptr<LocalTrackerBackend>(new LocalTrackerBackend(root, std::move(clock), highest));
}

Result<std::string, MlError> LocalTrackerBackend::create(const std::string& name,
                                                         std::optional<std::string> experiment) {
  RunRecord record;
  record.name = name;
  record.experiment_name = std::move(experiment);
  record.status = RunStatus::Running;
  record.start_time = clock_();
  while (true) {
    {
      std::lock_guard lock(counter_mu_);
      ++counter_;
      record.run_id = fmt::format("run-{}", counter_);
    }
    // Created exclusively: a second backend on this directory that took the number first
    // makes this one move on instead of overwriting that run.
    const std::string path = root_ + "/" + record.run_id + ".json";
    verided::core::AtomicWriteOptions options;
    options.exclusive = true;
    auto w = verided::core::write_file_atomic(path, run_file_text(record), options);
    if (w) return record.run_id;
    if (w.error().stage != verided::core::AtomicWriteFailure::Stage::Exists) {
      return std::unexpected(MlError::io("Other", fmt::format("{} at path {}", w.error().detail, path)));
    }
  }
}

Result<std::string, MlError> LocalTrackerBackend::start_run(const std::string& name) {
  return create(name, std::nullopt);
}

Result<std::string, MlError> LocalTrackerBackend::start_run_in_experiment(
    const std::string& experiment, const std::string& name) {
  return create(name, experiment);
}

template <class F>
Result<void, MlError> LocalTrackerBackend::update(const std::string& run_id, F&& change) {
  std::lock_guard guard(write_mu_);
  DirLock lock(root_);
  auto run = load_run(root_, run_id);
  if (!run) return std::unexpected(run.error());
  if (auto ok = change(*run); !ok) return ok;
  return save_run(root_, *run);
}

Result<void, MlError> LocalTrackerBackend::log_params(const std::string& run_id,
                                                      const core::ParamMap& params) {
  return update(run_id, [&](RunRecord& r) -> Result<void, MlError> {
    for (const auto& [k, v] : params) r.params.insert_or_assign(k, v);
    return {};
  });
}

Result<void, MlError> LocalTrackerBackend::log_metric(const std::string& run_id,
                                                      const std::string& key, double value) {
  // A run file has no number for NaN or an infinity: refused rather than stored unreadably.
  if (auto ok = check_metric_finite(key, value); !ok) return ok;
  const TimePoint now = clock_();
  return update(run_id, [&](RunRecord& r) -> Result<void, MlError> {
    auto& history = r.metrics[key];
    history.push_back({history.size(), value, now});
    return {};
  });
}

Result<void, MlError> LocalTrackerBackend::log_metric_at_step(const std::string& run_id,
                                                              const std::string& key, double value,
                                                              std::uint64_t step) {
  if (auto ok = check_metric_finite(key, value); !ok) return ok;
  const TimePoint now = clock_();
  return update(run_id, [&](RunRecord& r) -> Result<void, MlError> {
    r.metrics[key].push_back({step, value, now});
    return {};
  });
}

Result<void, MlError> LocalTrackerBackend::log_metrics(
    const std::string& run_id, const std::map<std::string, double, std::less<>>& values) {
  for (const auto& [key, value] : values) {
    if (auto ok = check_metric_finite(key, value); !ok) return ok;
  }
  const TimePoint now = clock_();
  return update(run_id, [&](RunRecord& r) -> Result<void, MlError> {
    for (const auto& [key, value] : values) {
      auto& history = r.metrics[key];
      history.push_back({history.size(), value, now});
    }
    return {};
  });
}

Result<void, MlError> LocalTrackerBackend::log_artifact(const std::string& run_id,
                                                        const std::string& name,
                                                        std::string_view data) {
  const TimePoint now = clock_();
  return update(run_id, [&](RunRecord& r) -> Result<void, MlError> {
    const std::string dir = root_ + "/" + run_id + "_artifacts";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(io_error(ec.value(), dir));
    Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir_fd.ok()) return std::unexpected(io_error(errno, dir));
    if (auto w = write_confined(dir_fd.get(), dir, name, data); !w) return w;
    r.artifacts.push_back({name, data.size(), now});
    return {};
  });
}

Result<void, MlError> LocalTrackerBackend::set_tag(const std::string& run_id, const std::string& key,
                                                   const std::string& value) {
  return update(run_id, [&](RunRecord& r) -> Result<void, MlError> {
    r.tags.insert_or_assign(key, value);
    return {};
  });
}

Result<std::vector<MetricEntry>, MlError> LocalTrackerBackend::get_metric_history(
    const std::string& run_id, const std::string& key) {
  auto run = load_run(root_, run_id);
  if (!run) return std::unexpected(run.error());
  const auto it = run->metrics.find(key);
  if (it == run->metrics.end()) return std::vector<MetricEntry>{};
  return it->second;
}

Result<void, MlError> LocalTrackerBackend::finish(const std::string& run_id, RunStatus status) {
  const TimePoint now = clock_();
  return update(run_id, [&](RunRecord& r) -> Result<void, MlError> {
    r.status = status;
    r.end_time = now;
    return {};
  });
}

Result<void, MlError> LocalTrackerBackend::end_run(const std::string& run_id) {
  return finish(run_id, RunStatus::Completed);
}

Result<void, MlError> LocalTrackerBackend::fail_run(const std::string& run_id) {
  return finish(run_id, RunStatus::Failed);
}

Result<void, MlError> LocalTrackerBackend::kill_run(const std::string& run_id) {
  return finish(run_id, RunStatus::Killed);
}

Result<RunRecord, MlError> LocalTrackerBackend::get_run(const std::string& run_id) {
  return load_run(root_, run_id);
}

std::vector<RunRecord> LocalTrackerBackend::list_runs() {
  std::vector<RunRecord> runs;
  DIR* d = ::opendir(root_.c_str());
  if (!d) return runs;
  std::vector<std::string> ids;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view file(e->d_name);
    if (!verided::core::utf8::is_valid(file) || !file.ends_with(".json")) continue;
    ids.emplace_back(file.substr(0, file.size() - 5));
  }
  ::closedir(d);
  for (const auto& id : ids) {
    if (auto run = load_run(root_, id)) runs.push_back(std::move(*run));
  }
  // Newest first; equal start times keep the listing's order.
  std::stable_sort(runs.begin(), runs.end(),
                   [](const RunRecord& a, const RunRecord& b) { return a.start_time > b.start_time; });
  return runs;
}

}  // namespace verided::ml::engine
