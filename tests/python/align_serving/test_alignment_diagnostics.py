import json
import math

import pytest

import verided._verided as v


def make(**kwargs):
    kwargs.setdefault("run_id", "run-1")
    return v.AlignmentDiagnostics("adapter-a", **kwargs)


@pytest.mark.parametrize("kwargs,message", [
    ({"adapter_name": "", "window": 0, "run_id": ""}, "adapter_name must be a non-empty string"),
    ({"adapter_name": "a", "window": 0, "run_id": ""}, "window must be >= 1"),
    ({"adapter_name": "a", "run_id": ""}, "run_id must be a non-empty string when provided"),
])
def test_construction_checks_in_order(kwargs, message):
    with pytest.raises(ValueError) as caught:
        v.AlignmentDiagnostics(**kwargs)
    assert str(caught.value) == message


def test_construction_arguments_and_generated_run_ids():
    a, b = v.AlignmentDiagnostics("a"), v.AlignmentDiagnostics("a", "dpo", "base", 3)
    assert len(a.run_id()) == 32 and set(a.run_id()) <= set("0123456789abcdef")
    assert a.run_id() != b.run_id()
    assert v.AlignmentDiagnostics.__text_signature__ == \
        "(adapter_name, method=..., base_model=..., window=10000, run_id=None)"
    assert v.AlignmentDiagnostics.__doc__.startswith(
        "Cross-SDK alignment-lens diagnostic adapter (VRIX D6 protocol adapter).")
    assert v.AlignmentDiagnostics.record_pair_evaluation.__text_signature__ == \
        "($self, kl_divergence, reward_margin, win_rate, n)"
    for bad in ({"window": -1}, {"window": 2**64}):
        with pytest.raises(OverflowError):
            v.AlignmentDiagnostics("a", **bad)
    with pytest.raises(TypeError):
        v.AlignmentDiagnostics("a", method=3)


def test_ring_window_counts_and_repr():
    d = make(window=3)
    for step in range(1, 6):
        d.record_training_step(step, 1.0, 0.1, 2.0)
    assert d.training_step_count() == 3 and d.event_count() == 5
    assert [s["step"] for s in json.loads(d.training_steps_json())] == [3, 4, 5]
    assert d.training_steps_json().startswith('[{"kl":0.1,"loss":2.0,"reward":1.0,"step":3}')
    assert repr(d) == "AlignmentDiagnostics(run_id=run-1, training_steps=3, events=5)"
    d.record_pair_evaluation(0.2, float("nan"), 0.6, 4294967295)
    assert d.pair_readings_json() == \
        '[{"kl_divergence":0.2,"n":4294967295,"reward_margin":null,"win_rate":0.6}]'
    with pytest.raises(OverflowError):
        d.record_pair_evaluation(0.2, 0.1, 0.6, 4294967296)
    with pytest.raises(OverflowError):
        d.record_training_step(-1, 0.0, 0.0, 0.0)


def test_lifecycle_events_once_and_refusals_after_completion():
    d = make()
    d.record_start()
    d.record_start()
    d.record_complete(0.25)
    d.record_complete(0.5)
    d.record_error("late")
    d.record_start()
    assert d.event_count() == 2
    with pytest.raises(RuntimeError, match="^run already complete$"):
        d.record_training_step(1, 0.0, 0.0, 0.0)
    with pytest.raises(RuntimeError, match="^run already complete$"):
        d.record_pair_evaluation(0.0, 0.0, 0.0, 1)
    with pytest.raises(ValueError, match=r"^threshold must be positive \(got 0\)$"):
        d.detect_reward_hacking(0.0)
    with pytest.raises(RuntimeError, match="^run already complete$"):
        d.detect_reward_hacking(2.0)
    events = json.loads(d.events_json())
    assert [e["event_type"] for e in events] == ["agent.run.start", "agent.run.end"]
    assert events[0]["payload"] == {"adapter_name": "adapter-a", "alignment_phase": "start",
                                    "base_model": "", "method": ""}
    assert events[1]["status"] == "ok" and events[1]["payload"]["final_loss"] == 0.25
    assert all(len(e) == 19 and e["agent_id"] == "adapter-a" and e["run_id"] == "run-1" for e in events)
    assert json.loads(d.report_json())["pairs"] == 0


@pytest.mark.parametrize("threshold,text", [(-1.5, "-1.5"), (float("nan"), "NaN"), (-0.0, "-0")])
def test_threshold_message_forms(threshold, text):
    with pytest.raises(ValueError) as caught:
        make().detect_reward_hacking(threshold)
    assert str(caught.value) == f"threshold must be positive (got {text})"


def test_error_message_cut_at_256_characters():
    d = make()
    d.record_error("é" * 300)
    (event,) = json.loads(d.events_json())
    assert event["event_type"] == "error" and event["status"] == "error"
    assert event["payload"] == {"alignment_phase": "error", "error": "é" * 256}
    assert "é" in d.events_json()  # UTF-8 written unescaped


def test_reward_hacking_scan_reports_new_spikes_only():
    d = make()
    steps = [(0.0, 0.01)] * 3
    for i, (reward, kl) in enumerate(steps, start=1):
        d.record_training_step(i, reward, kl, 0.5)
    assert d.detect_reward_hacking(1.5) == 0
    d.record_training_step(4, 10.0, 0.5, 0.5)
    assert d.detect_reward_hacking(1.5) == 1
    assert d.detect_reward_hacking(1.5) == 0
    d.record_training_step(5, 0.0, 0.01, 0.5)
    d.record_training_step(6, 10.0, 0.5, 0.5)
    assert d.detect_reward_hacking(1.5) == 1
    findings = json.loads(d.reward_hacking_findings_json())
    assert [f["step"] for f in findings] == [4, 6]
    assert findings[0] == {"kl_value": 0.5, "label": "adapter-a", "reward_value": 10.0,
                           "reward_zscore": 2.0, "step": 4}
    hacking = [e["payload"] for e in json.loads(d.events_json())
               if e["payload"]["alignment_phase"] == "reward_hacking"]
    assert [p["step"] for p in hacking] == [4, 6]
    report = json.loads(d.report_json())
    assert report["reward_hacking"] == {
        "severity": "warning",
        "message": "2 suspected step(s). Worst: step 4, z=2.00, kl=0.500. Fix: reduce KL budget, "
                   "strengthen reward model, or shorten training."}


def test_fresh_report_and_key_order():
    text = make().report_json()
    assert list(json.loads(text)) == ["run_id", "pairs", "training_steps", "reward_hacking_findings",
                                      "pair_summary", "training_summary", "reward_hacking"]
    report = json.loads(text)
    assert {report[k]["severity"] for k in ("pair_summary", "training_summary", "reward_hacking")} == {"unknown"}
    assert report["training_summary"]["message"] == "No training steps tracked — call record_training_step()."
    assert make().events_json() == "[]"


def test_report_grades_pairs_and_loss_trend():
    d = make()
    d.record_pair_evaluation(1.2, 0.01, 0.5, 8)
    losses = [1.0, 1.0] + [1.5] * 6 + [2.0, 2.0]
    for i, loss in enumerate(losses, start=1):
        d.record_training_step(i, 1.0, 0.1, loss)
    report = json.loads(d.report_json())
    assert report["pair_summary"]["severity"] == "critical"
    assert report["pair_summary"]["message"].startswith("KL=1.200 > 1.0 — tuned model drifted")
    assert report["training_summary"] == {
        "severity": "warning",
        "message": "Loss trending up: early=1.000, late=2.000. Training may be diverging."}
    assert report["reward_hacking"]["message"] == \
        "No reward-hacking signatures detected (threshold scan over 10 steps)."


def test_module_payload_functions():
    assert v.canonical_training_step_payload(3, 1.5, 0.1, 0.42) == \
        '{"alignment_phase":"step","kl":0.1,"loss":0.42,"reward":1.5,"step":3}'
    assert v.canonical_training_step_payload(step=1, reward=math.inf, kl=0.0, loss=1.0) == \
        '{"alignment_phase":"step","kl":0.0,"loss":1.0,"reward":null,"step":1}'
    assert v.canonical_run_start_payload("a", "base", "dpo") == \
        '{"adapter_name":"a","alignment_phase":"start","base_model":"base","method":"dpo"}'
    d = make(method="dpo", base_model="base")
    d.record_start()
    d.record_training_step(3, 1.5, 0.1, 0.42)
    events = json.loads(d.events_json())
    assert json.dumps(events[1]["payload"], separators=(",", ":")) == \
        v.canonical_training_step_payload(3, 1.5, 0.1, 0.42)
    assert v.canonical_training_step_payload.__doc__.startswith(
        "Returns the canonical-JSON payload for an `agent.step` event.")
