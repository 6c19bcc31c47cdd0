// The keep-alive interval of the server-sent event streams: 15 seconds, with no public
// setting. Tests shorten it here so that a keep-alive frame arrives quickly; streams read
// it when they start. Safe from any thread.
#pragma once

#include <chrono>

namespace verided::velder::internal {

std::chrono::milliseconds sse_keep_alive_interval();
// For tests only: the interval of streams started from now on.
void set_sse_keep_alive_interval_for_tests(std::chrono::milliseconds interval);

}  // namespace verided::velder::internal
