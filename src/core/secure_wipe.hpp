// secure_wipe: overwrites memory that held a secret (a password, a key, a connection
// string) with zeros through explicit_bzero, a store the compiler may not drop the way it
// may drop a plain fill of memory about to be freed. Acts only on the caller's memory;
// safe from any thread that owns it.
#pragma once

#include <cstddef>
#include <string>

#include <string.h>

namespace verided::core {

inline void secure_wipe(void* data, std::size_t size) noexcept {
  if (size != 0) explicit_bzero(data, size);
}

// Zeroes a string's whole allocation, spare capacity included (an earlier, longer content
// may still sit there), then empties it.
inline void secure_wipe(std::string& text) noexcept {
  secure_wipe(text.data(), text.capacity());
  text.clear();
}

}  // namespace verided::core
