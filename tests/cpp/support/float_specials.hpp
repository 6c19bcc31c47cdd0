// The IEEE special values that tests feed to code which must refuse, saturate or print them.
#pragma once

#include <limits>

namespace verided::testing {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace verided::testing
