// The timestamps the engine writes into its records: UTC wall-clock time as RFC 3339 text
// with whole seconds and the suffix Z ("2024-05-01T12:00:00Z"). Pure functions; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace verided::core {

// The current time; a clock before 1970 renders as the epoch.
std::string utc_now_rfc3339();
// The given time point; a time before 1970 renders as the epoch.
std::string utc_rfc3339(std::chrono::system_clock::time_point at);
// Whole seconds since the epoch, beyond the clock's nanosecond range (a negative count
// renders as the epoch).
std::string utc_rfc3339_seconds(std::int64_t unix_seconds);

}  // namespace verided::core
