// The release of a runtime that a Python object or an area no longer needs. Shutting a
// runtime down waits for its workers, which must never happen inside asynchronous
// context: there the runtime goes to a release thread of its own. Elsewhere it is shut
// down on the calling thread with the interpreter lock released, so workers waiting for
// the lock (Python callbacks) can finish.
//
// Thread safety: callable from any thread, with or without the interpreter lock.
#pragma once

#include <memory>

#include "async/runtime.hpp"

namespace verided::py {

// The release thread's name. Linux keeps 15 bytes of a thread name, so the longer
// "verided-velder-runtime-drop" would be cut; this is its 15-byte form.
inline constexpr const char kRuntimeDropThreadName[] = "verided-rt-drop";

// Takes the caller's reference, normally the last one, and shuts the runtime down as
// described above. Reports nothing: when the release thread cannot be started the runtime
// is leaked with an error-level diagnostic (target `verided_python::runtime_drop`).
void drop_runtime_deferred(std::shared_ptr<async::Runtime> runtime);

}  // namespace verided::py
