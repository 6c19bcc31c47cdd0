"""data_profile and device from Python: the profile dict and its refusals, device strings in
their accepted spellings, the fallback diagnostics of accelerators, and the parse errors."""

import threading

import numpy as np
import pytest

import verided.ml as vml

CPU = {"backend": "cpu", "accelerator": "cpu", "device_string": "cpu", "device_count": 1, "available": True}


def test_profile_dict():
    x = np.array([[1.0, 10.0], [2.0, 10.0], [3.0, 12.0]])
    profile = vml.data_profile(x)
    assert profile["n_rows"] == 3 and profile["n_columns"] == 2
    assert [c["name"] for c in profile["columns"]] == ["col_0", "col_1"]
    assert list(profile)[:6] == ["n_rows", "n_columns", "duplicate_rows", "duplicate_pct", "memory_bytes", "columns"]
    assert list(profile)[-1] == "alerts"
    assert profile["columns"][0]["mean"] == 2.0 and profile["columns"][0]["dtype"] == "numeric"
    named = vml.data_profile(x, feature_names=("a", "b"))
    assert [c["name"] for c in named["columns"]] == ["a", "b"]


@pytest.mark.parametrize(
    "x, names, error, text",
    [
        (np.zeros((3, 2)), ["a"], RuntimeError, "dimension mismatch: expected 2 columns, got 1 names"),
        (np.zeros((0, 3)), None, RuntimeError, "invalid input: cannot profile an empty array"),
        (np.zeros((3, 0)), None, RuntimeError, "invalid input: cannot profile an empty array"),
        (np.zeros((3, 2)), "ab", TypeError, None),
        (np.zeros(3), None, ValueError, None),
    ],
)
def test_profile_refusals(x, names, error, text):
    with pytest.raises(error) as info:
        vml.data_profile(x, names)
    if text:
        assert str(info.value) == text


@pytest.mark.parametrize(
    "prefer, source",
    [
        (None, "no override; default ladder"),
        ("cpu", "explicit cpu"),
        (" CPU ", "explicit cpu"),
        ("cpu:3", "explicit cpu"),
        ("cuda", "fallback:cuda:0:feature_disabled"),
        ("ROCM:2", "fallback:rocm:2:feature_disabled"),
        ("mps:1", "fallback:mps:feature_disabled"),
        ("cuda:+4", "fallback:cuda:4:feature_disabled"),
    ],
)
def test_device_resolutions(prefer, source):
    got = vml.device(prefer)
    assert got == {**CPU, "diagnostic_source": source}
    assert list(got) == ["backend", "accelerator", "device_string", "device_count", "available", "diagnostic_source"]


@pytest.mark.parametrize(
    "prefer, text",
    [
        ("tpu", 'invalid device string "tpu": unknown backend: tpu'),
        ("TPU:1", 'invalid device string "TPU:1": unknown backend: tpu'),
        ("cuda:x", 'invalid device string "cuda:x": bad device index: x'),
        ("cuda:", 'invalid device string "cuda:": bad device index: '),
        ("", 'invalid device string "": device string is empty'),
        ("   ", 'invalid device string "   ": device string is empty'),
        ('a"b', 'invalid device string "a\\"b": unknown backend: a"b'),
    ],
)
def test_device_parse_errors(prefer, text):
    with pytest.raises(ValueError) as info:
        vml.device(prefer)
    assert str(info.value) == text


def test_device_without_prefer_equals_none_and_refuses_other_types():
    assert vml.device() == vml.device(None) == vml.device(prefer=None)
    with pytest.raises(TypeError, match="prefer"):
        vml.device(0)


def test_device_is_the_same_on_every_thread_without_a_pin():
    seen = []
    thread = threading.Thread(target=lambda: seen.append(vml.device()))
    thread.start()
    thread.join()
    assert seen == [{**CPU, "diagnostic_source": "no override; default ladder"}]
