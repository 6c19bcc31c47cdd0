// `AuditSession` and `FileChange`: a snapshot of every regular file under a scan root and
// the changes found since. The object owns its session record behind a session lock; the
// file work of `start` and `compute_diff` runs with the interpreter lock released, and
// `compute_diff` takes the session lock only while it is released, so a thread holding the
// interpreter lock while it waits for the session lock can never block it for good.
//
// Thread safety: requires the interpreter lock on entry.
#pragma once

#include <memory>
#include <mutex>

#include "bindings/python/frame/class_builder.hpp"
#include "dravel/audit_session.hpp"

namespace verided::py::dravel {

struct SessionCell {
  std::mutex lock;
  ::verided::dravel::AuditSession session;
};

struct PyAuditSession {
  std::shared_ptr<SessionCell> cell;
};

struct PyFileChange {
  ::verided::dravel::FileChange change;
};

}  // namespace verided::py::dravel

VERIDED_PY_CLASS(verided::py::dravel::PyAuditSession);
VERIDED_PY_CLASS(verided::py::dravel::PyFileChange);
