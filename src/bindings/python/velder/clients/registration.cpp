// What this topic provides to the module: the server's outbound HTTP client, service clients, service registry and load balancer,
// with their exception types. The module's registration list gives the
// order.
#include "bindings/python/topics.hpp"

#include "bindings/python/velder/clients/http_clients.hpp"
#include "bindings/python/velder/clients/service_registry.hpp"
#include "bindings/python/velder/velder_exceptions.hpp"

namespace verided::py::velder::clients {

namespace {

constexpr Provided kEntries[]{
    cls<PyHttpClient>(),
    cls<PyHttpResponse>(),
    cls<PyServiceClient>(),
    cls<PyJsonServiceClient>(),
    cls<PyServiceRegistry>(),
    cls<PyLoadBalancer>(),
    exc<kHttpClientError>(),
    exc<kServiceClientError>(),
    exc<kServiceClientHttpError>(),
    exc<kServiceClientHttpStatusError>(),
    exc<kServiceClientSerializeError>(),
    exc<kServiceClientDeserializeError>(),
    exc<kServiceClientInvalidPathError>(),
    exc<kServiceClientInvalidHeaderError>(),
};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::velder::clients
