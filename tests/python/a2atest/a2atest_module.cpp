// `_a2atest`: a test-only extension module that serves the native agent-to-agent service on
// a real application at 127.0.0.1, so Python tests can drive the wire with a standard HTTP
// client. The agent is the scripted handler of the C++ tests ("task:<id>[:<state>]" makes a
// task, any other text is echoed) and callers are read from "Bearer <subject>[@<tenant>]
// [scope ...]".
#include <Python.h>

#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "a2a/a2a_service_support.hpp"
#include "async/cancellation_token.hpp"
#include "async/runtime.hpp"
#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/module_ops.hpp"
#include "bindings/python/frame/registration.hpp"
#include "velder/channels/install_channels.hpp"
#include "velder/server/serve.hpp"

namespace py = verided::py;
namespace a2a = verided::a2a;
namespace async = verided::async;
namespace velder = verided::velder;

namespace {

// The card is built before a port has been bound, so its URL names none.
constexpr std::string_view kRpcUrl = "http://127.0.0.1/agents/a1/rpc";

// One served application: its runtime, the token that stops it and the serve outcome.
struct Served {
  // Owns the threads that the serving task runs on, so it has to outlive `finished`; stop shuts it
  // down last.
  std::shared_ptr<async::Runtime> runtime;
  async::CancellationToken shutdown;
  // Set by serve_until_cancelled once serving has ended: true when serve returned without an
  // error.
  std::future<bool> finished;
};

// Guards the map below. It is held just for the lookup or insertion, not while a server is being
// waited for.
std::mutex served_lock;
std::map<std::uint16_t, std::unique_ptr<Served>> served_by_port;

// An unknown name gives nullopt, which start turns into a ValueError before it has created
// anything.
std::optional<a2a::A2AAuthorizationPolicy> policy_named(std::string_view name) {
  if (name == "deny_all") return a2a::A2AAuthorizationPolicy::DenyAll;
  if (name == "require_scopes") return a2a::A2AAuthorizationPolicy::RequireScopes;
  if (name == "allow_authenticated") return a2a::A2AAuthorizationPolicy::AllowAuthenticated;
  return std::nullopt;
}

// All settings are made here, because the service is handed on as a pointer to const. Without
// `authenticated` the authenticator keeps its default.
std::shared_ptr<a2a::AgentService> make_agent(bool authenticated, a2a::A2AAuthorizationPolicy policy, bool streaming,
                                              bool push, bool extended) {
  auto service = std::make_shared<a2a::AgentService>(a2a::testing::test_card(std::string(kRpcUrl)),
                                                     std::make_shared<a2a::InMemoryTaskStore>(),
                                                     std::make_shared<a2a::testing::ScriptedHandler>());
  if (authenticated) service->authenticator = std::make_shared<a2a::testing::BearerAuthenticator>();
  service->policy = policy;
  service->streaming = streaming;
  service->push_notifications = push;
  if (extended) {
    // A copy of the basic card with another description, so a client can tell which of the two it
    // received.
    a2a::AgentCard card = service->card();
    card.description = "the extended card";
    service->extended_card = std::move(card);
  }
  return service;
}

velder::Velder make_app(std::shared_ptr<const a2a::A2AService> service, std::size_t workers) {
  velder::VelderConfig config;
  config.host = "127.0.0.1";
  // Port 0 lets the system pick a free port, so several services can run side by side; start
  // learns the number from its callback.
  config.port = 0;
  config.enable_mcp = false;
  config.a2a_allow_absent_origin = true;
  config.max_workers = workers;
  velder::Velder app(config);
  velder::channels::install_channels(app, velder::channels::ChannelSettings{nullptr, std::move(service), std::nullopt,
                                                                            std::nullopt});
  return app;
}

// The arguments are taken by value or shared ownership because the task goes on running after
// start has returned.
async::Task<void> serve_until_cancelled(velder::Velder app, async::CancellationToken token,
                                        velder::server::ServeOptions options, std::shared_ptr<std::promise<bool>> done) {
  auto serving = velder::server::serve(std::move(app), token, std::move(options));
  auto result = co_await std::move(serving);
  done->set_value(result.has_value());
}

// Serves a fresh service and returns the bound port once the listener is up.
std::expected<std::int64_t, py::ErrorValue> start(py::BoolArg authenticated, std::string policy, py::BoolArg streaming,
                                                  py::BoolArg push, py::BoolArg extended, std::int64_t workers) {
  auto chosen = policy_named(policy);
  if (!chosen) return std::unexpected(py::value_error("unknown policy: " + policy));
  auto runtime = async::Runtime::create({async::RuntimeFlavour::MultiThread, 4, "a2atest"});
  if (!runtime) return std::unexpected(py::runtime_error("runtime failed to start"));
  auto served = std::make_unique<Served>();
  served->runtime = std::move(*runtime);
  // Shared pointers let this function and the code running on the runtime hold the same promise,
  // whichever of them ends first.
  auto bound = std::make_shared<std::promise<std::uint16_t>>();
  auto done = std::make_shared<std::promise<bool>>();
  served->finished = done->get_future();
  velder::server::ServeOptions options{[bound](const std::string&, std::uint16_t port) { bound->set_value(port); }};
  auto app = make_app(make_agent(authenticated, *chosen, streaming, push, extended), static_cast<std::size_t>(workers));
  // The future is taken before the task is spawned, so the callback can fulfil the promise at any
  // moment from then on.
  auto port_future = bound->get_future();
  served->runtime->spawn(serve_until_cancelled(std::move(app), served->shutdown, std::move(options), done));
  std::uint16_t port = 0;
  // The interpreter lock is released during the wait, so other Python threads keep running. The
  // macro pair opens and closes a block, which is why `port` is declared before it.
  Py_BEGIN_ALLOW_THREADS port = port_future.get();
  Py_END_ALLOW_THREADS
  std::lock_guard guard(served_lock);
  served_by_port[port] = std::move(served);
  return port;
}

// Stops the application on `port`; true when it had served without a failure.
std::expected<bool, py::ErrorValue> stop(std::int64_t port) {
  // Declared outside the block so that the entry survives the map lock. It is erased before the
  // wait, so a second stop on the same port gets the ValueError.
  std::unique_ptr<Served> served;
  {
    std::lock_guard guard(served_lock);
    auto found = served_by_port.find(static_cast<std::uint16_t>(port));
    if (found == served_by_port.end()) return std::unexpected(py::value_error("nothing served on that port"));
    served = std::move(found->second);
    served_by_port.erase(found);
  }
  // The order matters: cancel asks the server to end, the wait lets it finish and report, and just
  // then is the runtime taken down. Shutting the runtime down first could leave `finished` waiting
  // for a task that no longer runs.
  served->shutdown.cancel();
  bool ok = false;
  Py_BEGIN_ALLOW_THREADS ok = served->finished.get();
  served->runtime->shutdown();
  Py_END_ALLOW_THREADS
  return ok;
}

int a2atest_exec(PyObject* module) {
  // The defaults let a Python test call start() with no arguments and get a service that
  // authenticates its callers, with streaming, push and the extended card switched off.
  PyMethodDef* functions[] = {
      py::function_def<&start>("start", "Serves a fresh agent-to-agent service; returns its port.",
                               {py::arg("authenticated", true), py::arg("policy", "allow_authenticated"),
                                py::arg("streaming", false), py::arg("push", false), py::arg("extended", false),
                                py::arg("workers", 64)}),
      py::function_def<&stop>("stop", "Stops the service served on the port.", {"port"}),
  };
  // The first failure ends the loop, and -1 makes the import fail with the Python error that is
  // pending.
  for (PyMethodDef* def : functions)
    if (py::add_function(module, def) < 0) return -1;
  return 0;
}

// The entry with a zero slot ends the table. a2atest_exec is run by the import once the module
// object exists.
PyModuleDef_Slot slots[] = {{Py_mod_exec, reinterpret_cast<void*>(&a2atest_exec)}, {0, nullptr}};
PyModuleDef definition = {PyModuleDef_HEAD_INIT, "_a2atest", "Test module serving the agent-to-agent service.",
                          0, nullptr, slots, nullptr, nullptr, nullptr};

}  // namespace

// Returns the definition and not a module, as multi-phase initialisation asks. The default
// visibility keeps the symbol exported, since the import looks it up by name.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit__a2atest() { return PyModuleDef_Init(&definition); }
