// The longest wait the NATS sources put on a clock: about thirty years. A longer timeout
// would overflow the deadline it is added to, so it is cut to this.
#pragma once

#include <chrono>

namespace verided::events::nats {

inline constexpr std::chrono::nanoseconds kFarFuture = std::chrono::hours(24 * 365 * 30);

}  // namespace verided::events::nats
