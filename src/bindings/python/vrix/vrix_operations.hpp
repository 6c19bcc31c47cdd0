// `VrixTrustOperations`: the facade over the common trust operations (verify, establish,
// audit, delegate, revoke and the delegation queries), each running the body of the class
// it mirrors on the trust objects passed to it. Its only state is the delegation-depth
// ceiling. Requires the interpreter lock.
#pragma once

#include <cstdint>
#include <optional>

#include "bindings/python/frame/class_builder.hpp"

namespace verided::py::vrix {

struct PyTrustOperations {
  std::optional<std::uint8_t> max_delegation_depth;
};

}  // namespace verided::py::vrix

VERIDED_PY_CLASS(verided::py::vrix::PyTrustOperations);
