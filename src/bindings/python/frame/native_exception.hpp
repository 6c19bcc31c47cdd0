// A native exception caught where the interpreter lock is not held (inside a task on a
// runtime worker, say) is kept as it is and raised later, under the lock, by the one
// boundary handler (raise_current_cpp_exception), so that it becomes the same Python
// exception it would have become at a binding call: an operational failure its own type,
// only a broken invariant a PanicException.
#pragma once

#include <exception>

namespace verided::py {

// Sets the Python error for `thrown` as raise_current_cpp_exception does for the
// exception it is called in. REQUIRES: the lock; `thrown` not null.
void raise_native_exception(const std::exception_ptr& thrown);

}  // namespace verided::py
