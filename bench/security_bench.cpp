// Throughput of the primitives the security nodes run: Ed25519 signing (libsodium, the
// key expanded from the seed on every call as the node does) and our own verification,
// AES-256-GCM sealing, SHA-256 and BLAKE3 over 16 KiB blocks. Prints one line per
// primitive: name, operations per second and bytes per second (0 for signatures), each
// the best of three runs of about `seconds` / 3.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <array>

#include "core/digest.hpp"
#include "core/blake3.hpp"
#include "crypto/aead.hpp"
#include "crypto/ed25519.hpp"

namespace {

namespace crypto = verided::crypto;
using Clock = std::chrono::steady_clock;

volatile unsigned char g_sink;

template <class F>
double best_rate(double seconds, F&& op) {
  double best = 0;
  for (int run = 0; run < 3; ++run) {
    long count = 0;
    const auto start = Clock::now();
    const auto stop = start + std::chrono::duration<double>(seconds / 3);
    auto now = start;
    while (now < stop) {
      for (int i = 0; i < 16; ++i) op();
      count += 16;
      now = Clock::now();
    }
    const double rate = count / std::chrono::duration<double>(now - start).count();
    if (rate > best) best = rate;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  const std::size_t block = 16384;
  const std::string data(block, '\x5a');
  const std::string message(64, 'm');
  // RFC 8032 test 1: a seed and its public key, checked once before timing.
  const auto from_hex = [](const char* hex) {
    std::array<std::uint8_t, 32> out{};
    for (int i = 0; i < 32; ++i) out[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
    return out;
  };
  const auto seed = from_hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  const auto public_key = from_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const auto signature = crypto::ed25519_sign(seed, message);
  if (crypto::ed25519_verify(public_key, signature, message) != crypto::Ed25519Check::Valid) {
    std::fprintf(stderr, "verification self-check failed\n");
    return 1;
  }

  const double sign = best_rate(seconds, [&] { g_sink = crypto::ed25519_sign(seed, message)[0]; });
  const double verify = best_rate(seconds, [&] {
    g_sink = static_cast<unsigned char>(crypto::ed25519_verify(public_key, signature, message));
  });
  const std::string key(32, 'k');
  const std::string nonce(12, 'n');
  const double gcm = best_rate(seconds, [&] { g_sink = (*crypto::aes256gcm_seal(key, nonce, "", data))[0]; });
  const double sha = best_rate(seconds, [&] { g_sink = verided::core::sha256(data)[0]; });
  const double b3 = best_rate(seconds, [&] { g_sink = verided::core::blake3(std::string_view(data))[0]; });
  std::printf("ed25519_sign %.1f 0\n", sign);
  std::printf("ed25519_verify %.1f 0\n", verify);
  std::printf("aes256gcm %.1f %.1f\n", gcm, gcm * block);
  std::printf("sha256 %.1f %.1f\n", sha, sha * block);
  std::printf("blake3 %.1f %.1f\n", b3, b3 * block);
  return 0;
}
