// When a PostgreSQL connection waits on the calling thread for the next part of an answer,
// and how long it watches for a part of one under way (the first part is waited for by a
// sleep in the kernel, which reaches further). Internal to the driver layer.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace verided::sql::detail {

// How long the parts of answers (a statement's first parts, or the later parts of any answer
// on a connection) lately took to come, and from that how long the calling thread watches
// the socket for the next one before handing the wait to the reactor. The thread watches
// about twice as long as such parts lately took, at least kMinWatch; parts that lately
// took longer than its reach (a long query; for a spinning watch, kMaxWatch, also a commit
// waiting for the disk) are left to the reactor at once.
//
// Only a part the watch saw tells how long the server took: one that came through the
// reactor took that long plus the hand-off between threads, which on a busy machine is
// often longer than the answer itself. So one slow part raises the estimate by a bounded
// step, and while the estimate is past the reach every so many waits are watched anyway,
// the spacing growing while they miss: a part that such a probe sees resets the estimate,
// which else could stay out of reach, fed by nothing but reactor hand-offs.
class AnswerWatch {
 public:
  using Duration = std::chrono::steady_clock::duration;

#if defined(__SANITIZE_THREAD__)
  // Under ThreadSanitizer watching only slows the run down.
  static constexpr Duration kMaxWatch = std::chrono::microseconds(0);
#else
  static constexpr Duration kMaxWatch = std::chrono::microseconds(250);
#endif
  static constexpr Duration kMinWatch = std::chrono::microseconds(30);

  // `reach`: parts that lately took longer are left to the reactor (kMaxWatch for parts
  // watched by spinning; a wait that sleeps in the kernel may reach further).
  explicit AnswerWatch(Duration reach = kMaxWatch) : reach_(kMaxWatch == Duration::zero() ? kMaxWatch : reach) {}

  // How long to watch for the next part; zero: wait through the reactor at once.
  Duration window() {
    probing_ = false;
    if (reach_ == Duration::zero()) return Duration::zero();
    if (lately_ <= reach_) return std::max(2 * lately_, kMinWatch);
    if (++skipped_ < probe_every_) return Duration::zero();
    skipped_ = 0;
    probing_ = true;
    return 2 * reach_;
  }

  // A part came `took` after its wait began; `seen` when the watch saw it come.
  void observe(Duration took, bool seen) {
    if (probing_) {
      probing_ = false;
      const bool back_in_reach = seen && took <= reach_;
      probe_every_ = back_in_reach ? kFirstProbe : std::min(2 * probe_every_, kLastProbe);
      if (seen) {
        lately_ = took;
        return;
      }
    }
    // A moving average over the last few, so one slow part does not end watching.
    const Duration step = std::min(took, kMaxRise * lately_ + kMinWatch);
    lately_ = (lately_ * 7 + step) / 8;
  }

 private:
  static constexpr std::uint32_t kFirstProbe = 4;
  static constexpr std::uint32_t kLastProbe = 64;
  // A part counts for at most this many times the estimate (plus kMinWatch): a steady
  // change still takes the estimate past the reach within a few statements.
  static constexpr int kMaxRise = 4;

  Duration reach_;
  Duration lately_{};
  std::uint32_t skipped_ = 0;
  std::uint32_t probe_every_ = kFirstProbe;
  bool probing_ = false;  // the current window is a probe
};

}  // namespace verided::sql::detail
