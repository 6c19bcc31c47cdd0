// Stream output of the wide instant count (core/time.hpp), for diagnostics and test
// messages: the decimal count, so that a span between two UtcNanos prints as std::chrono
// prints any duration ("250ns"). Kept apart from time.hpp so that <ostream> is included only
// where something is streamed.
//
// Pure; any thread.
#pragma once

#include <ostream>

#include "core/time.hpp"

namespace verided::core {

inline std::ostream& operator<<(std::ostream& out, WideCount count) {
  const __int128 v = count.wide();
  unsigned __int128 magnitude = v < 0 ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  char digits[40];
  char* p = digits + sizeof digits;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  if (v < 0) *--p = '-';
  return out.write(p, digits + sizeof digits - p);
}

}  // namespace verided::core
