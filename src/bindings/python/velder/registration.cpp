// What this topic provides to the module: the server application and its engine, router,
// event bus, registries and scheduler, the server, middleware and health settings classes,
// uploads and the plugin manifest classes. Authentication, sessions, MCP, ASGI and the
// outbound clients are topics of their own below this folder. The module's registration
// list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/velder/config_classes.hpp"
#include "bindings/python/velder/health_classes.hpp"
#include "bindings/python/velder/http_method.hpp"
#include "bindings/python/velder/metrics_config_class.hpp"
#include "bindings/python/velder/middleware_classes.hpp"
#include "bindings/python/velder/plugin_classes.hpp"
#include "bindings/python/velder/plugin_metrics_classes.hpp"
#include "bindings/python/velder/scheduler_openapi_classes.hpp"
#include "bindings/python/velder/server_settings_classes.hpp"
#include "bindings/python/velder/upload_classes.hpp"
#include "bindings/python/velder/velder_app.hpp"
#include "bindings/python/velder/velder_engine.hpp"
#include "bindings/python/velder/velder_events.hpp"
#include "bindings/python/velder/velder_exceptions.hpp"
#include "bindings/python/velder/velder_router_class.hpp"
#include "bindings/python/velder/workflow_registry.hpp"
#include "bindings/python/velder/ws_broadcaster.hpp"

namespace verided::py::velder {

namespace {

constexpr Provided kEntries[]{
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
    cls<PyHttpMethod>(),
    cls<PyUploadFile>(),
    cls<PyMultipart>(),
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
    cls<PyVelderEngineBuilder>(),
    cls<PyVelderEngine>(),
    cls<PyVelderRouter>(),
    cls<PyVelderEventBus>(),
};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::velder
