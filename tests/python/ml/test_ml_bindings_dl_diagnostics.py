"""DLDiagnostics from Python: constructor checks, batch and epoch journals, their trace
events, and the report's loss-trend verdicts."""

import json
import re

import pytest

from verided import _verided
from verided.ml.dl_diagnostics import DLDiagnostics

NAN = float("nan")


def test_module_and_type():
    assert DLDiagnostics.__module__ == "verided.ml.dl_diagnostics"
    assert DLDiagnostics is _verided.DLDiagnostics
    assert DLDiagnostics.__text_signature__ == "(agent_id, run_id=None, dead_neuron_threshold=0.5, window=64)"
    assert DLDiagnostics.__doc__.startswith("Python wrapper for the trainer-driven DL diagnostics adapter.")
    with pytest.raises(TypeError):
        type("Sub", (DLDiagnostics,), {})


@pytest.mark.parametrize(
    "kw, text",
    [
        ({"dead_neuron_threshold": 1.0}, "dead_neuron_threshold must be in (0, 1); got 1"),
        ({"dead_neuron_threshold": 0.0, "window": 0}, "dead_neuron_threshold must be in (0, 1); got 0"),
        ({"dead_neuron_threshold": NAN}, "dead_neuron_threshold must be in (0, 1); got NaN"),
        ({"window": 0}, "window must be >= 1; got 0"),
        ({"run_id": ""}, "run_id must be a non-empty string when provided"),
    ],
)
def test_constructor_checks(kw, text):
    with pytest.raises(ValueError) as info:
        DLDiagnostics("t", **kw)
    assert str(info.value) == text


def test_generated_run_ids_and_properties():
    a, b = DLDiagnostics(""), DLDiagnostics("x", run_id="r", dead_neuron_threshold=0.25)
    assert re.fullmatch("[0-9a-f]{32}", a.run_id) and a.run_id != DLDiagnostics("").run_id
    assert (a.agent_id, b.run_id, b.agent_id, b.dead_neuron_threshold) == ("", "r", "x", 0.25)
    with pytest.raises(OverflowError):
        DLDiagnostics("t", window=-1)


def test_journals_and_events():
    d = DLDiagnostics("agent", run_id="run")
    d.record_batch(0.5)
    assert d.batches() == [{"batch": 0, "epoch": 0, "loss": 0.5, "lr": "NaN"}]
    (event,) = d.events()
    assert list(event) == ["event_type", "run_id", "agent_id", "payload_json"]
    assert event == {"event_type": "AgentStep", "run_id": "run", "agent_id": "agent",
                     "payload_json": '{"batch":0,"diagnostic":"dl.batch","epoch":0,"loss":0.5,"lr":"NaN"}'}
    d.record_batch(3.0 - 1.5, lr=0.1)
    d.record_batch(NAN)
    d.record_epoch()
    d.record_batch(float("inf"))
    d.record_epoch()
    d.record_epoch(train_loss=NAN)
    epochs = d.epochs()
    assert epochs[0] == {"epoch": 0, "train_loss": 1.0, "val_loss": "NaN"}
    assert epochs[1]["train_loss"] == "NaN"  # only a non-finite loss in that epoch
    assert epochs[2]["train_loss"] == "NaN"
    assert d.batches()[3] == {"batch": 3, "epoch": 1, "loss": float("inf"), "lr": "NaN"}
    assert json.loads(d.events()[4]["payload_json"])["loss"] == "NaN"


def report_of(train, val):
    d = DLDiagnostics("t")
    for t, v in zip(train, val):
        d.record_epoch(train_loss=t, val_loss=v)
    return d.report()["loss_trend"]


def test_report():
    d = DLDiagnostics("trainer-1")
    for _ in range(32):
        d.record_batch(loss=0.42, lr=1e-3)
    d.record_epoch(train_loss=None, val_loss=0.40)
    r = d.report()
    assert list(r) == ["run_id", "batches", "epochs", "gradient_flow", "dead_neurons", "loss_trend"]
    assert (r["run_id"], r["batches"], r["epochs"]) == (d.run_id, 32, 1)
    assert r["gradient_flow"] == {"severity": "UNKNOWN",
                                  "message": "No gradient tracking enabled - call track_gradients()."}
    assert r["dead_neurons"]["message"] == "No activation tracking enabled - call track_activations()."
    assert r["loss_trend"]["severity"] == "UNKNOWN"
    last = d.events()[-1]
    assert last["event_type"] == "AgentRunEnd"
    assert json.loads(last["payload_json"]) == {"batches": 32, "diagnostic": "dl.report", "epochs": 1,
                                                "loss_trend_severity": "UNKNOWN"}
    d.report()
    assert [e["event_type"] for e in d.events()].count("AgentRunEnd") == 2
    assert report_of([1.0, 0.8, 0.7], [1.0, 0.9, 1.1]) == {
        "severity": "WARNING",
        "message": "Overfitting suspected at epoch 2 (val loss rising while train loss falls). "
                   "Consider dropout, weight decay, or early stopping."}
    assert report_of([1.0, 0.8, 0.7], [1.0, 1.2, 1.1])["severity"] == "HEALTHY"
    assert report_of([1.0] * 5, [1.0] * 5)["message"] == (
        "Underfitting - train loss slope 0.00/epoch. Consider a larger model, more epochs, or higher LR.")
    assert report_of([1.0] * 4, [1.0] * 4) == {"severity": "HEALTHY", "message": "Loss converging (train slope 0.00/epoch)."}
