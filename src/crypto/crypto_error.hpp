// The error of the crypto component's primitives that can fail for a reason other than a
// bad signature: the operating system's random source or a cipher refusing. Its text names
// no key, nonce or plaintext.
#pragma once

#include <string>

namespace verided::crypto {

struct CryptoError {
  enum class Kind { RandomSource, Aead };
  Kind kind;
  std::string message;
};

}  // namespace verided::crypto
