// The values behind the Python classes `HttpClient`, `HttpResponse`, `ServiceClient` and
// `JsonServiceClient`: the server's guarded outbound client and the service clients over
// it. Each object holds a client that never changes after construction; its methods run
// the request on the core area's runtime with the interpreter lock released.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "velder/clients/service_client.hpp"

namespace verided::py::velder_server {

struct PyHttpClient {
  velder::clients::HttpClient client;
};

struct PyHttpResponse {
  velder::clients::HttpResponse response;
};

struct PyServiceClient {
  velder::clients::ServiceClient client;
};

struct PyJsonServiceClient {
  velder::clients::TypedServiceClient client;
};

}  // namespace verided::py::velder_server

VERIDED_PY_CLASS(verided::py::velder_server::PyHttpClient);
VERIDED_PY_CLASS(verided::py::velder_server::PyHttpResponse);
VERIDED_PY_CLASS(verided::py::velder_server::PyServiceClient);
VERIDED_PY_CLASS(verided::py::velder_server::PyJsonServiceClient);
