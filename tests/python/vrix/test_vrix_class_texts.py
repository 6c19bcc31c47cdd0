"""Identity, documents and text forms of the trust-protocol classes: bare type names, no
subclassing, the signature line kept apart from the document, and the exact text of every
repr a caller may log."""

import pytest

from verided import _verided as v

# class name -> (__text_signature__, first line of __doc__); None where the class has no
# constructor of its own.
FRAMES = {
    "VrixTrustScoreConfig": ("(posture_weight=0.25, chain_depth_weight=0.25, constraint_coverage_weight=0.25, "
                             "track_record_weight=0.25, reasoning_weight=0.0)",
                             "Configuration for trust score weight distribution."),
    "VrixPseudoAgentConfig": ("(origin, keypair)", "Construction inputs for an :class:`VrixPseudoAgent`."),
    "VrixRotationConfig": ("(transition_hours=24)", "Configuration for key rotation."),
    "VrixVerifyOptions": ("(dry_run=False, verbose=False)", "Verification options for dry-run and verbose evaluation."),
    "VrixGovernedTaodConfig": ("(block_on_held=True, reasoning_required=False, max_verification_log=10000)",
                               "Configuration for the governed TAOD runner."),
    "VrixTrustOperations": ("(max_delegation_depth=None)", "Facade for common VRIX trust operations."),
    "VrixStrictEnforcer": ("(on_held=None)", "Strict enforcement mode for VRIX verdicts."),
    "VrixOrganizationalAuthority": ("(org_id, public_key_hex, capabilities=None)",
                                    "The organizational authority that roots a VESS trust chain."),
    "VrixAuthorityRegistry": ("()", "A pluggable registry of organizational authorities."),
    "VrixFilesystemStore": ("(base_dir, passphrase)", "An `age`-encrypted, file-backed durable VRIX trust store."),
    "VrixInMemoryLedger": ("()", "In-memory append-only, hash-linked knowledge ledger."),
    "VrixNonceTracker": ("(max_age_secs=600)",
                         "Nonce tracker for replay protection in challenge-response authentication."),
    "VrixReasoningTrace": ("(decision, rationale, confidence=0.5, confidentiality=None, alternatives=None, "
                           "methodology=None)", "Structured reasoning trace capturing WHY a trust decision was made."),
    "VrixResourceLimits": ("(max_llm_calls=50, max_tool_calls=20, max_total_tokens=100000, max_execution_secs=300)",
                           "Resource limits for an agent."),
    "VrixDelegationChain": ("(keypair)", "A delegation chain with constraint-tightening enforcement."),
    "VrixDelegationScope": ("(domain, operations=None, max_financial_cents=None)",
                            "Defines the operational scope of a delegation."),
    "VrixEvidenceReference": ("(evidence_type, reference, summary=None)",
                              "A reference to verifiable evidence supporting a reasoning trace."),
    "VrixResourceConsumption": ("(tokens_used=0, api_calls_made=0, duration_ms=0, estimated_cost_microdollars=None)",
                                "Resources consumed during an agent action."),
    "VrixConstraintDimensions": (None, "Constraint dimensions scoping an agent's operational boundaries."),
    "VrixCapabilityAttestation": (None, "A signed VRIX capability attestation (L2 parity, VRIX-07 Element 4)."),
    "VrixConstraintEnvelope": (None, "An VRIX constraint envelope (L2 parity)."),
    "VrixTrustLineageChain": (None, "An agent-keyed VRIX trust-lineage chain aggregate (L2 parity, VRIX-07"),
    "VrixConfidentialityLevel": (None, "Confidentiality level for reasoning traces."),
    "VrixReasoningVerificationLevel": (None, "Reasoning trace verification depth."),
    "VrixActionOutcome": (None, "Outcome of an agent action."),
    "VrixEuAiActArticle": (None, "EU AI Act articles relevant to agentic AI systems."),
    "VrixOwaspAgenticItem": (None, "OWASP Top 10 risks for agentic AI systems."),
    "VrixRotationStatus": (None, "Key rotation status."),
}


@pytest.mark.parametrize("name", sorted(FRAMES))
def test_class_frame(name):
    cls = getattr(v, name)
    signature, first_line = FRAMES[name]
    assert cls.__name__ == cls.__qualname__ == name
    assert cls.__base__ is object
    assert getattr(cls, "__text_signature__", None) == signature
    assert cls.__doc__.splitlines()[0] == first_line
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    if signature is None:
        with pytest.raises(TypeError):
            cls()


def test_configuration_texts():
    origin = v.VrixHumanOrigin("o'brien", "operator")
    cases = [
        (v.VrixTrustScoreConfig(), "VrixTrustScoreConfig(posture=0.25, chain=0.25, constraint=0.25, track=0.25, reasoning=0)"),
        (v.VrixTrustScoreConfig(-1, 0.1, 1e39, 1.0, -0.0),
         "VrixTrustScoreConfig(posture=-1, chain=0.1, constraint=inf, track=1, reasoning=-0)"),
        (v.VrixPseudoAgentConfig(origin, v.VrixKeyPair.generate()),
         "VrixPseudoAgentConfig(identity='o'brien', role='operator')"),
        (v.VrixRotationConfig(), "VrixRotationConfig(transition_hours=24)"),
        (v.VrixRotationConfig(72), "VrixRotationConfig(transition_hours=72)"),
        (v.VrixVerifyOptions(dry_run=True), "VrixVerifyOptions(dry_run=true, verbose=false)"),
        (v.VrixGovernedTaodConfig(max_verification_log=7), "VrixGovernedTaodConfig(block_on_held=true, reasoning_required=false)"),
        (v.VrixTrustOperations(0), "VrixTrustOperations(max_delegation_depth=0)"),
        (v.VrixTrustOperations(None), "VrixTrustOperations()"),
        (v.VrixStrictEnforcer(), "VrixStrictEnforcer(on_held=queue)"),
        (v.VrixStrictEnforcer(v.VrixHeldBehavior.Notify), "VrixStrictEnforcer(on_held=notify)"),
    ]
    for value, text in cases:
        assert repr(value) == text
        assert str(value) == text


@pytest.mark.parametrize("hours, error, message", [
    (0, ValueError, "invalid configuration: transition window must be at least 1 hour"),
    (73, ValueError, "invalid configuration: transition window 73h exceeds maximum 72h"),
    (-1, OverflowError, None),
    ("24", TypeError, None),
])
def test_rotation_window_bounds(hours, error, message):
    with pytest.raises(error) as caught:
        v.VrixRotationConfig(hours)
    if message:
        assert str(caught.value) == message


def test_configuration_values_and_refusals():
    assert v.VrixRotationConfig(1).transition_hours == 1
    taod = v.VrixGovernedTaodConfig(False, True, 2 ** 64 - 1)
    assert (taod.block_on_held, taod.reasoning_required, taod.max_verification_log) == (False, True, 2 ** 64 - 1)
    with pytest.raises(TypeError):
        v.VrixGovernedTaodConfig(block_on_held=1)
    with pytest.raises(OverflowError):
        v.VrixGovernedTaodConfig(max_verification_log=-1)
    with pytest.raises(TypeError):
        v.VrixVerifyOptions(dry_run=1)
    with pytest.raises(TypeError):
        v.VrixStrictEnforcer("queue")
    with pytest.raises(OverflowError, match="out of range integral type conversion attempted"):
        v.VrixTrustOperations(256)
    with pytest.raises(TypeError):
        v.VrixRotationConfig(transition_hours=24, extra=1)


def test_enumeration_texts():
    cases = [
        (v.VrixConfidentialityLevel.top_secret(), "VrixConfidentialityLevel.top_secret", "top_secret"),
        (v.VrixReasoningVerificationLevel.full(), "VrixReasoningVerificationLevel.full", None),
        (v.VrixActionOutcome.failure("timeout"), "VrixActionOutcome(failure: timeout)", "failure: timeout"),
        (v.VrixActionOutcome.partial(""), "VrixActionOutcome(partial: )", "partial: "),
        (v.VrixActionOutcome.success(), "VrixActionOutcome(success)", "success"),
        (v.VrixEuAiActArticle.article52(), "VrixEuAiActArticle.Article52", None),
        (v.VrixOwaspAgenticItem.over_reliance_on_agent(), "VrixOwaspAgenticItem.OverRelianceOnAgent", None),
        (v.VrixRotationStatus.cancelled(), "VrixRotationStatus.Cancelled", None),
    ]
    for value, text, plain in cases:
        assert repr(value) == text
        assert str(value) == (plain if plain is not None else text)
    assert v.VrixReasoningVerificationLevel.quick.__doc__ == "No reasoning checks."
    assert v.VrixActionOutcome.failure.__text_signature__ == "(reason)"


def test_record_texts():
    scope = v.VrixDelegationScope("it's", ["read", 'say "hi"'])
    cases = [
        (v.VrixResourceLimits(), "VrixResourceLimits(llm=50, tool=20, tokens=100000, secs=300)"),
        (v.VrixReasoningTrace("go", "why", confidence=0.5), "VrixReasoningTrace(decision='go', confidence=0.50)"),
        (v.VrixReasoningTrace("go", "why", confidence=1.0), "VrixReasoningTrace(decision='go', confidence=1.00)"),
        (scope, "VrixDelegationScope(domain='it's', ops=[\"read\", \"say \\\"hi\\\"\"])"),
        (v.VrixDelegationScope("d"), "VrixDelegationScope(domain='d', ops=[])"),
        (v.VrixEvidenceReference("log", "s3://x", "hidden"), "VrixEvidenceReference(type='log', ref='s3://x')"),
        (v.VrixResourceConsumption(1, 2, 3, 4), "VrixResourceConsumption(tokens=1, api_calls=2, ms=3)"),
        (v.VrixNonceTracker(), "VrixNonceTracker(entries=0)"),
        (v.VrixDelegationChain(v.VrixKeyPair.generate()), "VrixDelegationChain(delegations=0)"),
        (v.VrixAuthorityRegistry(), "VrixAuthorityRegistry(authorities=0)"),
        (v.VrixInMemoryLedger(), "VrixInMemoryLedger()"),
    ]
    for value, text in cases:
        assert repr(value) == text


def test_store_text_hides_path_and_passphrase(tmp_path):
    store = v.VrixFilesystemStore(str(tmp_path / "store"), "amber kettle")
    assert repr(store) == "VrixFilesystemStore()"
    assert v.VrixFilesystemStore(str(tmp_path / "store"), "amber kettle") is not None
    blocker = tmp_path / "file"
    blocker.write_text("x")
    with pytest.raises(v.VrixAuthorityError):
        v.VrixFilesystemStore(str(blocker / "below"), "p")
