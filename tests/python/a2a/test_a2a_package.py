"""`verided.a2a`: the agent-to-agent classes under their short names, each the native object
itself, and the package example of the authorization policy's documentation run as written."""

import textwrap

import verided._verided as native
import verided.a2a as package


def test_short_names_are_the_native_objects():
    from verided.a2a import (AuthorizationPolicy, Artifact, Client, Message, Part, Service, Task, TaskState,
                             TaskStatus, ValidationError)

    pairs = [(Service, "A2AService"), (AuthorizationPolicy, "A2AAuthorizationPolicy"), (Client, "A2AClient"),
             (Message, "A2AMessage"), (Part, "A2APart"), (Artifact, "A2AArtifact"), (Task, "A2ATask"),
             (TaskStatus, "A2ATaskStatus"), (TaskState, "A2ATaskState"), (ValidationError, "A2AValidationError")]
    for short, name in pairs:
        assert short is getattr(native, name), name
    assert sorted(package.__all__) == sorted(set(package.__all__))
    assert all(hasattr(package, name) for name in package.__all__)


def test_every_native_agent_to_agent_name_has_a_home_here():
    homed = {id(getattr(package, name)) for name in package.__all__}
    # A2AProtocol is the agent area's in-process messaging over a bus, not the wire protocol.
    native_names = [n for n in native.__all__
                    if (n.startswith(("A2A", "a2a_")) or n == "RequiredFieldDisclosureError") and n != "A2AProtocol"]
    assert native_names, "the native module lists no agent-to-agent names"
    assert [n for n in native_names if id(getattr(native, n)) not in homed] == []


def test_the_policy_documentation_example_runs():
    doc = package.AuthorizationPolicy.__doc__
    code = textwrap.dedent("\n".join(line for line in doc.splitlines() if line.startswith("    ")))
    assert "from verided.a2a import AuthorizationPolicy, Service" in code

    def handler(message, context):
        return message

    def authenticate(credential):
        return {"subject": "s", "scopes": []}

    scope = {"handler": handler, "authenticate": authenticate}
    exec(compile(code, "AuthorizationPolicy example", "exec"), scope)
    service = scope["service"]
    assert isinstance(service, package.Service)
    assert (service.authentication, service.authorization_policy) == ("ENFORCED", "REQUIRE_SCOPES")
