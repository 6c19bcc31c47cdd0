/*
 * Appending runs under one descriptor from open to close: take the lock, fix the mode and learn
 * the length, inspect the last byte, repair the end of the file if it lacks a line feed, then
 * write and sync. The length is passed down from the mode step to the repair, so the lock has to
 * come before both. Reading is a separate path that opens its own descriptor and leaves the file
 * as it finds it, handing an unterminated end to the caller instead of repairing it. System calls
 * interrupted by a signal are retried, and other failures come back as an IoFailure.
 */
#include "zarn/internal/line_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/result_try.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"
#include "observability/diag.hpp"

namespace verided::zarn::line_file {

namespace {

constexpr mode_t kOwnerOnly = 0600;
constexpr std::size_t kChunk = 8192;

Result<int, IoFailure> line_open_append(const std::string& path) {
  int fd;
  do {
    // Read access is needed because the tail is inspected through this same descriptor. With
    // O_APPEND each write lands at the current end, so after a truncation the next record follows
    // the last kept line without a seek.
    fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, kOwnerOnly);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return unexpected(os_failure(errno));
  return fd;
}

// A file made by someone else (or before) may be readable by others; audit rows are not.
// Gives the file's length.
Result<off_t, IoFailure> line_restrict_mode(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return unexpected(os_failure(errno));
  // The mask takes in the setuid, setgid and sticky bits too, so 0644 and 04600 are both brought
  // to 0600, while a file already at 0600 is left alone.
  if ((st.st_mode & 07777) != kOwnerOnly && ::fchmod(fd, kOwnerOnly) != 0) return unexpected(os_failure(errno));
  return st.st_size;
}

// Held until the descriptor is closed: its owner closes it on every path out.
Result<void, IoFailure> line_lock(int fd) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return unexpected(os_failure(errno));
  }
  return {};
}

// A write may take only part of the bytes: if 60 of 100 are accepted, the loop goes on with the
// remaining 40.
Result<void, IoFailure> line_write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(os_failure(errno));
    }
    // Without this exit, a write that keeps accepting nothing would loop forever.
    if (n == 0) return unexpected(IoFailure{0, std::string(kShortWrite)});
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void, IoFailure> line_sync(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return unexpected(os_failure(errno));
  }
  return {};
}

// May give fewer bytes than asked for, so callers compare the count with what they wanted.
Result<std::size_t, IoFailure> line_pread(int fd, char* into, std::size_t size, off_t at) {
  while (true) {
    const ssize_t n = ::pread(fd, into, size, at);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return unexpected(os_failure(errno));
  }
}

// The offset just past the last line feed (0 when there is none) and the bytes after it.
struct Tail {
  off_t start = 0;
  std::string bytes;
};

// Walks backwards in chunks until a line feed turns up. With 20000 bytes and none in the last
// 8192, the second chunk starts at 3616; a line feed at its index 100 gives start 3717 and 16283
// tail bytes.
Result<Tail, IoFailure> line_read_tail(int fd, off_t size) {
  Tail tail;
  tail.start = size;
  char buffer[kChunk];
  while (tail.start > 0) {
    const off_t from = tail.start > static_cast<off_t>(kChunk) ? tail.start - static_cast<off_t>(kChunk) : 0;
    const auto want = static_cast<std::size_t>(tail.start - from);
    VERIDED_TRY(got, line_pread(fd, buffer, want, from));
    if (*got != want) return unexpected(IoFailure{0, "failed to fill whole buffer"});
    const std::string_view chunk(buffer, want);
    const std::size_t lf = chunk.rfind('\n');
    if (lf != std::string_view::npos) {
      // Chunks arrive last first, so each goes in front of what is already held.
      tail.bytes.insert(0, chunk.substr(lf + 1));
      tail.start = from + static_cast<off_t>(lf) + 1;
      return tail;
    }
    tail.bytes.insert(0, chunk);
    tail.start = from;
  }
  return tail;
}

// Keeps the torn bytes where an operator can see what the crash cut off.
Result<void, IoFailure> line_save_torn(const std::string& sidecar, const Tail& tail) {
  VERIDED_TRY(fd, line_open_append(sidecar));
  const core::UniqueFd owned(*fd);
  if (auto r = line_restrict_mode(owned.get()); !r) return unexpected(std::move(r.error()));
  // Taken while append_line still holds the lock on the main file; keep that order, since taking
  // the two in reverse elsewhere could deadlock.
  if (auto r = line_lock(owned.get()); !r) return r;
  const std::string entry = fmt::format(R"({{"offset":{},"length":{},"bytes_base64":"{}"}})", tail.start,
                                        tail.bytes.size(), core::base64::encode(tail.bytes)) +
                            "\n";
  if (auto r = line_write_all(owned.get(), entry); !r) return r;
  return line_sync(owned.get());
}

// What must go in front of the record so that it starts on a line of its own: nothing, or a
// line feed that completes a whole record. A torn tail is moved aside first.
Result<bool, IoFailure> line_mend_tail(int fd, const std::string& path,
                                       const std::function<bool(std::string_view)>& is_whole_record,
                                       const TornTailLog& log, off_t size) {
  // An empty file has no last byte, and the read below would ask for offset -1.
  if (size == 0) return false;
  char last = 0;
  VERIDED_TRY(got, line_pread(fd, &last, 1, size - 1));
  if (*got != 1) return unexpected(IoFailure{0, "failed to fill whole buffer"});
  if (last == '\n') return false;
  VERIDED_TRY(tail, line_read_tail(fd, size));
  std::string_view text = tail->bytes;
  // Drops the carriage return as read_lines does, so a tail is judged on the text a reader would
  // be given.
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  if (core::utf8::is_valid(text) && is_whole_record(text)) return true;
  const std::string sidecar = path + ".torn";
  // The copy is synced before the file is cut. A crash in between leaves the tail in both places,
  // and the next append may save it a second time, but the bytes are not lost.
  if (auto r = line_save_torn(sidecar, *tail); !r) return unexpected(std::move(r.error()));
  if (::ftruncate(fd, tail->start) != 0) return unexpected(os_failure(errno));
  if (auto r = line_sync(fd); !r) return unexpected(std::move(r.error()));
  observability::emit(observability::Level::Warn, log.target, log.message,
                      {{"file", path}, {"torn_bytes", std::to_string(tail->bytes.size())}, {"sidecar", sidecar}});
  return false;
}

}  // namespace

IoFailure os_failure(int code) { return IoFailure{code, fmt::format("{} (os error {})", std::strerror(code), code)}; }

Result<void, IoFailure> ensure_file(const std::string& path) {
  VERIDED_TRY(fd, line_open_append(path));
  const core::UniqueFd owned(*fd);
  if (auto r = line_restrict_mode(owned.get()); !r) return unexpected(std::move(r.error()));
  return {};
}

Result<void, IoFailure> append_line(const std::string& path, std::string_view record,
                                    const std::function<bool(std::string_view)>& is_whole_record,
                                    const TornTailLog& log) {
  VERIDED_TRY(fd, line_open_append(path));
  const core::UniqueFd owned(*fd);
  if (auto r = line_lock(owned.get()); !r) return r;
  // Under the lock, so the length is not one another process has since moved on from.
  VERIDED_TRY(size, line_restrict_mode(owned.get()));
  VERIDED_TRY(needs_line_feed, line_mend_tail(owned.get(), path, is_whole_record, log, *size));
  std::string bytes;
  bytes.reserve(record.size() + 2);
  // Completing the old record and adding the new one share one buffer: after a whole but
  // unterminated {"a":1}, appending {"b":2} writes a line feed, the record and another line feed.
  if (*needs_line_feed) bytes += '\n';
  bytes += record;
  bytes += '\n';
  // An error here or from the sync does not prove the record is absent: part or all of it may be
  // in the file. A partial one is an unterminated tail that the next append deals with.
  if (auto r = line_write_all(owned.get(), bytes); !r) return r;
  return line_sync(owned.get());
}

// The text given to on_line points into a buffer that is reused for the next line, so a callback
// that keeps it must copy it.
Result<void, IoFailure> read_lines(const std::string& path, const std::function<bool(const Line&)>& on_line) {
  int raw;
  do {
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return unexpected(os_failure(errno));
  const core::UniqueFd owned(raw);
  char buffer[kChunk];
  std::string pending;
  while (true) {
    const ssize_t n = ::read(owned.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(os_failure(errno));
    }
    if (n == 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const std::size_t lf = chunk.find('\n');
      if (lf == std::string_view::npos) {
        // A line may span several chunks; its pieces gather here until the line feed arrives.
        pending.append(chunk);
        break;
      }
      pending.append(chunk.substr(0, lf));
      chunk.remove_prefix(lf + 1);
      std::string_view line = pending;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // Lines before the bad one have already been handed over when this fails.
      if (!core::utf8::is_valid(line)) return unexpected(IoFailure{0, std::string(kNotUtf8)});
      // Stopping early counts as success, so the result alone does not tell a caller whether the
      // whole file was read.
      if (!on_line(Line{line, true})) return {};
      pending.clear();
    }
  }
  // A file that ends in a line feed leaves nothing pending, so no empty extra line is reported.
  if (!pending.empty()) {
    std::string_view line = pending;
    if (line.back() == '\r') line.remove_suffix(1);
    (void)on_line(Line{line, false, core::utf8::is_valid(line)});
  }
  return {};
}

}  // namespace verided::zarn::line_file
