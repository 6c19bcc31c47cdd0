// Canonicalising and hashing a 1 MB trust document, and strict signature verification
// beside a bare libsodium loop. Writes the document to argv[1] (when given) so that
// bench_vrix_canonical.py can time Python's sorted, ASCII-only dumps plus SHA-256 on it.
#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/json/writer.hpp"
#include "vrix/canonical.hpp"
#include "vrix/keys.hpp"

namespace json = verided::core::json;
namespace vrix = verided::vrix;

namespace {

// Blocks of a trust chain: nested objects with strings (some non-ASCII), integers, floats.
json::Json trust_document() {
  json::Json::Array blocks;
  // The array's size ends the loop, and each pass pushes one block, so i runs from 0 to 2599.
  // Every field derives from i alone, which makes the document, and so its digest, the same on
  // each run.
  for (int i = 0; blocks.size() < 2600; ++i) {
    json::Json::Object block;
    block.insert("block_id", fmt::format("6f9619ff-8b86-d011-b42d-{:012x}", i));
    block.insert("agent_id", fmt::format("agent-{}-\u00e9quipe", i % 97));
    // The fill character stays within a to f, so the value looks like a 64-digit hex hash; i = 7
    // gives 64 times "b".
    block.insert("payload_hash", std::string(64, 'a' + i % 6));
    block.insert("sequence", i);
    block.insert("confidence", 0.25 + i * 1e-3);
    block.insert("capabilities", json::Json::Array{"LlmCall", "ToolCall", "DatabaseRead"});
    block.insert("constraints", json::Json::Object{{"allow_network", i % 2 == 0}, {"max_context_tokens", 4096 + i}});
    // The quotes and the newline have to be escaped in JSON, so every block exercises the writer's
    // escaping path as well as plain copying.
    block.insert("rationale", fmt::format("decision {} taken after reviewing the \"evidence\"\n", i));
    blocks.push_back(json::Json(std::move(block)));
  }
  return json::Json(json::Json::Object{{"chain", json::Json(std::move(blocks))}, {"owner", "org-1"}});
}

// Calls f exactly `runs` times and keeps the shortest time in milliseconds. Side effects of f add
// up over the runs, and with runs at 0 the result stays 1e300.
template <class F>
double best_ms(int runs, F&& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure.
  if (sodium_init() < 0) return 1;
  const json::Json doc = trust_document();
  std::string digest;
  const double canon_ms = best_ms(20, [&] {
    auto bytes = vrix::canonical::canonicalize(doc);
    digest = verided::core::sha256_hex(*bytes);
  });
  // Canonicalised once more outside the clock, since the timed lambda keeps only the digest.
  const auto size = vrix::canonical::canonicalize(doc)->size();
  fmt::print("canonicalize+sha256: {:.3f} ms for {} bytes (digest {}...)\n", canon_ms, size, digest.substr(0, 12));
  // This writes the ordinary JSON text, not the canonical bytes, so a reader has to parse and sort
  // it for itself.
  if (argc > 1) std::ofstream(argv[1]) << json::to_text(doc);

  std::array<std::uint8_t, 32> seed{};
  seed.fill(9);
  const auto key = vrix::KeyPair::from_seed(seed);
  const std::string message(200, 'm');
  const auto signature = vrix::keys::sign_message(key, message);
  constexpr int kVerifies = 20000;
  // Both verification loops add to this one counter. If every check succeeds it ends at 2 * 3 *
  // 20000 = 120000, and printing it keeps the results in use.
  int ok = 0;
  const double ours_ms = best_ms(3, [&] {
    for (int i = 0; i < kVerifies; ++i) ok += vrix::keys::verify_signature(signature, key.public_key(), message) ? 1 : 0;
  });
  const double sodium_ms = best_ms(3, [&] {
    for (int i = 0; i < kVerifies; ++i) {
      ok += crypto_sign_verify_detached(signature.bytes().data(), reinterpret_cast<const unsigned char*>(message.data()),
                                        message.size(), key.public_key().data()) == 0;
    }
  });
  // Total milliseconds become microseconds per call: 1000 ms over 20000 calls is 50 us. A ratio
  // below 1 means the wrapper is slower than bare libsodium.
  fmt::print("verify_signature: {:.2f} us/op; libsodium verify: {:.2f} us/op; ratio (sodium/ours) {:.2f}x [{}]\n",
             ours_ms * 1000 / kVerifies, sodium_ms * 1000 / kVerifies, sodium_ms / ours_ms, ok);
  return 0;
}
