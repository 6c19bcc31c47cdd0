// The shared runtimes of the binding areas whose objects hold no runtime of their own.
// Each area's runtime is built on its first use (multi-threaded, exactly two workers),
// then kept until the process ends; importing the module builds none.
//
// Thread safety: the getters may race; exactly one runtime per area is kept and the
// others built meanwhile go through the deferred release.
#pragma once

#include <expected>
#include <memory>

#include "bindings/python/frame/errors.hpp"
#include "async/runtime.hpp"

namespace verided::py::shared_runtime {

// The area's runtime, valid for the life of the process, or a RuntimeError naming the
// area when it cannot be built (nothing is kept then; the next call tries again).
std::expected<::verided::async::Runtime*, ErrorValue> core();
std::expected<::verided::async::Runtime*, ErrorValue> durability();
std::expected<::verided::async::Runtime*, ErrorValue> task_queue();
std::expected<::verided::async::Runtime*, ErrorValue> distributed_lock();
std::expected<::verided::async::Runtime*, ErrorValue> infra();
std::expected<::verided::async::Runtime*, ErrorValue> durable_metering();
std::expected<::verided::async::Runtime*, ErrorValue> scheduler();
std::expected<::verided::async::Runtime*, ErrorValue> authority_session();
// The agent area's objects that hold no runtime (the in-memory checkpoint storage).
std::expected<::verided::async::Runtime*, ErrorValue> agent();
// Every posture system of the process, built at the first construction of one.
std::expected<::verided::async::Runtime*, ErrorValue> posture_system();
// The trust protocol's objects that wait on an operation (trackers, stores, ledgers).
std::expected<::verided::async::Runtime*, ErrorValue> vrix();
// The delegate records' audit chains and lifecycles ("Delegate operation").
std::expected<::verided::async::Runtime*, ErrorValue> delegate();

// The think-act-observe-decide runs' runtime: one worker per processor, named
// "verided-taod", built by the first runner or engine and never shut down. A new shared
// handle on every call; RuntimeError "failed to create the shared TAOD runtime: {error}".
std::expected<std::shared_ptr<::verided::async::Runtime>, ErrorValue> taod();

// The MCP client area's runtime: one worker per processor, the default worker name, built by
// the first transport factory or client and never shut down. A new shared handle on every
// call; RuntimeError "failed to build the asynchronous runtime of the MCP client area: {error}".
std::expected<std::shared_ptr<::verided::async::Runtime>, ErrorValue> mcp_client();
// The OAuth2 area's runtime: one worker per processor named "verided-mcp-oauth2" (which the
// runtime cuts to the 15 bytes Linux keeps for a thread name), built by the first OAuth2
// client and never shut down.
std::expected<std::shared_ptr<::verided::async::Runtime>, ErrorValue> oauth2();

}  // namespace verided::py::shared_runtime
