// What this topic provides to the module: the agent-to-agent client, hosted service,
// records, constants, validation functions and exception types, and the conformance
// catalogue's functions and exception. The module's registration list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/a2a/a2a_client.hpp"
#include "bindings/python/a2a/a2a_constants.hpp"
#include "bindings/python/a2a/a2a_exceptions.hpp"
#include "bindings/python/a2a/a2a_functions.hpp"
#include "bindings/python/a2a/a2a_records.hpp"
#include "bindings/python/a2a/a2a_server.hpp"
#include "bindings/python/a2a/a2a_validation_functions.hpp"

namespace verided::py::a2a {

namespace {

constexpr Provided kEntries[]{
    cls<PyA2AAuthorizationPolicy>(),
    cls<PyA2AService>(),
    exc<kA2AValidationError>(),
    exc<kA2ATransportError>(),
    exc<kRequiredFieldDisclosureError>(),
    exc<kA2ADisclosureMetadataError>(),
    cls<PyA2ATaskState>(),
    cls<PyA2APart>(),
    cls<PyA2AMessage>(),
    cls<PyA2AArtifact>(),
    cls<PyA2ATaskStatus>(),
    cls<PyA2ATask>(),
    cls<PyA2AClient>(),
    fn<&a2a_validate_message>(),
    fn<&a2a_validate_part>(),
    fn<&a2a_validate_artifact>(),
    fn<&a2a_protocol_version>(),
    exc<kA2AConformanceError>(),
    fn<&a2a_conformance_vectors_json>(),
    fn<&a2a_conformance_vectors_sha256>(),
    fn<&a2a_conformance_validate_vectors_json>(),
};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::a2a
