/*
 * Exposes audit sessions to Python: start scans a directory into a snapshot, compute_diff reports
 * what has changed since, and end closes the session. Each function that works on an existing
 * session takes the mutex of its shared SessionCell first. Native results that can fail pass
 * through raised(), which turns a failure into the Python error. Changes come back as separate
 * PyFileChange values, whose getters need no lock.
 */
#include "bindings/python/frame/path_arg.hpp"
#include "bindings/python/dravel/audit_session.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/dravel/binding_support.hpp"
#include "bindings/python/frame/gil.hpp"
#include "core/utf8.hpp"
#include "dravel/record_json.hpp"

namespace verided::py::dravel {

namespace audit_session_ops {

namespace native = ::verided::dravel;

// The scan runs without the interpreter lock, so other Python threads can continue during a long
// walk. No session lock is needed, since the cell does not exist yet. The release ends with the
// lambda, so the error conversion and the wrapping below run with the interpreter lock held again.
std::expected<PyAuditSession, ErrorValue> start(PathArg scan_root) {
  native::DravelResult<native::AuditSession> started = [&] {
    GilRelease unlocked;
    return native::AuditSession::start(scan_root);
  }();
  auto session = raised(std::move(started));
  if (!session) return std::unexpected(std::move(session.error()));
  // SessionCell contains a mutex and so can be neither copied nor moved; it is created in place
  // and the session is moved into it. The shared_ptr lets the PyAuditSession handle itself be
  // moved.
  auto cell = std::make_shared<SessionCell>();
  cell->session = std::move(*session);
  return PyAuditSession{std::move(cell)};
}

// Paths as the walk under the scan root produces them: the root joined with the components.
std::vector<PyFileChange> rooted(const std::filesystem::path& root, std::vector<native::FileChange> changes) {
  std::vector<PyFileChange> out;
  out.reserve(changes.size());
  for (auto& change : changes) {
    // With root /work and change path src/a.txt this gives /work/src/a.txt. operator/ would drop
    // the root if the change path were absolute, so the join relies on relative paths.
    change.path = root / change.path;
    out.push_back(PyFileChange{std::move(change)});
  }
  return out;
}

std::expected<std::vector<PyFileChange>, ErrorValue> compute_diff(const PyAuditSession& self) {
  std::filesystem::path root;
  native::DravelResult<std::vector<native::FileChange>> diff = [&] {
    GilRelease unlocked;
    // The order of these two locals matters: the guard is destroyed before GilRelease, so the
    // session lock is free before this thread waits for the interpreter lock. Swapped, each lock
    // could end up held by a thread waiting for the other.
    std::lock_guard<std::mutex> guard(self.cell->lock);
    // Copied under the lock because rooted() uses it after the guard is gone.
    root = self.cell->session.scan_root;
    return self.cell->session.compute_diff();
  }();
  auto changes = raised(std::move(diff));
  if (!changes) return std::unexpected(std::move(changes.error()));
  return rooted(root, std::move(*changes));
}

// Waits for a running compute_diff on the same session, because both take the cell's mutex. The
// wait happens with the interpreter lock held, which works because compute_diff frees the mutex
// without needing that lock.
std::expected<void, ErrorValue> end(const PyAuditSession& self) {
  std::lock_guard<std::mutex> guard(self.cell->lock);
  return raised(self.cell->session.end());
}

std::string session_id(const PyAuditSession& self) {
  std::lock_guard<std::mutex> guard(self.cell->lock);
  return self.cell->session.id;
}
std::optional<std::string> git_head(const PyAuditSession& self) {
  std::lock_guard<std::mutex> guard(self.cell->lock);
  return self.cell->session.git_head;
}
std::string start_time(const PyAuditSession& self) {
  std::lock_guard<std::mutex> guard(self.cell->lock);
  return utc_text(self.cell->session.started_at);
}
std::optional<std::string> end_time(const PyAuditSession& self) {
  std::lock_guard<std::mutex> guard(self.cell->lock);
  // Picks the optional overload of utc_text, so a session without an end time gives None.
  return utc_text(self.cell->session.ended_at);
}
std::uint64_t file_count(const PyAuditSession& self) {
  std::lock_guard<std::mutex> guard(self.cell->lock);
  return self.cell->session.file_count();
}
std::string session_repr(const PyAuditSession& self) {
  std::lock_guard<std::mutex> guard(self.cell->lock);
  // Reads the session directly: calling session_id() or file_count() here would lock the same
  // non-recursive mutex a second time on this thread.
  const native::AuditSession& session = self.cell->session;
  return fmt::format("AuditSession(id='{}', files={}, ended={})", session.id, session.file_count(),
                     session.ended_at ? "true" : "false");
}

std::string change_type(const PyFileChange& self) {
  switch (self.change.kind) {
    case native::FileChange::Kind::Added:
      return "added";
    case native::FileChange::Kind::Modified:
      return "modified";
    case native::FileChange::Kind::Deleted:
      return "deleted";
  }
  // Reached only when kind holds none of the three values above, which the language allows for an
  // enum.
  return "modified";
}
// A file name need not be UTF-8; Python gets its display text.
std::string change_path(const PyFileChange& self) { return core::utf8::replace_invalid(self.change.path.string()); }
// Added and deleted files give None whatever the native change carries; the new hash follows the
// same rule.
std::optional<std::string> change_old_hash(const PyFileChange& self) {
  if (self.change.kind != native::FileChange::Kind::Modified) return std::nullopt;
  return self.change.old_hash;
}
std::optional<std::string> change_new_hash(const PyFileChange& self) {
  if (self.change.kind != native::FileChange::Kind::Modified) return std::nullopt;
  return self.change.new_hash;
}
std::string change_repr(const PyFileChange& self) {
  return fmt::format("FileChange(type='{}', path='{}')", change_type(self), change_path(self));
}

constexpr const char* kClassDoc =
    "An audit session that captures a filesystem snapshot for diff detection.\n\n"
    "Example:\n"
    "    >>> session = AuditSession.start(\"/path/to/project\")\n"
    "    >>> # ... make changes ...\n"
    "    >>> changes = session.compute_diff()\n"
    "    >>> session.end()\n";

}  // namespace audit_session_ops

}  // namespace verided::py::dravel

namespace verided::py {

ClassDef<dravel::PyAuditSession> PyClass<dravel::PyAuditSession>::define() {
  using namespace dravel::audit_session_ops;
  return ClassDef<dravel::PyAuditSession>("AuditSession", kClassDoc)
      .not_instantiable()
      .static_method<&start>("start",
                             "Start a new audit session by scanning a directory.\n\n"
                             "Args:\n    scan_root: Path to the directory to scan.\n\n"
                             "Returns:\n    An AuditSession with a captured snapshot.",
                             {"scan_root"})
      .method<&end>("end", "End the session by recording the end time.")
      .method<&compute_diff>("compute_diff",
                             "Compute the diff between the snapshot and current filesystem state.\n\n"
                             "Returns:\n    A list of FileChange objects.")
      .getter<&session_id>("session_id", "The unique session identifier.")
      .getter<&start_time>("start_time", "When the session was started (ISO 8601).")
      .getter<&end_time>("end_time", "When the session was ended (ISO 8601), or None.")
      .getter<&git_head>("git_head", "Git HEAD commit hash at session start, if available.")
      .getter<&file_count>("file_count", "Number of files in the snapshot.")
      .repr<&session_repr>();
}

ClassDef<dravel::PyFileChange> PyClass<dravel::PyFileChange>::define() {
  using namespace dravel::audit_session_ops;
  return ClassDef<dravel::PyFileChange>("FileChange", "A filesystem change detected between snapshot and current state.")
      .not_instantiable()
      .getter<&change_type>("change_type", "Type of change: \"added\", \"modified\", or \"deleted\".")
      .getter<&change_path>("path", "The file path that changed.")
      .getter<&change_old_hash>("old_hash", "Old hash (for modified files only).")
      .getter<&change_new_hash>("new_hash", "New hash (for modified files only).")
      .repr<&change_repr>();
}

}  // namespace verided::py
