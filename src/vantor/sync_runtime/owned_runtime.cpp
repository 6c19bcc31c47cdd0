#include "vantor/sync_runtime/owned_runtime.hpp"

#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "vantor/sync_runtime/internal/fatal.hpp"

namespace verided::vantor::sync_runtime {

namespace {

// A runtime released inside another runtime is shut down from a detached thread: the
// releasing thread may be a worker whose join the shutdown would otherwise wait for.
void shut_down_in_background(std::shared_ptr<async::Runtime> runtime) {
  auto* last = new std::shared_ptr<async::Runtime>(std::move(runtime));
  try {
    std::thread([last] { delete last; }).detach();
  } catch (const std::system_error&) {
    delete last;  // no thread to spare: an ordinary shutdown here
  }
}

}  // namespace

Result<std::shared_ptr<OwnedRuntime>, VantorError> OwnedRuntime::create() {
  async::RuntimeOptions options;
  options.flavour = async::RuntimeFlavour::SingleThread;
  options.caller_driven = true;
  auto runtime = async::Runtime::create(std::move(options));
  if (!runtime)
    return unexpected(VantorError::Config{fmt::format("failed to create runtime: {}", runtime.error().message)});
  return std::make_shared<OwnedRuntime>(std::move(*runtime));
}

OwnedRuntime::OwnedRuntime(std::shared_ptr<async::Runtime> runtime) : runtime_(std::move(runtime)) {}

OwnedRuntime::~OwnedRuntime() {
  std::shared_ptr<async::Runtime> runtime = std::move(runtime_);
  if (!runtime) return;
  if (async::Runtime::ambient_flavour())
    shut_down_in_background(std::move(runtime));
  else
    runtime->shutdown();
}

async::Runtime& OwnedRuntime::runtime() const {
  if (!runtime_) internal::fatal("runtime taken only during final Drop");
  return *runtime_;
}

std::shared_ptr<async::Runtime> OwnedRuntime::shared() const {
  if (!runtime_) internal::fatal("runtime taken only during final Drop");
  return runtime_;
}

}  // namespace verided::vantor::sync_runtime
