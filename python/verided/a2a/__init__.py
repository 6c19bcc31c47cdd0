"""The agent-to-agent protocol of verided, one native library underneath.

The native module binds the classes flat in `verided._verided` with an `A2A` prefix; this
package gives them their home and their short names, so that

    from verided.a2a import AuthorizationPolicy, Message, Part, Service, TaskState

reads as the protocol does. Each name here is the native object itself, not a copy:
`verided.a2a.Message is verided._verided.A2AMessage`. `_NAMES` is the area's table of
(name here, native name) pairs; a name the native module does not provide is left out of
`__all__`."""

from verided import _verided

_NAMES = (
    ("Service", "A2AService"),
    ("AuthorizationPolicy", "A2AAuthorizationPolicy"),
    ("Client", "A2AClient"),
    ("Message", "A2AMessage"),
    ("Part", "A2APart"),
    ("Artifact", "A2AArtifact"),
    ("Task", "A2ATask"),
    ("TaskStatus", "A2ATaskStatus"),
    ("TaskState", "A2ATaskState"),
    ("ValidationError", "A2AValidationError"),
    ("TransportError", "A2ATransportError"),
    ("RequiredFieldDisclosureError", "RequiredFieldDisclosureError"),
    ("DisclosureMetadataError", "A2ADisclosureMetadataError"),
    ("ConformanceError", "A2AConformanceError"),
    ("validate_message", "a2a_validate_message"),
    ("validate_part", "a2a_validate_part"),
    ("validate_artifact", "a2a_validate_artifact"),
    ("protocol_version", "a2a_protocol_version"),
    ("conformance_vectors_json", "a2a_conformance_vectors_json"),
    ("conformance_vectors_sha256", "a2a_conformance_vectors_sha256"),
    ("conformance_validate_vectors_json", "a2a_conformance_validate_vectors_json"),
)

_PRESENT = tuple((name, native) for name, native in _NAMES if hasattr(_verided, native))
__all__ = [name for name, _ in _PRESENT]
globals().update({name: getattr(_verided, native) for name, native in _PRESENT})
