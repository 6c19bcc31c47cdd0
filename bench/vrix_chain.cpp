// Verification of a 10,000-block trust chain beside a bare libsodium verify loop over the
// same 10,000 signing messages, and ledger appends from 8 threads with a walk at the end.
#include <sodium.h>

#include <chrono>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "vrix/chain.hpp"
#include "vrix/ledger.hpp"

namespace v = verided::vrix;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  if (sodium_init() < 0) return 1;
  constexpr int kBlocks = 10000;
  // The chain shares this key, and the raw loop below verifies with its public half, so both sides
  // check the same signatures.
  auto key = std::make_shared<const v::KeyPair>(v::KeyPair::generate());
  v::VessChain chain(key);
  v::chain::GenesisBlock genesis;
  genesis.org_id = "org-bench";
  genesis.public_key_hex = v::keys::to_hex(key->public_key());
  chain.set_genesis(genesis);
  if (!chain.sign_head_commitment()) return 1;
  const v::TrustPosture posture = v::TrustPosture::for_level(v::TrustLevel::Supervised);
  for (int i = 0; i < kBlocks; ++i) {
    // The modulus spreads the blocks over 100 agent names, 100 blocks each. Issuing happens before
    // the clock starts, so signing is not part of the measured time.
    if (!chain.issue_trust("agent-" + std::to_string(i % 100), posture, posture.constraints, std::nullopt, std::nullopt)) {
      return 1;
    }
  }

  auto t0 = std::chrono::steady_clock::now();
  if (!chain.verify_chain()) return 1;
  const double chain_secs = seconds_since(t0);

  // The messages are built before the clock restarts, leaving only signature checks in the raw
  // loop. They keep block order, because messages[i] is checked against the signature of
  // blocks()[i].
  std::vector<std::string> messages;
  messages.reserve(kBlocks);
  for (const auto& b : chain.blocks()) messages.push_back(v::block::signing_message(b.payload_hash));
  t0 = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& m = messages[i];
    // libsodium returns 0 for a valid signature, so any other value ends the run.
    if (crypto_sign_verify_detached(chain.blocks()[i].signature.bytes().data(),
                                    reinterpret_cast<const unsigned char*>(m.data()), m.size(),
                                    key->public_key().data()) != 0) {
      return 1;
    }
  }
  const double raw_secs = seconds_since(t0);
  fmt::print("chain verify, {} blocks: {:.1f} ms ({:.0f} blocks/s)\n", kBlocks, chain_secs * 1e3, kBlocks / chain_secs);
  fmt::print("raw libsodium verify, {} messages: {:.1f} ms\n", kBlocks, raw_secs * 1e3);
  // Both sides cover the same number of blocks, so the inverse ratio of times is the ratio of
  // throughputs: 1.0 s for the chain against 0.5 s raw prints 0.50x.
  fmt::print("chain / raw throughput: {:.2f}x\n", raw_secs / chain_secs);

  constexpr int kThreads = 8;
  constexpr int kPerThread = 1250;
  v::InMemoryLedger ledger;
  t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while threads run. The ledger is shared
    // by reference with no lock here, so append itself must cope with concurrent callers.
    threads.emplace_back([&ledger, t] {
      for (int i = 0; i < kPerThread; ++i) {
        (void)ledger.append(v::LedgerEvidence{verided::core::json::Json(verided::core::json::JsonObject{
            {"agent_id", "agent-" + std::to_string(t)}, {"n", static_cast<std::uint64_t>(i)}})});
      }
    });
  }
  // All threads must finish before the clock is read and the ledger walked. The append time
  // therefore includes starting and joining the threads.
  for (auto& th : threads) th.join();
  const double append_secs = seconds_since(t0);
  t0 = std::chrono::steady_clock::now();
  auto walked = ledger.verify_integrity();
  const double walk_secs = seconds_since(t0);
  // The threads discard what append returns, so a lost entry shows up here: the walk must count 8
  // * 1250 = 10000.
  if (!walked || walked->entries_checked != kThreads * kPerThread) return 1;
  fmt::print("ledger appends, {} threads: {:.0f} entries/s; walk of {} entries: {:.1f} ms\n", kThreads,
             kThreads * kPerThread / append_secs, walked->entries_checked, walk_secs * 1e3);
  return 0;
}
