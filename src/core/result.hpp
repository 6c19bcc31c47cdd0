// Result<T, E>: the return type of every fallible operation (std::expected).
#pragma once

#include <expected>

namespace verided {

template <class T, class E>
using Result = std::expected<T, E>;

using std::unexpected;

}  // namespace verided
