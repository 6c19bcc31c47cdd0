// Fuzzes the readers of RL policy artefacts: the bandit policy file (read_policy_state) and
// the lifecycle's load of a file named by a reference. Any text must be read or refused with
// a reason, never crash or reserve what the file does not describe, and:
//  - a policy that reads writes back to a text that reads as a policy writing the same text
//    (non-finite numbers are written as null, so the first writing may differ from the
//    input, never the second);
//  - loaded through a reference, a policy that reads makes a bandit of its n_arms with each
//    restored arm's count and mean, or is refused with an error that says why; a text that
//    does not read is always refused.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "rl/lifecycle_native.hpp"
#include "rl/policy_artifact.hpp"

using namespace verided;
using namespace verided::rl;

namespace {

// The line of the check that broke is the caller's, named before the abort.
[[noreturn]] void fail(int line = __builtin_LINE()) {
  std::fprintf(stderr, "invariant broken at %s:%d\n", __FILE__, line);
  std::abort();
}

void check_round_trip(const NativeBanditPolicyState& state) {
  const std::string written = policy_state_json(state);
  auto reread = read_policy_state(written);
  if (!reread) {
    // Non-finite values go out as null, which the reader does not take as a number.
    for (const double v : state.values)
      if (!std::isfinite(v)) return;
    if (!std::isfinite(state.epsilon)) return;
    fail();
  }
  if (policy_state_json(*reread) != written || reread->n_arms != state.n_arms || reread->counts != state.counts ||
      reread->seed != state.seed || reread->algorithm != state.algorithm)
    fail();
}

// One file per fuzzing process, rewritten for each input and removed at exit.
struct PolicyFile {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("fuzz_rl_policy." + std::to_string(getpid()) + ".json");
  ~PolicyFile() {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};

const std::filesystem::path& policy_path() {
  static const PolicyFile file;
  return file.path;
}

void check_load(std::string_view text, const Result<NativeBanditPolicyState, core::json::Error>& state) {
  {
    std::ofstream out(policy_path(), std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) return;
  }
  NativeBanditPolicyState described;
  if (state) described = *state;
  const PolicyArtifactRef reference = build_policy_artifact_ref(std::nullopt, policy_path(), described);
  NativeRlLifecycle lifecycle;
  auto loaded = lifecycle.load(reference);
  if (!loaded) {
    if (loaded.error().message.empty()) fail();
    return;
  }
  if (!state || !lifecycle.bandit()) fail();
  const EpsilonGreedyBandit& bandit = *lifecycle.bandit();
  if (bandit.n_arms() != state->n_arms || bandit.epsilon() != state->epsilon) fail();
  const std::size_t n = std::min(state->values.size(), state->counts.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (state->counts[i] == 0) continue;
    if (bandit.counts()[i] != state->counts[i]) fail();
    const double want = state->values[i], got = bandit.values()[i];
    if (!(got == want || (std::isnan(got) && std::isnan(want)))) fail();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto state = read_policy_state(text);
  if (state) check_round_trip(*state);
  else if (state.error().to_string().empty()) fail();
  check_load(text, state);
  return 0;
}
