"""The delegate audit chain: chain identities and their tiers, appends of Python evidence,
the head and the end-to-end walk, and the chain record's own JSON face."""

import json
import math
import threading

import pytest

import verided._verided as native


def new_chain(spec="tessel-spec-1.0"):
    return native.DelegateAuditChain(native.DelegateChainId(spec))


@pytest.mark.parametrize("tier,shown", [
    ("on_prem", "on-prem"), ("On-Prem", "on-prem"), (" onprem ", "on-prem"), ("ON_PREM", "on-prem"),
    ("\u2003cloud ", "cloud"), ("Cloud", "cloud"), ("edge", "edge"), (" Edge ", " Edge "),
])
def test_tier_texts(tier, shown):
    assert repr(native.DelegateChainId("1.0", tier)) == f'DelegateChainId(spec_version="1.0", tier="{shown}")'


def test_chain_id_versions():
    cid = native.DelegateChainId("tessel-spec-1.0")
    assert repr(cid) == 'DelegateChainId(spec_version="tessel-spec-1.0", tier="on-prem")'
    assert cid.spec_version() == "tessel-spec-1.0" and cid.major() == "tessel-spec-1"
    cases = [("1.0", "1.9", False), ("1.0", "2.0", True), ("1.0", "01.0", True), ("2", "2.5", False),
             ("tessel-spec-1.0", "1.0", True)]
    for spec, target, reroot in cases:
        assert native.DelegateChainId(spec).requires_reroot(target) is reroot, (spec, target)
    assert native.DelegateChainId(".x").major() == ""
    with pytest.raises(TypeError, match="chain_id"):
        native.DelegateAuditChain("1.0")


def test_empty_chain_is_not_determined():
    chain = new_chain()
    assert chain.head_sequence() is None
    verdict = chain.verify_integrity()
    assert verdict.status == "not_determined" and verdict.entries_checked is None and not verdict
    ids = chain.chain_id(), chain.chain_id()
    assert ids[0] is not ids[1] and repr(ids[0]) == repr(ids[1]) == 'DelegateChainId(spec_version="tessel-spec-1.0", tier="on-prem")'
    assert repr(chain) == 'DelegateAuditChain(spec_version="tessel-spec-1.0", tier="on-prem")'


def test_records_link_and_verify():
    chain = new_chain()
    first = chain.record({"b": 1, "a": [1, (2, 3)]})
    second = chain.record("text")
    d1, d2 = first.to_dict()["entry"], second.to_dict()["entry"]
    assert (d1["sequence"], d1["prev_entry_hash"]) == (0, None)
    assert list(d1["content"]["Evidence"]) == ["a", "b"] and d1["content"]["Evidence"]["a"] == [1, [2, 3]]
    assert d2["sequence"] == 1 and d2["prev_entry_hash"] == d1["entry_hash"] and len(d1["entry_hash"]) == 32
    assert chain.head_sequence() == 1
    verdict = chain.verify_integrity()
    assert verdict.status == "verified" and verdict.entries_checked == 2 and verdict
    for rec in (first, second):
        assert native.DelegateAuditChainRecord.from_json(rec.to_json()).to_json() == rec.to_json()
        assert native.DelegateAuditChainRecord.from_dict(rec.to_dict()).to_json() == rec.to_json()
    text = repr(native.DelegateAuditChainRecord.from_json(chain.record({}).to_json()))
    assert text.startswith("DelegateAuditChainRecord(AuditChainRecord { entry: LedgerEntry { entry_id: ")
    assert ", sequence: 2, prev_entry_hash: Some([" in text and "content: Evidence(Object {}), timestamp: " in text
    assert text.endswith("Z } })")


DIMS = {"allow_network": True, "allow_filesystem": False, "allow_code_execution": False,
        "allow_state_mutation": False, "allow_delegation": False, "max_context_tokens": 8,
        "allowed_tools": None, "reasoning_required": False}
DIMS_TEXT = ("ConstraintDimensions { allow_network: true, allow_filesystem: false, allow_code_execution: false, "
             "allow_state_mutation: false, allow_delegation: false, max_context_tokens: 8, allowed_tools: TOOLS, "
             "reasoning_required: false }")
DIGEST = list(range(32))
DIGEST_TEXT = "[" + ", ".join(map(str, DIGEST)) + "]"
SIG = "ab" * 64


def trust_block(**extra):
    block = {
        "block_id": "6B1F8F2E-3C4D-4E5F-8A9B-0C1D2E3F4A5B", "parent_hash": DIGEST, "agent_id": "agent \"7\"",
        "posture": {"level": "Supervised", "constraints": dict(DIMS, allowed_tools=["grep"]),
                    "resource_limits": {"max_llm_calls": 1, "max_tool_calls": 2, "max_total_tokens": 3,
                                        "max_execution_secs": 4},
                    "capabilities": ["LlmCall", "ToolCall"]},
        "trust_level": "Autonomous", "constraints": DIMS, "issued_by": "org-acme",
        "issued_at": "2026-01-02T03:04:05.250Z", "expires_at": None, "payload_hash": DIGEST, "signature": SIG,
        "rfc3161_timestamp": None,
    }
    block.update(extra)
    return block


BLOCK_HEAD = (
    'TrustBlock(TrustBlock { block_id: 6b1f8f2e-3c4d-4e5f-8a9b-0c1d2e3f4a5b, parent_hash: ' + DIGEST_TEXT +
    ', agent_id: AgentId("agent \\"7\\""), posture: TrustPosture { level: Supervised, constraints: ' +
    DIMS_TEXT.replace("TOOLS", 'Some(["grep"])') + ', resource_limits: ResourceLimits { max_llm_calls: 1, '
    'max_tool_calls: 2, max_total_tokens: 3, max_execution_secs: 4 }, capabilities: [LlmCall, ToolCall] }, '
    'trust_level: Autonomous, constraints: ' + DIMS_TEXT.replace("TOOLS", "None") +
    ', issued_by: OrgId("org-acme"), issued_at: 2026-01-02T03:04:05.250Z, ')


@pytest.mark.parametrize("extra,tail", [
    ({}, 'expires_at: None, payload_hash: ' + DIGEST_TEXT + ', signature: TrustSignature { hex: "' + SIG +
     '" }, rfc3161_timestamp: None, reasoning_trace: None, reasoning_trace_hash: None, reasoning_signature: None, '
     'posture_hash: None })'),
    ({"expires_at": "2026-02-01T00:00:00Z",
      "rfc3161_timestamp": {"tsa_response": [48, 0, 255], "tsa_url": "https://tsa", "verified": True},
      "reasoning_trace": {"decision": "d", "rationale": "r", "confidentiality": "Secret",
                          "alternatives_considered": ["x"],
                          "evidence": [{"evidence_type": "log", "reference": "ref", "summary": None}],
                          "methodology": None, "confidence_bps": 9000, "timestamp": "2026-01-01T00:00:00Z"},
      "reasoning_trace_hash": DIGEST, "reasoning_signature": "cd" * 64, "posture_hash": DIGEST},
     'expires_at: Some(2026-02-01T00:00:00Z), payload_hash: ' + DIGEST_TEXT + ', signature: TrustSignature { hex: "'
     + SIG + '" }, rfc3161_timestamp: Some(Rfc3161Timestamp { tsa_response: [48, 0, 255], tsa_url: "https://tsa", '
     'verified: true }), reasoning_trace: Some(ReasoningTrace { decision: "d", rationale: "r", confidentiality: '
     'Secret, alternatives_considered: ["x"], evidence: [EvidenceReference { evidence_type: "log", reference: "ref", '
     'summary: None }], methodology: None, confidence_bps: 9000, timestamp: 2026-01-01T00:00:00Z }), '
     'reasoning_trace_hash: Some(' + DIGEST_TEXT + '), reasoning_signature: Some(TrustSignature { hex: "' + "cd" * 64 +
     '" }), posture_hash: Some(' + DIGEST_TEXT + ') })'),
], ids=["bare", "every-optional"])
def test_trust_block_content_shows_its_record_form(extra, tail):
    rec = new_chain().record(None).to_dict()
    rec["entry"]["content"] = {"TrustBlock": trust_block(**extra)}
    text = repr(native.DelegateAuditChainRecord.from_dict(rec))
    assert ", content: " + BLOCK_HEAD + tail + ", timestamp: " in text


def test_refused_content_appends_nothing():
    chain = new_chain()
    chain.record(1)
    for bad, error in [(float("nan"), native.DelegateError), ({"x": math.inf}, native.DelegateError),
                       ({1, 2}, TypeError)]:
        with pytest.raises(error) as raised:
            chain.record(bad)
        if error is native.DelegateError:
            assert str(raised.value).startswith("value is not JSON-serializable: ")
    assert chain.head_sequence() == 0


def test_record_reader_faults():
    with pytest.raises(ValueError, match=r"^invalid DelegateAuditChainRecord dict: "):
        native.DelegateAuditChainRecord.from_dict({"entry": {"entry_id": "x"}})
    rec = new_chain().record(None).to_dict()
    rec["entry"]["content"] = "Evidence"
    with pytest.raises(ValueError, match=r"^invalid DelegateAuditChainRecord dict: "):
        native.DelegateAuditChainRecord.from_dict(rec)


def test_concurrent_records_each_get_their_own_sequence():
    chain = new_chain()
    def append(n):
        for i in range(50):
            chain.record({"thread": n, "i": i})
    threads = [threading.Thread(target=append, args=(n,)) for n in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert chain.head_sequence() == 199
    assert chain.verify_integrity().entries_checked == 200


def test_retention_keeps_the_newest_ten_thousand():
    chain = new_chain()
    for i in range(10001):
        chain.record(i)
    assert chain.head_sequence() == 10000
    assert chain.verify_integrity().entries_checked == 10000
