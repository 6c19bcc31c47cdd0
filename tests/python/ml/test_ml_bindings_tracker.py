"""ExperimentTracker through Python, in memory and over a directory: run dicts, parameter
conversion, metric steps, the ValueError / RuntimeError split, artefact names, the chart,
and two trackers (and two processes) on one directory that never share a run id nor lose
an update."""

import json
import math
import multiprocessing
import os

import pytest

import verided.ml as vml

RUN_KEYS = ["run_id", "name", "experiment_name", "status", "start_time_ms", "end_time_ms",
            "params", "metrics", "tags", "artifacts"]


@pytest.fixture(params=["memory", "dir"])
def tracker(request, tmp_path):
    if request.param == "memory":
        return vml.ExperimentTracker()
    return vml.ExperimentTracker(str(tmp_path / "runs"))


def test_run_dict_shape_and_lifecycle(tracker):
    assert repr(tracker) == "ExperimentTracker(runs=0)"
    first = tracker.start_run("trial", experiment="exp")
    second = tracker.start_run("other")
    assert (first, second) == ("run-1", "run-2")
    run = tracker.get_run(second)
    assert list(run) == RUN_KEYS
    assert run["experiment_name"] is None and run["status"] == "RUNNING" and run["end_time_ms"] is None
    assert run["params"] == {} and run["metrics"] == {} and run["tags"] == {} and run["artifacts"] == []
    assert tracker.get_run(first)["experiment_name"] == "exp"

    tracker.log_params(first, {"b": True, "a": 2**70, "c": "x", "d": None, "e": 3})
    tracker.log_param(first, "lr", 0.01)
    tracker.set_tag(first, "owner", "")
    tracker.log_artifact(first, "model.bin", b"\x00\x01\x02")
    tracker.end_run(first)
    ended = tracker.get_run(first)
    tracker.fail_run(first)
    run = tracker.get_run(first)
    assert run["status"] == "FAILED" and run["end_time_ms"] >= ended["end_time_ms"] >= run["start_time_ms"]
    params = run["params"]
    assert list(params) == ["a", "b", "c", "d", "e", "lr"]
    assert params["a"] == float(2**70) and isinstance(params["a"], float)
    assert params["b"] is True and params["e"] == 3 and isinstance(params["e"], int) and params["d"] is None
    assert run["tags"] == {"owner": ""}
    assert [list(a) for a in run["artifacts"]] == [["name", "size_bytes", "timestamp_ms"]]
    assert run["artifacts"][0]["size_bytes"] == 3
    tracker.log_param(first, "after", 1)  # no status refuses a change
    tracker.kill_run(first)
    assert tracker.get_run(first)["status"] == "KILLED"
    assert [r["run_id"] for r in tracker.list_runs()][0] in {first, second}
    assert len(tracker.list_runs()) == 2 and repr(tracker) == "ExperimentTracker(runs=2)"
    # Handed-out dicts are copies.
    tracker.get_run(first)["params"]["x"] = 1
    assert "x" not in tracker.get_run(first)["params"]


def test_metric_steps_and_history(tracker):
    run = tracker.start_run("m")
    for value in (0.5, 0.4, 1):
        tracker.log_metric(run, "loss", value)
    tracker.log_metric(run, "acc", 0.1, step=10)
    tracker.log_metric(run, "acc", 0.2)
    history = tracker.get_metric_history(run, "loss")
    assert [list(p) for p in history] == [["step", "value", "timestamp_ms"]] * 3
    assert [(p["step"], p["value"]) for p in history] == [(0, 0.5), (1, 0.4), (2, 1.0)]
    assert [p["step"] for p in tracker.get_metric_history(run, "acc")] == [10, 1]
    assert tracker.get_metric_history(run, "never") == []
    tracker.log_metrics(run, {"z": 1.0, "b": 2})
    assert list(tracker.get_run(run)["metrics"]) == ["acc", "b", "loss", "z"]


def test_refusals(tracker):
    run = tracker.start_run("r")
    cases = [
        (lambda: tracker.start_run("", experiment=""), RuntimeError, "invalid input: experiment name must not be empty"),
        (lambda: tracker.start_run(""), RuntimeError, "invalid input: run name must not be empty"),
        (lambda: tracker.set_tag(run, "", "v"), RuntimeError, "invalid input: tag key must not be empty"),
        (lambda: tracker.log_metric(run, "loss", math.nan), RuntimeError,
         "invalid input: metric value must be finite, got NaN for 'loss'"),
        (lambda: tracker.log_metrics(run, {"acc": 0.9, "loss": math.inf}), ValueError,
         "metric value must be finite, got inf for 'loss'"),
        (lambda: tracker.log_metrics(run, {"acc": 0.9, "loss": -math.inf}), ValueError,
         "metric value must be finite, got -inf for 'loss'"),
        (lambda: tracker.log_param(run, "p", [1]), TypeError, "unsupported param value type: list"),
        (lambda: tracker.log_params(run, {"ok": 1, "p": {}}), TypeError, "unsupported param value type: dict"),
        (lambda: tracker.get_run("run-99"), RuntimeError, "invalid input: run 'run-99' not found"),
        (lambda: tracker.plot_training_history(run), RuntimeError, f"invalid input: run '{run}' has no metrics to plot"),
        (lambda: tracker.log_artifact(run, "", b""), RuntimeError, "invalid input: artifact name must not be empty"),
        # The name is checked before the run is looked up.
        (lambda: tracker.log_artifact("run-99", "../x", b""), RuntimeError,
         "invalid input: artifact name '../x' is invalid: must not contain null bytes, traversal '..', or leading '/'"),
    ]
    for call, error, text in cases:
        with pytest.raises(error) as err:
            call()
        assert str(err.value) == text
    # Nothing of a refused batch is stored, not even its valid entries.
    assert tracker.get_run(run)["metrics"] == {} and tracker.get_run(run)["params"] == {}
    for name in ["..", "a..b", "../x", "/abs", "a\x00b"]:
        with pytest.raises(RuntimeError, match="is invalid: must not contain null bytes"):
            tracker.log_artifact(run, name, b"x")
    tracker.log_artifact(run, "model.bin", b"x")
    # "." passes the name check; over a directory it names the artefact directory itself,
    # which the store refuses to write as a file.
    try:
        tracker.log_artifact(run, ".", b"x")
    except RuntimeError as err:
        assert str(err) == "invalid input: artifact path '.' escapes artifact directory"
    with pytest.raises(TypeError) as err:
        tracker.log_artifact(run, "m", bytearray(b"x"))
    assert "while processing 'data'" in err.value.__notes__
    for bad_id in ["run-1/../run-1", "a\\b", "..", "../../etc/passwd"]:
        with pytest.raises(RuntimeError) as err:
            tracker.get_run(bad_id)
        assert str(err.value) == f"invalid input: run '{bad_id}' not found"


def test_chart_is_the_engine_svg(tracker):
    run = tracker.start_run("A & <B>")
    tracker.log_metric(run, "loss", 1.0)
    tracker.log_metric(run, "loss", 0.5)
    svg = tracker.plot_training_history(run)
    assert svg.startswith('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 600 400"')
    assert "A &amp; &lt;B&gt;" in svg and svg.endswith("</svg>")
    assert "60.0,40.0 320.0,340.0" in svg


def test_directory_numbering_and_files(tmp_path):
    root = tmp_path / "runs"
    root.mkdir()
    for name in ["run-7.json", "run-10.json", "notes.json", "run-abc.json"]:
        (root / name).write_text("{}")
    tracker = vml.ExperimentTracker(str(root))
    assert tracker.start_run("n") == "run-11"
    assert vml.ExperimentTracker(str(tmp_path / "fresh" / "deep")).start_run("x") == "run-1"
    run = tracker.start_run("kept")
    tracker.log_artifact(run, "weights.bin", b"abc")
    assert (root / f"{run}_artifacts" / "weights.bin").read_bytes() == b"abc"
    on_disk = json.loads((root / f"{run}.json").read_text())
    order = ["run_id", "name", "experiment_name", "params", "metrics", "tags", "artifacts",
             "status", "start_time_ms", "end_time_ms"]
    assert [k for k in order if k in on_disk] == list(on_disk)
    assert on_disk["run_id"] == run and on_disk["status"] == "RUNNING"
    # A second tracker over the directory sees the run.
    assert vml.ExperimentTracker(str(root)).get_run(run)["artifacts"][0]["name"] == "weights.bin"
    # A file that is not a run is refused by name.
    with pytest.raises(RuntimeError, match="^invalid input: failed to deserialize run 'run-7': "):
        tracker.get_run("run-7")
    with pytest.raises(RuntimeError, match="^I/O error: "):
        vml.ExperimentTracker(str(root / f"{run}.json" / "sub"))


def test_two_trackers_on_one_directory_share_no_id(tmp_path):
    root = str(tmp_path / "shared")
    a, b = vml.ExperimentTracker(root), vml.ExperimentTracker(root)
    ids = [a.start_run("a1"), b.start_run("b1"), a.start_run("a2"), b.start_run("b2")]
    assert len(set(ids)) == 4
    names = {vml.ExperimentTracker(root).get_run(i)["name"] for i in ids}
    assert names == {"a1", "b1", "a2", "b2"}
    # Interleaved changes to one run from both objects are all kept.
    for i in range(10):
        a.log_metric(ids[0], "x", float(i))
        b.log_param(ids[0], f"p{i}", i)
    run = a.get_run(ids[0])
    assert len(run["metrics"]["x"]) == 10 and len(run["params"]) == 10


def _worker(root, tag, count, queue):
    tracker = vml.ExperimentTracker(root)
    ids = []
    for i in range(count):
        run = tracker.start_run(f"{tag}-{i}")
        tracker.log_metric("run-1", tag, float(i))
        ids.append(run)
    queue.put(ids)


def test_two_processes_share_no_id_and_lose_no_update(tmp_path):
    root = str(tmp_path / "procs")
    vml.ExperimentTracker(root).start_run("seed")
    ctx = multiprocessing.get_context("spawn")
    queue = ctx.Queue()
    procs = [ctx.Process(target=_worker, args=(root, tag, 15, queue)) for tag in ("p", "q")]
    for p in procs:
        p.start()
    got = [queue.get(timeout=120) for _ in procs]
    for p in procs:
        p.join(timeout=120)
        assert p.exitcode == 0
    ids = got[0] + got[1]
    assert len(set(ids)) == 30
    tracker = vml.ExperimentTracker(root)
    assert len(tracker.list_runs()) == 31
    metrics = tracker.get_run("run-1")["metrics"]
    assert len(metrics["p"]) == 15 and len(metrics["q"]) == 15
    assert sorted(os.listdir(root)) == sorted(f"{i}.json" for i in ["run-1", *ids])


def test_artifact_links_do_not_lead_outside(tmp_path):
    root = tmp_path / "runs"
    outside = tmp_path / "outside"
    outside.mkdir()
    tracker = vml.ExperimentTracker(str(root))
    run = tracker.start_run("linked")
    tracker.log_artifact(run, "first.bin", b"1")
    artifacts = root / f"{run}_artifacts"
    os.symlink(outside, artifacts / "link")
    os.symlink(outside / "target.bin", artifacts / "file-link")
    # A linked directory is not entered.
    with pytest.raises(RuntimeError):
        tracker.log_artifact(run, "link/x.bin", b"secret")
    # A linked file is replaced by the artefact itself, never written through.
    tracker.log_artifact(run, "file-link", b"secret")
    assert list(outside.iterdir()) == []
    assert not os.path.islink(artifacts / "file-link") and (artifacts / "file-link").read_bytes() == b"secret"
    assert [a["name"] for a in tracker.get_run(run)["artifacts"]] == ["first.bin", "file-link"]
