// The alignment-serving figures bench_rl_align.py asks of native code:
//
//   bench_align_serving fingerprint PATH ROUNDS
//       the adapter fingerprint (streamed SHA-256) of the file; prints {"seconds": best,
//       "sha256": hex}.
//   bench_align_serving batch REQUESTS ROUNDS
//       REQUESTS prompts through the engine's batch path against a backend that answers at
//       once, beside awaiting that backend's generate directly for each prompt; prints
//       {"engine": s, "direct": s, "requests": n}.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "align_serving/adapter_checksum.hpp"
#include "align_serving/inference_engine.hpp"
#include "async/runtime.hpp"

namespace {

namespace as = verided::align_serving;
namespace async = verided::async;
using Clock = std::chrono::steady_clock;

// Ends the process with status 1 after writing to stderr. Since it never returns, callers can read
// a result's value straight after the check that calls it.
[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "bench_align_serving: %s\n", message.c_str());
  std::exit(1);
}

// Calls f once per round and keeps the shortest wall time, so a round slowed by other work on the
// machine does not count. With zero or negative rounds f never runs and 1e300 comes back.
template <class F>
double best_seconds(int rounds, F&& f) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

// None of its coroutines waits on anything, so the batch figure holds the engine's own cost and no
// inference time.
class InstantBackend final : public as::InferenceBackend {
 public:
  async::Task<verided::Result<void, as::EngineError>> load_model(std::filesystem::path, as::ModelParams) override {
    co_return verided::Result<void, as::EngineError>{};
  }
  async::Task<verided::Result<as::AdapterId, as::EngineError>> load_adapter(std::filesystem::path, float) override {
    co_return as::AdapterId::new_random();
  }
  async::Task<verided::Result<void, as::EngineError>> unload_adapter(as::AdapterId) override {
    co_return verided::Result<void, as::EngineError>{};
  }
  async::Task<verided::Result<as::InferenceResponse, as::EngineError>> generate(as::InferenceRequest request) override {
    as::InferenceResponse r;
    // The prompt comes back as the text and its byte length stands in for the token count: "prompt
    // 7" gives 8.
    r.text = request.prompt;
    r.completion_tokens = static_cast<std::uint32_t>(request.prompt.size());
    co_return r;
  }
  async::Task<verided::Result<as::TokenStreamPtr, as::EngineError>> generate_stream(as::InferenceRequest) override {
    co_return verided::unexpected(as::EngineError::backend_not_ready());
  }
  std::optional<as::ModelInfo> model_info() const override { return std::nullopt; }
  // True from the start, because run_batch hands the backend over without calling load_model.
  bool is_ready() const override { return true; }
};

std::vector<as::InferenceRequest> make_requests(std::size_t n) {
  std::vector<as::InferenceRequest> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(as::InferenceRequest::make(fmt::format("prompt {}", i)));
  return out;
}

// Awaits one request at a time, in order, on one coroutine. The backend is held by reference and
// must outlive the task; the requests are owned by the coroutine frame.
async::Task<std::size_t> direct_calls(as::InferenceBackend& backend, std::vector<as::InferenceRequest> requests) {
  std::size_t ok = 0;
  for (auto& r : requests) {
    // Each request is moved out, which is fine because the vector is not read again.
    auto generating = backend.generate(std::move(r));
    auto done = co_await std::move(generating);
    ok += done.has_value();
  }
  co_return ok;
}

// The shared pointer is taken by value so that the engine stays alive while the coroutine is
// suspended.
async::Task<std::size_t> engine_batch(std::shared_ptr<as::InferenceEngineCore> engine,
                                      std::vector<as::InferenceRequest> requests) {
  auto batching = engine->batch_generate(std::move(requests));
  auto results = co_await std::move(batching);
  std::size_t ok = 0;
  for (const auto& r : results) ok += r.has_value();
  co_return ok;
}

int run_fingerprint(const std::string& path, int rounds) {
  std::string hex;
  // Every round hashes the whole file again. The digest is kept outside the lambda so that the
  // last round's value can be printed, and a read failure ends the run instead of timing an error
  // path.
  const double seconds = best_seconds(rounds, [&] {
    auto digest = as::file_sha256_hex(path);
    if (!digest) fail(digest.error().to_string());
    hex = *digest;
  });
  std::printf("{\"seconds\": %.6f, \"sha256\": \"%s\"}\n", seconds, hex.c_str());
  return 0;
}

int run_batch(std::size_t requests, int rounds) {
  auto runtime = async::Runtime::create({async::RuntimeFlavour::MultiThread, 4, "bench-align"});
  if (!runtime) fail("runtime did not start");
  // The engine owns this backend, so the direct side below needs an instance of its own.
  auto engine = as::InferenceEngineCore::create({}, std::make_unique<InstantBackend>());
  if (!engine) fail(engine.error().to_string());
  InstantBackend direct;
  std::size_t ok_engine = 0, ok_direct = 0;
  // A round consumes its requests, so new ones are built inside the timed call. The direct side
  // does the same, which puts that cost in both figures equally.
  const double t_engine = best_seconds(rounds, [&] {
    ok_engine = (*runtime)->block_on(engine_batch(*engine, make_requests(requests)));
  });
  const double t_direct = best_seconds(rounds, [&] {
    ok_direct = (*runtime)->block_on(direct_calls(direct, make_requests(requests)));
  });
  // The counts come from the last round of each side. Any shortfall stops the run before printing,
  // since a refused request would make that side look faster.
  if (ok_engine != requests || ok_direct != requests) fail("a request failed");
  std::printf("{\"engine\": %.6f, \"direct\": %.6f, \"requests\": %zu}\n", t_engine, t_direct, requests);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) fail("usage: bench_align_serving fingerprint PATH ROUNDS | batch REQUESTS ROUNDS");
  const std::string mode = argv[1];
  const int rounds = std::atoi(argv[3]);
  if (mode == "fingerprint") return run_fingerprint(argv[2], rounds);
  if (mode == "batch") return run_batch(static_cast<std::size_t>(std::strtoull(argv[2], nullptr, 10)), rounds);
  // No return is needed after this call, as fail does not come back.
  fail("unknown mode " + mode);
}
