"""The verided agent-to-agent client (`verided.a2a.Client`) against an agent built with the
reference `a2a-sdk` server pieces on loopback: card discovery and endpoint choice, a
message reply, a task read, listed and cancelled, and the SDK agent's refusals as typed
exceptions. Each test also checks what the SDK agent was handed."""

import pytest

from a2a.helpers import get_message_text
from a2a.types import a2a_pb2 as pb

from a2a_support import SDK_RPC, sdk_agent
from verided.a2a import Client, Message, Part, Task, TaskState, ValidationError


def client_of(agent):
    # Loopback is an internal address: both refusals are lifted for the local peer.
    return Client(agent.base, allow_private_card_endpoints=True, allow_private_network_transport=True)


def sent(message_id, text):
    return Message(message_id, "ROLE_USER", [Part.text(text)]).to_dict()


def test_card_of_the_sdk_agent_is_read_and_its_endpoint_chosen():
    with sdk_agent() as agent:
        client = client_of(agent)
        card = client.fetch_agent_card()
        endpoint = client.rpc_endpoint(card)
    assert (card["name"], card["version"]) == ("sdk agent", "1.0.0")
    assert card["supportedInterfaces"] == [
        {"protocolBinding": "JSONRPC", "protocolVersion": "1.0", "url": agent.base + SDK_RPC}]
    assert [s["id"] for s in card["skills"]] == ["echo"]
    assert endpoint == agent.base + SDK_RPC


def secured(card):
    """What a deployed SDK agent adds to its card: who runs it, where its documents are, how
    a caller authenticates (a bearer token without scopes, the common case), an extension
    and a signature."""
    card.provider.CopyFrom(pb.AgentProvider(organization="Example Org", url="https://org.example"))
    card.documentation_url = "https://docs.example/agent"
    card.icon_url = "https://docs.example/icon.png"
    card.security_schemes["bearer"].http_auth_security_scheme.CopyFrom(
        pb.HTTPAuthSecurityScheme(scheme="Bearer", bearer_format="JWT"))
    card.security_schemes["oauth"].oauth2_security_scheme.flows.client_credentials.CopyFrom(
        pb.ClientCredentialsOAuthFlow(token_url="https://auth.example/token", scopes={"agent:use": "use the agent"}))
    card.security_requirements.add().schemes["bearer"].SetInParent()
    card.security_requirements.add().schemes["oauth"].list.append("agent:use")
    card.capabilities.extensions.add(uri="urn:example:ext", description="an extension")
    card.signatures.add(protected="eyJhbGciOiJFUzI1NiJ9", signature="c2lnbmF0dXJl")


def test_card_with_security_and_provider_is_read():
    with sdk_agent(secured) as agent:
        client = client_of(agent)
        card = client.fetch_agent_card()
        endpoint = client.rpc_endpoint(card)
    assert endpoint == agent.base + SDK_RPC
    assert card["provider"] == {"organization": "Example Org", "url": "https://org.example"}
    assert (card["documentationUrl"], card["iconUrl"]) == ("https://docs.example/agent", "https://docs.example/icon.png")
    assert card["securitySchemes"]["bearer"] == {"httpAuthSecurityScheme": {"bearerFormat": "JWT", "scheme": "Bearer"}}
    assert card["securitySchemes"]["oauth"]["oauth2SecurityScheme"]["flows"]["clientCredentials"]["scopes"] == {
        "agent:use": "use the agent"}
    # The SDK writes a requirement without scopes as {"schemes": {"bearer": {}}}.
    assert card["securityRequirements"] == [{"bearer": []}, {"oauth": ["agent:use"]}]
    assert card["capabilities"]["extensions"] == [{"description": "an extension", "uri": "urn:example:ext"}]
    assert card["signatures"] == [{"protected": "eyJhbGciOiJFUzI1NiJ9", "signature": "c2lnbmF0dXJl"}]


def test_message_reply_of_the_sdk_agent():
    with sdk_agent() as agent:
        client = client_of(agent)
        endpoint = client.rpc_endpoint(client.fetch_agent_card())
        answer = client.send_message(endpoint, sent("m-1", "hello"))
    reply = Message.from_dict(answer)
    assert (reply.role, reply.parts[0].text_value) == ("ROLE_AGENT", "echo hello")
    [seen] = agent.seen
    assert (seen.message_id, seen.role, get_message_text(seen)) == ("m-1", pb.Role.ROLE_USER, "hello")
    assert reply.context_id == seen.context_id != ""


def test_task_of_the_sdk_agent_is_read_listed_and_cancelled():
    with sdk_agent() as agent:
        client = client_of(agent)
        endpoint = client.rpc_endpoint(client.fetch_agent_card())
        created = Task.from_dict(client.send_message(endpoint, sent("m-2", "task one")))
        got = client.get_task(endpoint, created.id)
        listed = client.list_tasks(endpoint)
        cancelled = Task.from_dict(client.cancel_task(endpoint, created.id))
        with pytest.raises(ValidationError) as again:
            client.cancel_task(endpoint, created.id)
        with pytest.raises(ValidationError) as missing:
            client.get_task(endpoint, "never-made")
        finished = Task.from_dict(client.send_message(endpoint, sent("m-3", "done two")))

    assert created.status.state == TaskState.WORKING
    assert [a.parts[0].text_value for a in created.artifacts] == ["made from task one"]
    assert [m.message_id for m in created.history] == ["m-2"]
    assert got["id"] == created.id and got["status"]["state"] == TaskState.WORKING
    assert [t["id"] for t in listed["tasks"]] == [created.id] and listed["totalSize"] == 1
    assert (cancelled.id, cancelled.status.state) == (created.id, TaskState.CANCELED)
    assert cancelled.status.is_terminal
    assert (again.value.code, again.value.reason) == (-32002, "TASK_NOT_CANCELABLE")
    assert (missing.value.code, missing.value.reason) == (-32001, "TASK_NOT_FOUND")
    assert finished.status.state == TaskState.COMPLETED and finished.id != created.id
    assert [get_message_text(m) for m in agent.seen] == ["task one", "done two"]
    assert agent.seen[0].task_id == created.id


def test_raw_send_answer_of_the_sdk_agent_is_the_1_0_form():
    with sdk_agent() as agent:
        client = client_of(agent)
        endpoint = client.rpc_endpoint(client.fetch_agent_card())
        raw = client.call(endpoint, "SendMessage", {"message": sent("m-4", "hi")})
        record = client.send_message(endpoint, sent("m-5", "hi"))
    assert list(raw) == ["message"]
    assert raw["message"]["parts"] == record["parts"] == [{"text": "echo hi"}]
