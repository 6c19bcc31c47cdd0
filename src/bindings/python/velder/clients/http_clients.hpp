// The values behind the Python classes `HttpClient`, `HttpResponse`, `ServiceClient` and
// `JsonServiceClient`: the server's guarded outbound client and the service clients over
// it. Each client object holds a client record that never changes after construction and
// a runtime of its own (one worker thread, so that clients made per request do not add a
// thread per processor); its methods run the request there with the interpreter lock
// released.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "velder/clients/service_client.hpp"

namespace verided::py::velder::clients {

struct PyHttpClient {
  verided::velder::clients::HttpClient client;
  GuardedRuntime runtime;
};

struct PyHttpResponse {
  verided::velder::clients::HttpResponse response;
};

struct PyServiceClient {
  verided::velder::clients::ServiceClient client;
  GuardedRuntime runtime;
};

struct PyJsonServiceClient {
  verided::velder::clients::TypedServiceClient client;
  GuardedRuntime runtime;
};

// A client's own runtime: multi-threaded with one worker; RuntimeError "failed to create
// runtime: {}" when the system refuses the thread.
std::expected<GuardedRuntime, ErrorValue> client_runtime();

}  // namespace verided::py::velder::clients

VERIDED_PY_CLASS(verided::py::velder::clients::PyHttpClient);
VERIDED_PY_CLASS(verided::py::velder::clients::PyHttpResponse);
VERIDED_PY_CLASS(verided::py::velder::clients::PyServiceClient);
VERIDED_PY_CLASS(verided::py::velder::clients::PyJsonServiceClient);
