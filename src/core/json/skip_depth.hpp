// SkipAnyDepth: while one lives on a thread, the record reader passes over unknown record
// members at any depth, in a loop rather than by recursion (a skipped value is never built,
// so only values that are read count toward the depth limit). Readers whose record rules
// say unknown members are skipped whatever they hold open one around the read; every other
// reader keeps the limit for skipped values too.
//
// Thread safety: the scope is per thread; scopes nest.
#pragma once

namespace verided::core::json {

class SkipAnyDepth {
 public:
  SkipAnyDepth();
  ~SkipAnyDepth();
  SkipAnyDepth(const SkipAnyDepth&) = delete;
  SkipAnyDepth& operator=(const SkipAnyDepth&) = delete;

  // Whether a scope is open on this thread.
  static bool active();

 private:
  bool outer_;
};

}  // namespace verided::core::json
