// What this topic provides to the module: the JWT classes, the authentication, server,
// middleware and health settings classes, the MCP server and authenticator, the server's
// outbound clients, service registry and load balancer with their exception types, and the
// plugin manifest classes. The module's registration
// list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/velder_server/asgi_engine.hpp"
#include "bindings/python/velder_server/auth_config_classes.hpp"
#include "bindings/python/velder_server/auth_plugin_class.hpp"
#include "bindings/python/velder_server/config_classes.hpp"
#include "bindings/python/velder_server/health_classes.hpp"
#include "bindings/python/velder_server/http_clients.hpp"
#include "bindings/python/velder_server/http_method.hpp"
#include "bindings/python/velder_server/jwt_classes.hpp"
#include "bindings/python/velder_server/mcp_authenticator.hpp"
#include "bindings/python/velder_server/mcp_server.hpp"
#include "bindings/python/velder_server/metrics_config_class.hpp"
#include "bindings/python/velder_server/middleware_classes.hpp"
#include "bindings/python/velder_server/plugin_classes.hpp"
#include "bindings/python/velder_server/plugin_metrics_classes.hpp"
#include "bindings/python/velder_server/scheduler_openapi_classes.hpp"
#include "bindings/python/velder_server/server_settings_classes.hpp"
#include "bindings/python/velder_server/service_registry.hpp"
#include "bindings/python/velder_server/session_classes.hpp"
#include "bindings/python/velder_server/upload_classes.hpp"
#include "bindings/python/velder_server/velder_app.hpp"
#include "bindings/python/velder_server/velder_engine.hpp"
#include "bindings/python/velder_server/velder_events.hpp"
#include "bindings/python/velder_server/velder_exceptions.hpp"
#include "bindings/python/velder_server/velder_router_class.hpp"
#include "bindings/python/velder_server/workflow_registry.hpp"
#include "bindings/python/velder_server/ws_broadcaster.hpp"

namespace verided::py::velder_server {

namespace {

// The table is constant data: constexpr makes the compiler reject an entry that can't be built at
// compile time, so no interpreter call can hide in it. `cls` takes a C++ type and `exc` takes an
// exception definition object, and both yield the same `Provided` element, which lets classes and
// exceptions stand side by side in one array. The array length is deduced from the braces, so a
// new class or exception needs its header included above and one line here, with no count to
// update.
constexpr Provided kEntries[]{
    // Unqualified names resolve in `velder_server` first. That matters for `PyJwtClaims`: the
    // trust protocol's table lists a type of the same name from its own namespace, and the two
    // entries stand for different C++ types. An entry copied between the two tables could
    // therefore compile and still provide another class.
    cls<PyJwtConfig>(),
    cls<PyJwtClaims>(),
    cls<PyApiKeyConfig>(),
    cls<PyRbacConfig>(),
    cls<PyAuthGuard>(),
    cls<PyEntAuthConfig>(),
    cls<PyCsrfConfig>(),
    cls<PyVelderConfig>(),
    cls<PyPreset>(),
    cls<PyHandlerParam>(),
    cls<PyHandlerInfo>(),
    cls<PyWsBroadcaster>(),
    cls<PyWsMessage>(),
    cls<PyMiddlewareConfig>(),
    cls<PyEnterpriseMiddlewareConfig>(),
    cls<PyEnterpriseSecurityHeadersConfig>(),
    cls<PyAuditMiddlewareConfig>(),
    cls<PyErrorHandlerConfig>(),
    cls<PyMetricsConfig>(),
    cls<PyMonitoringConfig>(),
    cls<PyRateLimitConfig>(),
    cls<PyAuthRateLimitConfig>(),
    cls<PySessionConfig>(),
    cls<PyK8sProbeConfig>(),
    cls<PyHealthMonitorConfig>(),
    cls<PyMcpServer>(),
    cls<PyHttpMethod>(),
    cls<PyMcpAuthenticator>(),
    cls<PyHttpClient>(),
    cls<PyHttpResponse>(),
    cls<PyServiceClient>(),
    cls<PyJsonServiceClient>(),
    cls<PyServiceRegistry>(),
    cls<PyLoadBalancer>(),
    cls<PyUploadFile>(),
    cls<PyMultipart>(),
    exc<kHttpClientError>(),
    exc<kServiceClientError>(),
    exc<kServiceClientHttpError>(),
    exc<kServiceClientHttpStatusError>(),
    exc<kServiceClientSerializeError>(),
    exc<kServiceClientDeserializeError>(),
    exc<kServiceClientInvalidPathError>(),
    exc<kServiceClientInvalidHeaderError>(),
    cls<PySessionStore>(),
    cls<PySessionLease>(),
    cls<PyAuthorityProjection>(),
    exc<kStaleSessionError>(),
    exc<kSessionCustodyHeldError>(),
    exc<kForgedProjectionError>(),
    exc<kProjectionNotBoundError>(),
    exc<kAuthorityRecordMismatchError>(),
    exc<kAuthorityCapacityError>(),
    cls<PyPluginManager>(),
    cls<PyMetricsStore>(),
    cls<PyK8sProbeState>(),
    cls<PyHealthStatus>(),
    cls<PyHealthMonitor>(),
    cls<PyHealthReport>(),
    cls<PyComponentHealth>(),
    cls<PyBackgroundServiceRegistry>(),
    cls<PyVelderScheduler>(),
    cls<PyOpenApiGenerator>(),
    cls<PyWorkflowRegistry>(),
    cls<PyPluginManifest>(),
    cls<PyPluginParamDef>(),
    cls<PyPluginWasiCapabilities>(),
    cls<PyPluginError>(),
    cls<PyVelder>(),
    cls<PyVelderOverride>(),
    cls<PyVelderAuthPlugin>(),
    cls<PyVelderEngineBuilder>(),
    cls<PyVelderEngine>(),
    cls<PyVelderRouter>(),
    cls<PyVelderEventBus>(),
    cls<PyVelderAsgiEngine>(),
};

}  // namespace

// Hands out a view, not a copy. The array has static storage, so the span stays valid for the
// whole program and can be read before any Python object exists. Its length comes from the array
// type, so it follows the table when entries are added or removed. The elements are const, so a
// caller can walk the table but can't change it. The array itself is private to this source file,
// which makes this function the way to reach it.
std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::velder_server
