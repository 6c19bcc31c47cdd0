#include "bindings/python/vantor/engine_call.hpp"

#include <memory>
#include <string>
#include <utility>

#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/value_convert.hpp"

namespace verided::py::vantor {

ErrorValue engine_failure(std::string_view label, const verided::vantor::VantorError& error) {
  std::string message(label);
  message += ": ";
  message += error.to_string();
  return vantor_error_to_pyerr(std::move(message), error);
}

async::Runtime* calling_thread_runtime() {
  if (async::Runtime::current() != nullptr) return nullptr;
  thread_local std::shared_ptr<async::Runtime> own = [] {
    async::RuntimeOptions options;
    options.flavour = async::RuntimeFlavour::SingleThread;
    options.caller_driven = true;
    auto made = async::Runtime::create(std::move(options));
    return made ? std::move(*made) : std::shared_ptr<async::Runtime>();
  }();
  return own.get();
}

std::unique_lock<std::mutex> lock_releasing_gil(std::mutex& mu) {
  std::unique_lock lock(mu, std::try_to_lock);
  if (!lock.owns_lock()) {
    GilRelease unlocked;
    lock.lock();
  }
  return lock;
}

std::expected<std::vector<core::Value>, ErrorValue> bind_values(const std::optional<ListRef>& params) {
  if (!params) return std::vector<core::Value>{};
  // The list walk of the value conversion: the bound is taken again before every element,
  // so a list that changes meanwhile is never read past its end.
  auto converted = py_to_value(params->list.get());
  if (!converted) return std::unexpected(pending_error());
  return std::move(converted->as_array());
}

}  // namespace verided::py::vantor
