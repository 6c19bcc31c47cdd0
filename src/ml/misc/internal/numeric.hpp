// Constants shared by the density computations of the misc estimators.
#pragma once

#include <limits>

namespace verided::ml::misc::internal {

inline constexpr double kLn2Pi = 1.8378770664093453;  // ln(2π)
inline constexpr double kMinusInf = -std::numeric_limits<double>::infinity();

}  // namespace verided::ml::misc::internal
