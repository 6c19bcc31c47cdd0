/*
 * Rethrowing makes the stored exception the current one, which the handler called in the catch
 * needs.
 */
#include "bindings/python/frame/native_exception.hpp"

#include "bindings/python/frame/errors.hpp"

namespace verided::py {

void raise_native_exception(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (...) {
    raise_current_cpp_exception();
  }
}

}  // namespace verided::py
