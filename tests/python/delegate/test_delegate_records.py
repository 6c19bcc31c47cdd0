"""The delegate record classes: one face for all of them (no constructor, static readers
from dicts and JSON with fixed message prefixes, the canonical writer, the record text form
in `repr`), and the particulars of the identity, role, scope and state records."""

import json
import uuid

import pytest

import verided._verided as native

U = "550e8400-e29b-41d4-a716-446655440000"
SCOPE = {"domain": {"segments": [{"node_type": "Department", "sequence": 1}, {"node_type": "Role", "sequence": 1}]},
         "capabilities": {"capabilities": ["LlmCall"]}}
ROLE = {"role_id": U, "display_name": "Ops", "scope": SCOPE, "lifecycle": "Draft"}
SAMPLES = {
    "DelegateId": U,
    "DelegateRoleId": U,
    "DelegateIdentity": {"delegate_id": U, "sovereign_ref": "s", "role_binding_ref": "r", "genesis_ref": "g"},
    "DelegateIdentityMetadata": {"organization_id": "o", "role_id": U, "spec_version": "v"},
    "DelegateRole": ROLE,
    "DelegateRoleScope": SCOPE,
    "DelegateCapabilitySet": {"capabilities": ["LlmCall", "ToolCall", "LlmCall"]},
    "DelegateVoiceAttrs": {"display_name": "Ada", "attribution": None},
    "DelegateRoleLifecycleState": "Suspended",
    "DelegateLifecycleState": "PostureGraded",
    "DelegateIntentSource": "Agent",
    "DelegatePrincipal": {"agent_id": "a"},
    "DelegateMessage": {"from": {"agent_id": "a"}, "to": {"agent_id": "b"}, "payload": None, "envelope_ref": "e",
                        "audit_ref": "r"},
    "DelegateRoleBinding": {"role_ref": U, "voice": {"display_name": None, "attribution": None}},
    "DelegateInboundIntentEnvelope": {"originator": "o", "source": "Human", "payload": {"a": [1, 2.5, "x"]},
                                      "received_at": "2026-01-31T08:00:00.120Z"},
    "DelegatePostureLevel": "shared_planning",
    "DelegateTrustPostureLevel": "delegated",
}
RECORD_NAMES = {"DelegateId": "DelegateId", "DelegateIdentity": "DelegateIdentity",
                "DelegateIdentityMetadata": "DelegateIdentityMetadata", "DelegateMessage": "DelegateMessage"}
REPRS = {
    "DelegateId": f"DelegateId(DelegateId({U}))",
    "DelegateRoleId": f"DelegateRoleId(RoleId({U}))",
    "DelegateIdentity": f'DelegateIdentity(DelegateIdentity {{ delegate_id: DelegateId({U}), sovereign_ref: "s", '
                        'role_binding_ref: "r", genesis_ref: "g" })',
    "DelegateIdentityMetadata": f'DelegateIdentityMetadata(DelegateIdentityMetadata {{ organization_id: "o", '
                                f'role_id: RoleId({U}), spec_version: "v" }})',
    "DelegateRole": f'DelegateRole(Role {{ role_id: RoleId({U}), display_name: "Ops", scope: RoleScope {{ domain: '
                    'Address { segments: [AddressSegment { node_type: Department, sequence: 1 }, AddressSegment '
                    '{ node_type: Role, sequence: 1 }] }, capabilities: CapabilitySet { capabilities: [LlmCall] } '
                    '}, lifecycle: Draft })',
    "DelegateRoleScope": 'DelegateRoleScope(RoleScope { domain: Address { segments: [AddressSegment { node_type: '
                         'Department, sequence: 1 }, AddressSegment { node_type: Role, sequence: 1 }] }, capabilities: '
                         'CapabilitySet { capabilities: [LlmCall] } })',
    "DelegateCapabilitySet": "DelegateCapabilitySet(CapabilitySet { capabilities: [LlmCall, ToolCall, LlmCall] })",
    "DelegateVoiceAttrs": 'DelegateVoiceAttrs(VoiceAttrs { display_name: Some("Ada"), attribution: None })',
    "DelegateRoleLifecycleState": "DelegateRoleLifecycleState(Suspended)",
    "DelegateLifecycleState": "DelegateLifecycleState(PostureGraded)",
    "DelegateIntentSource": "DelegateIntentSource(Agent)",
    "DelegatePrincipal": 'DelegatePrincipal(Principal { agent_id: "a" })',
    "DelegateMessage": 'DelegateMessage(DelegateMessage { from: Principal { agent_id: "a" }, to: Principal { agent_id: '
                       '"b" }, payload: Null, envelope_ref: "e", audit_ref: "r" })',
    "DelegateRoleBinding": f"DelegateRoleBinding(RoleBinding {{ role_ref: RoleId({U}), voice: VoiceAttrs {{ "
                           "display_name: None, attribution: None } })",
    "DelegateInboundIntentEnvelope": 'DelegateInboundIntentEnvelope(InboundIntentEnvelope { originator: "o", source: '
                                     'Human, payload: Object {"a": Array [Number(1), Number(2.5), String("x")]}, '
                                     'received_at: 2026-01-31T08:00:00.120Z })',
    "DelegatePostureLevel": "DelegatePostureLevel(SharedPlanning)",
    "DelegateTrustPostureLevel": "DelegateTrustPostureLevel(Delegated)",
}


@pytest.mark.parametrize("name", sorted(SAMPLES))
def test_common_face(name):
    cls = getattr(native, name)
    sample = SAMPLES[name]
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    assert cls.__module__ == "builtins" and cls.__qualname__ == name
    record = RECORD_NAMES.get(name, name[len("Delegate"):])
    if name == "DelegateTrustPostureLevel":
        assert cls.__doc__ == f"Python wrapper for the ZARN governance `{record}` value type (S2b trust-check input)."
    else:
        assert cls.__doc__ == f"Python wrapper for the Delegate spine `{record}` value type."
    a = cls.from_dict(sample)
    b = cls.from_json(json.dumps(sample))
    assert a != b  # identity equality
    assert a.to_dict() == sample
    text = a.to_json()
    assert text == json.dumps(sample, separators=(",", ":"))
    assert cls.from_json(text).to_json() == text == cls.from_dict(a.to_dict()).to_json()
    assert cls.from_json(" \n" + text + "\t").to_json() == text
    assert repr(a) == str(a) == REPRS[name]
    assert not hasattr(a, "__dict__")
    with pytest.raises(ValueError) as bad:
        cls.from_json(text + "x")
    assert str(bad.value).startswith(f"invalid {name} json: trailing characters at line 1 column")
    with pytest.raises(TypeError):
        cls.from_json(text.encode())
    assert cls.from_dict.__text_signature__ == "(obj)"
    assert cls.from_json.__text_signature__ == "(s)"


@pytest.mark.parametrize("value", [{1, 2}, b"x", object()])
def test_from_dict_refuses_what_json_cannot_carry_naming_its_type(value):
    with pytest.raises(TypeError) as raised:
        native.DelegateId.from_dict(value)
    assert f"the value is of Python type '{type(value).__name__}', which JSON cannot carry" in str(raised.value)


def test_from_dict_takes_a_uuid_and_refuses_nan():
    given = uuid.uuid4()
    assert native.DelegateId.from_dict(given).to_dict() == str(given)
    with pytest.raises(ValueError, match="^the value is NaN or an infinity"):
        native.DelegateIdentity.from_dict(float("nan"))


READER_FAULTS = [
    ("DelegateId", "", "json", "EOF while parsing a value at line 1 column 0"),
    ("DelegateId", {"id": U}, "dict", "invalid type: map, expected a formatted UUID string"),
    ("DelegateId", "URN:UUID:" + U, "dict", "UUID parsing failed: "),
    ("DelegateIdentity", [U, "", ""], "dict",
     "invalid length 3, expected struct DelegateIdentity with 4 elements at line 1"),
    ("DelegateIdentity", {"delegate_id": U, "role_binding_ref": "r"}, "dict", "missing field `sovereign_ref`"),
    ("DelegatePrincipal", '{"agent_id":"a","agent_id":"b"}', "json", "duplicate field `agent_id`"),
    ("DelegatePrincipal", "[]", "json", "invalid length 0, expected struct Principal with 1 element"),
    ("DelegatePrincipal", '"a"', "json", 'invalid type: string "a", expected struct Principal'),
    ("DelegateIdentityMetadata", {"organization_id": 5, "role_id": U, "spec_version": "v"}, "dict",
     "invalid type: integer `5`, expected a string"),
    ("DelegateRole", dict(ROLE, lifecycle="draft"), "dict",
     "unknown variant `draft`, expected one of `Draft`, `Active`, `Suspended`, `Retired`"),
    ("DelegateRoleScope", dict(SCOPE, domain={"segments": [{"node_type": "Department", "sequence": 1}]}), "dict",
     "Department (D) segment must be immediately followed by a Role (R) segment"),
    ("DelegateRoleScope", dict(SCOPE, domain={"segments": []}), "dict", "address must contain at least one segment"),
    ("DelegateRoleScope", dict(SCOPE, domain={"segments": [{"node_type": "Role", "sequence": 0}]}), "dict",
     "invalid sequence number '0': must be >= 1"),
    ("DelegateRoleScope", json.dumps(dict(SCOPE, domain=[[["Department", 0], ["Role", 1]]])), "json",
     "invalid sequence number '0': must be >= 1"),
    ("DelegateRole", dict(ROLE, scope=dict(SCOPE, domain={"segments": [{"node_type": "Role", "sequence": 0}]})),
     "dict", "invalid sequence number '0': must be >= 1"),
    ("DelegateRoleScope", {"domain": SCOPE["domain"]}, "dict", "missing field `capabilities`"),
    ("DelegateCapabilitySet", {"capabilities": ["llmcall"]}, "dict", "unknown variant `llmcall`"),
    ("DelegateLifecycleState", "Suspended", "dict",
     "unknown variant `Suspended`, expected one of `Proposed`, `Instantiated`, `PostureGraded`, `Active`, "
     "`Retired`, `Archived`"),
    ("DelegateLifecycleState", "proposed", "dict", "unknown variant `proposed`"),
]


@pytest.mark.parametrize("name,value,form,description", READER_FAULTS)
def test_reader_faults_carry_the_class_prefix(name, value, form, description):
    cls = getattr(native, name)
    with pytest.raises(ValueError) as raised:
        cls.from_json(value) if form == "json" else cls.from_dict(value)
    message = str(raised.value)
    assert message.startswith(f"invalid {name} {form}: {description}"), message
    assert " at line " in message


@pytest.mark.parametrize("text", [U.upper().replace("-", ""), "{" + U + "}", "urn:uuid:" + U, U.upper()])
def test_uuid_forms_are_written_lower_case_hyphenated(text):
    got = native.DelegateId.from_dict(text)
    assert got.to_dict() == U
    assert repr(got) == f"DelegateId(DelegateId({U}))"
    assert native.DelegateRoleId.from_json(got.to_json()).to_json() == f'"{U}"'


def test_reader_rules_shared_by_all_records():
    # Positional form, empty texts, unknown keys dropped, the one-member enumeration form.
    assert native.DelegateIdentity.from_dict([U, "", "", ""]).to_dict()["genesis_ref"] == ""
    assert native.DelegatePrincipal.from_dict({"agent_id": "a", "note": [1, {"x": 2}]}).to_dict() == {"agent_id": "a"}
    assert native.DelegateRoleLifecycleState.from_json('{"Retired": null}').to_json() == '"Retired"'
    assert native.DelegateId.from_dict("00000000-0000-0000-0000-000000000000").to_dict().startswith("0000")
    # Non-ASCII text is written as UTF-8; quotes and control characters are escaped.
    p = native.DelegatePrincipal.from_dict({"agent_id": 'é"\n\x01/'})
    assert p.to_json() == '{"agent_id":"é\\"\\n\\u0001/"}'
    assert repr(p) == 'DelegatePrincipal(Principal { agent_id: "é\\"\\n\\u{1}/" })'


@pytest.mark.parametrize("depth", [500, 100_000])
def test_unknown_member_nested_deep_is_skipped(depth):
    text = '{"agent_id":"a","deep":' + "[" * depth + "]" * depth + "}"
    assert native.DelegatePrincipal.from_json(text).to_dict() == {"agent_id": "a"}
    nested = '{"agent_id":"a","deep":' + '{"k":' * depth + "1" + "}" * depth + "}"
    assert native.DelegatePrincipal.from_json(nested).to_json() == '{"agent_id":"a"}'


def test_read_values_keep_the_depth_limit():
    chain = native.DelegateAuditChain(native.DelegateChainId("1.0"))
    record = chain.record(None).to_dict()
    for depth, ok in [(124, True), (125, False)]:
        # entry object, entry, content, then the arrays: the record itself counts as level one.
        record["entry"]["content"] = {"Evidence": json.loads("[" * depth + "]" * depth)}
        text = json.dumps(record)
        if ok:
            assert native.DelegateAuditChainRecord.from_json(text).to_dict() == record
        else:
            with pytest.raises(ValueError, match="recursion limit exceeded"):
                native.DelegateAuditChainRecord.from_json(text)


def test_scope_keeps_repeated_capabilities_in_order():
    scope = native.DelegateRoleScope.from_dict(dict(SCOPE, capabilities={"capabilities": ["FileRead", "LlmCall",
                                                                                         "FileRead"]}))
    assert scope.to_dict()["capabilities"]["capabilities"] == ["FileRead", "LlmCall", "FileRead"]


@pytest.mark.parametrize("cls_name", ["DelegatePostureLevel", "DelegateTrustPostureLevel"])
def test_posture_spellings(cls_name):
    cls = getattr(native, cls_name)
    accepted = {"PseudoAgent": "pseudo_agent", "pseudo": "pseudo_agent", "pseudo_agent": "pseudo_agent",
                "Supervised": "supervised", "supervised": "supervised", "tool": "supervised",
                "SharedPlanning": "shared_planning", "shared_planning": "shared_planning",
                "ContinuousInsight": "continuous_insight", "autonomous": "continuous_insight",
                "continuous_insight": "continuous_insight", "Delegated": "delegated", "delegated": "delegated",
                "delegating": "delegated"}
    for spelling, written in accepted.items():
        assert cls.from_dict(spelling).to_dict() == written
    assert repr(cls.from_dict("tool")) == f"{cls_name}(Supervised)"
    assert cls.from_json('{"delegating": null}').to_json() == '"delegated"'
    for bad in ["SUPERVISED", "shared-planning", "Pseudo_Agent", '{"delegating": 1}', "5", "null"]:
        with pytest.raises(ValueError, match=f"^invalid {cls_name} (json|dict): "):
            cls.from_json(bad if bad[0] in '{5n' else json.dumps(bad))
    with pytest.raises(ValueError) as raised:
        cls.from_dict("nope")
    assert ("unknown variant `nope`, expected one of `PseudoAgent`, `pseudo`, `pseudo_agent`, `Supervised`"
            in str(raised.value))


def test_message_and_intent_particulars():
    msg = {"from": {"agent_id": "a"}, "to": {"agent_id": "b"}, "payload": {"b": 1, "a": 2}, "envelope_ref": "e",
           "audit_ref": "r"}
    assert list(native.DelegateMessage.from_dict(msg).to_dict()["payload"]) == ["a", "b"]
    text = native.DelegateMessage.from_json(json.dumps(msg).replace('"b": 1', '"b": 1, "b": 3')).to_json()
    assert '"payload":{"a":2,"b":3}' in text
    for missing, named in [(["payload"], "payload"), (["from", "to"], "from")]:
        with pytest.raises(ValueError, match=f"missing field `{named}`"):
            native.DelegateMessage.from_dict({k: v for k, v in msg.items() if k not in missing})
    with pytest.raises(ValueError, match="^invalid DelegateMessage json: invalid type: integer `5`, expected struct "
                                         "DelegateMessage"):
        native.DelegateMessage.from_json("5")
    intent = native.DelegateInboundIntentEnvelope
    assert intent.from_dict(["o", "Agent", None, "2026-01-31T10:00:00+02:00"]).to_dict()["received_at"] == \
        "2026-01-31T08:00:00Z"
    assert intent.from_dict(["o", "System", 1, "2026-01-31 08:00:00.120Z"]).to_dict()["received_at"] == \
        "2026-01-31T08:00:00.120Z"
    with pytest.raises(ValueError, match="expected an RFC 3339 formatted date and time string"):
        intent.from_dict(["o", "Agent", None, 5])
    with pytest.raises(ValueError, match="unknown variant `human`, expected one of `Human`, `Agent`, `System`"):
        native.DelegateIntentSource.from_dict("human")
    assert native.DelegateVoiceAttrs.from_dict({}).to_json() == '{"display_name":null,"attribution":null}'
    binding = native.DelegateRoleBinding.from_dict({"role_ref": U.upper(), "voice": {}})
    assert binding.to_dict()["role_ref"] == U


@pytest.mark.parametrize("address", [
    {"segments": [{"node_type": "Department", "sequence": 1}, {"node_type": "Role", "sequence": 1}]},
    {"segments": [{"node_type": "Role", "sequence": 0}]},
    [[["Department", 0], ["Role", 1]]],
    {"segments": [{"node_type": "Department", "sequence": 4294967295}, {"node_type": "Role", "sequence": 1}]},
    {"segments": [{"node_type": "Team", "sequence": 1}]},
    {"segments": []},
])
def test_role_scopes_and_bridges_read_addresses_alike(address):
    """A role scope's domain and a bridge's role address are read by one reader: what one
    refuses the other refuses with the same description."""
    def outcome(cls, record):
        try:
            cls.from_dict(record)
            return None
        except ValueError as e:
            return str(e).split(" dict: ", 1)[1].split(" at line ")[0]

    other = {"segments": [{"node_type": "Department", "sequence": 2}, {"node_type": "Role", "sequence": 1}]}
    bridge = {"id": "b1", "role_a_address": address, "role_b_address": other, "bridge_type": "Standing",
              "bilateral": True, "max_classification": "secret", "active": True}
    assert outcome(native.DelegateRoleScope, dict(SCOPE, domain=address)) == outcome(native.DelegateZarnBridge, bridge)
