// Values printed in their debug form when an expectation fails.
#pragma once

#include <ostream>

#include "core/value.hpp"

namespace verided::core {
inline void PrintTo(const Value& v, std::ostream* os) { *os << v.debug(); }
}  // namespace verided::core
