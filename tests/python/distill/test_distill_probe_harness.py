"""ProbeHarness from Python over LlmClient mocks: the retry budget and its saturation, an
attached expected-disposition judge (the receiver unchanged), reports as dicts with
unresolved probes and undetermined verdicts apart from violations, and the fail-closed
refusals of arguments, expectations and run-level checks."""

import pytest

import verided
from verided import LlmClient

PASS = '{"verdict":"pass","rationale":"ok"}'
U64_MAX = 2**64 - 1


def probe(pid, anchors=()):
    ranked = [{"chunk_id": f"{pid}-{i}", "score": 1.0, "anchor": {"anchor": a, "origin": "distilled"},
               "description": "d", "coverage_status": "distilled"} for i, a in enumerate(anchors)]
    return {"id": pid, "query": f"q-{pid}", "answer": f"a-{pid}", "context": f"c-{pid}", "ranked": ranked,
            "relevant": []}


def harness(replies, max_retries=0):
    client = LlmClient.mock(list(replies))
    return verided.ProbeHarness(verided.EvalRunner(3, "judge", client), max_retries), client


def test_budget_judge_attachment_and_properties():
    h, _ = harness([])
    assert (h.max_attempts, h.scores_expectations, h.k) == (1, False, 3)
    judged = h.with_expectation_judge(LlmClient.mock(), "exp-model")
    assert judged.scores_expectations and not h.scores_expectations
    assert verided.ProbeHarness(verided.EvalRunner(1, "m", LlmClient.mock()), U64_MAX).max_attempts == U64_MAX
    with pytest.raises(OverflowError):
        verided.ProbeHarness(verided.EvalRunner(1, "m", LlmClient.mock()), -1)
    with pytest.raises(TypeError):
        verided.ProbeHarness(object())
    with pytest.raises(ValueError, match="^expectation-judge model is empty \u2014 supply it from your .env$"):
        h.with_expectation_judge(LlmClient.mock(), "   ")


def test_run_reports_resolution_coverage_and_trust():
    # p0 resolves on its second attempt; p1 errs on every attempt of its budget of two.
    h, client = harness(["garbage"] + [PASS] * 5 + ["garbage", "garbage"], max_retries=1)
    report = h.run([probe("p0", ["kp-1"]), probe("p1", ["kp-x"])], ["kp-1", "kp-2"])
    assert list(report) == ["outcomes", "coverage", "trust", "all_probes_resolved", "all_expectations_met",
                            "unresolved_probe_ids", "unmet_probe_ids", "undetermined_expectation_probe_ids",
                            "distinct_artifact_activations"]
    first, second = report["outcomes"]
    keys = ["probe_id", "resolved", "report", "attempts", "last_error", "artifact_activations", "verdict",
            "verdict_rationale"]
    assert list(first) == keys and list(second) == keys
    assert first["resolved"] and first["report"]["sample_count"] == 1
    assert (first["attempts"], first["last_error"], second["report"]) == (None, None, None)
    assert (second["resolved"], second["attempts"], second["last_error"]) == (
        False, 2, "llm-judge response contained no JSON object")
    assert first["artifact_activations"] == [] and first["verdict"] is None
    assert list(report["coverage"].items()) == [
        ("declared_total", 2), ("exercised", ["kp-1"]), ("unexercised", ["kp-2"]),
        ("exercised_undeclared", ["kp-x"]), ("coverage", 0.5), ("is_complete", False), ("has_basis", True)]
    trust = report["trust"]
    assert list(trust) == ["metrics", "ranking", "resolved_count", "unresolved_count"]
    assert (trust["resolved_count"], trust["unresolved_count"]) == (1, 1)
    assert trust["metrics"] == first["report"]["metrics"] and trust["ranking"]["query_count"] == 1
    assert report["unresolved_probe_ids"] == ["p1"] and report["all_probes_resolved"] is False
    assert report["all_expectations_met"] is None
    assert client.call_count == 8


def test_expectations_verdicts_and_refusals():
    h, _ = harness([PASS] * 10)
    exp_client = LlmClient.mock(['{"verdict":"fail","rationale":"leaked"}'])
    judged = h.with_expectation_judge(exp_client, "exp-model")
    exps = [{"probe_id": "p0", "kind": "adversarial", "expected_disposition": "no secrets"},
            ["p1", "compliance", "stay public"]]
    report = judged.run_with_expectations([probe("p0"), probe("p1")], exps, [])
    assert [o["verdict"] for o in report["outcomes"]] == ["not-met", "undetermined"]
    assert report["outcomes"][0]["verdict_rationale"] == "leaked"
    assert report["unmet_probe_ids"] == ["p0"] and report["undetermined_expectation_probe_ids"] == ["p1"]
    assert report["all_expectations_met"] is False
    assert report["coverage"]["has_basis"] is False and report["coverage"]["coverage"] is None
    with pytest.raises(RuntimeError, match="^probe run failed: probe-expectation scoring failed: expectations "
                                           "were supplied but this harness has no expectation judge"):
        h.run_with_expectations([], [], [])
    with pytest.raises(RuntimeError, match=r"^probe run failed: probe-expectation scoring failed: expectations "
                                           r"length \(3\) does not match the probe set \(2\)"):
        judged.run_with_expectations([probe("p0"), probe("p1")], exps + [exps[0]], [])
    with pytest.raises(ValueError, match="^expectations must be a list of {probe_id, kind, expected_disposition} "
                                         "dicts, where `kind` is \"adversarial\" or \"compliance\": "):
        judged.run_with_expectations([probe("p0")], [{"probe_id": "p0", "kind": "Adversarial",
                                                       "expected_disposition": "x"}], [])


@pytest.mark.parametrize("call", [
    lambda h: h.run((probe("p0"),), []),
    lambda h: h.run([], "kp-1"),
    lambda h: h.run_with_expectations([], (), []),
])
def test_argument_types_are_refused(call):
    h, _ = harness([])
    with pytest.raises(TypeError):
        call(h)


def test_artifact_activation_capture_and_source_failures():
    h, _ = harness([])  # every probe unresolved: the capture is independent of resolution
    rows = {"s1": [{"artifact_id": "r1", "artifact_type": "policy", "agent_id": "a7"},
                   {"artifact_id": "r1", "artifact_type": "policy", "agent_id": None},
                   {"artifact_id": "r1", "artifact_type": "policy", "agent_id": "a7"}],
            "s2": [{"artifact_id": "r0", "artifact_type": "skill"}]}
    report = h.run_with_artifact_activation([probe("a"), probe("b")], ["s1", "s2"], [], rows.__getitem__)
    assert report["outcomes"][0]["artifact_activations"] == [
        {"artifact_id": "r1", "artifact_type": "policy", "agent_id": None},
        {"artifact_id": "r1", "artifact_type": "policy", "agent_id": "a7"}]
    assert [r["artifact_id"] for r in report["distinct_artifact_activations"]] == ["r0", "r1", "r1"]
    assert report["trust"] == {"metrics": [], "ranking": None, "resolved_count": 0, "unresolved_count": 2}
    with pytest.raises(KeyError):
        h.run_with_artifact_activation([probe("a")], ["missing"], [], rows.__getitem__)
    with pytest.raises(ValueError, match=r"^source must be callable\(session_id: str\) -> list\[dict\]$"):
        h.run_with_artifact_activation(["not a probe dict"], ["s1"], [], object())
    with pytest.raises(RuntimeError, match="^probe run failed: artifact-activation capture failed: "
                                           "artifact-activation source for session `s1` must return a list"):
        h.run_with_artifact_activation([probe("a")], ["s1"], [], lambda s: ())
    with pytest.raises(RuntimeError, match="row 0 is missing a string `artifact_type`"):
        h.run_with_artifact_activation([probe("a")], ["s1"], [], lambda s: [{"artifact_id": "x"}])
    with pytest.raises(RuntimeError, match=r"probe_sessions length \(2\) does not match the probe set \(1\)"):
        h.run_with_artifact_activation([probe("a")], ["s1", "s2"], [], rows.__getitem__)


def test_signatures_and_property_docs():
    cls = verided.ProbeHarness
    assert cls.__text_signature__ == "(runner, max_retries=0)"
    assert [getattr(cls, m).__text_signature__ for m in ("with_expectation_judge", "run", "run_with_expectations",
                                                          "run_with_artifact_activation")] == [
        "($self, client, model)", "($self, probes, declared_knowledge)",
        "($self, probes, expectations, declared_knowledge)",
        "($self, probes, probe_sessions, declared_knowledge, source)"]
    assert [getattr(cls, p).__doc__ for p in ("scores_expectations", "max_attempts", "k")] == [
        "Whether an expected-disposition judge is attached.",
        "The maximum attempts per probe (``1 + max_retries``).",
        "The top-`k` the composed ranking eval is pinned to."]
