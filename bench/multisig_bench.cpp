// MultiSigPolicy::validate over a bundle of 32 signatures beside a bare libsodium verify loop
// over the same 32 tagged messages, best of several rounds of many validations each.
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vrix/multisig.hpp"

namespace v = verided::vrix;

namespace {

// Sets the number of keys, the first argument of the policy and the count each validation must
// report, so one missing or bad signature ends the run.
constexpr int kSigners = 32;
constexpr int kRounds = 5;
constexpr int kValidations = 200;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  if (sodium_init() < 0) return 1;
  const std::string payload = "release funds: invoice 2026-12-28 #4711, 12,500.00 EUR";
  std::vector<v::KeyPair> keys;
  std::vector<v::PublicKey> signers;
  auto bundle = v::MultiSigBundle::for_payload(payload);
  for (int i = 0; i < kSigners; ++i) {
    keys.push_back(v::KeyPair::generate());
    signers.push_back(keys.back().public_key());
    if (!bundle.add_signature(keys.back(), payload)) return 1;
  }
  auto policy = v::MultiSigPolicy::create(kSigners, signers);
  if (!policy) return 1;
  // Built once before the clocks start, so the raw loop pays for verification alone, while
  // validate is handed the plain payload on each call.
  const std::string message = v::multisig_message(payload);

  // Larger than any real round in seconds, so the first round always replaces it.
  double best_policy = 1e9;
  double best_raw = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    auto t0 = std::chrono::steady_clock::now();
    for (int n = 0; n < kValidations; ++n) {
      auto result = policy->validate(bundle, payload);
      if (!result || result->valid_signatures != kSigners) return 1;
    }
    best_policy = std::min(best_policy, seconds_since(t0));
    // Restarts the clock so the raw pass excludes the policy pass just timed.
    t0 = std::chrono::steady_clock::now();
    for (int n = 0; n < kValidations; ++n) {
      // Walks the bundle's own entries, so both passes check the same signatures and keys.
      for (const auto& entry : bundle.signatures) {
        if (crypto_sign_verify_detached(entry.signature.bytes().data(),
                                        reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                        entry.signer_public_key.data()) != 0) {
          return 1;
        }
      }
    }
    best_raw = std::min(best_raw, seconds_since(t0));
  }
  // Seconds per round become microseconds per bundle: 0.4 s over 200 validations is 2000 us.
  const double per_policy = best_policy / kValidations * 1e6;
  const double per_raw = best_raw / kValidations * 1e6;
  fmt::print("MultiSigPolicy::validate, {} signatures: {:.1f} us per bundle\n", kSigners, per_policy);
  fmt::print("raw libsodium verify of the same {} messages: {:.1f} us\n", kSigners, per_raw);
  // Throughput is the inverse of time, so the raw time goes on top: 1800 us raw against 2000 us
  // for validate prints 0.90.
  fmt::print("validate / raw throughput: {:.2f} (goal >= 0.9)\n", per_raw / per_policy);
  return 0;
}
