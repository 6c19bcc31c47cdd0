"""use_device through Python: the resolved dict, the device-string grammar, the pin seen by
device(), nesting, re-entry of one object, exceptions in the block and per-thread pins."""

import threading

import pytest

from verided import _verided
import verided.ml as vml

NO_PIN = "no override; default ladder"
KEYS = ["backend", "accelerator", "device_string", "device_count", "available", "diagnostic_source"]


def source():
    return vml.device()["diagnostic_source"]


def test_texts():
    cls = _verided.use_device
    assert vml.use_device is cls and cls.__module__ == "verided.ml" and cls.__text_signature__ == "(name)"
    assert cls.__doc__.startswith("Context-manager pinning the active device for a `with` block.\n\nArgs:\n")
    assert ('    >>> import verided.ml as vm\n    >>> with vm.use_device("cuda:0") as info:\n    ...     # info["backend"] '
            "reflects the resolved backend (after fallback)\n    ...     pass\n") in cls.__doc__
    assert cls.__enter__.__doc__ == ("`__enter__` \u2014 install the override + return the resolved BackendInfo\n"
                                     "dict so callers can verify the pin took (or surfaced a fallback).")
    assert cls.__exit__.__doc__ == "`__exit__` \u2014 restore the prior override regardless of exception."
    assert cls.__exit__.__text_signature__ == "($self, _exc_type=None, _exc_value=None, _traceback=None)"


@pytest.mark.parametrize(
    "name, diagnostic",
    [
        ("cpu", "explicit cpu"),
        ("cpu:7", "explicit cpu"),
        ("cuda:1", "fallback:cuda:1:feature_disabled"),
        ("CUDA", "fallback:cuda:0:feature_disabled"),
        (" CUDA:+2 ", "fallback:cuda:2:feature_disabled"),
        ("mps:3", "fallback:mps:feature_disabled"),
        ("rocm", "fallback:rocm:0:feature_disabled"),
    ],
)
def test_entry_resolves(name, diagnostic):
    assert source() == NO_PIN
    with vml.use_device(name) as info:
        assert list(info) == KEYS
        assert info == {"backend": "cpu", "accelerator": "cpu", "device_string": "cpu", "device_count": 1,
                        "available": True, "diagnostic_source": diagnostic}
        assert source() == diagnostic
    assert source() == NO_PIN


@pytest.mark.parametrize(
    "name, message",
    [
        # The input is quoted; the engine's reasons name the backend and index unquoted.
        ("cuda:-1", "bad device index: -1"),
        ("cuda:", "bad device index: "),
        ("cuda: 1", "bad device index:  1"),
        ("cuda:1:2", "bad device index: 1:2"),
        ("cuda:4294967296", "bad device index: 4294967296"),
        ("tpu:x", "bad device index: x"),
        ("gpu", "unknown backend: gpu"),
        ("TPU", "unknown backend: tpu"),
        (":0", "unknown backend: "),
        ("", "device string is empty"),
        ("   ", "device string is empty"),
    ],
)
def test_refused_strings(name, message):
    with pytest.raises(ValueError) as info:
        vml.use_device(name)
    quoted = '"' + name + '"'
    assert str(info.value) == f"invalid device string {quoted}: {message}"
    assert source() == NO_PIN


def test_name_must_be_text():
    with pytest.raises(TypeError) as info:
        vml.use_device(0)
    assert "while processing 'name'" in info.value.__notes__


def test_nesting_and_exceptions():
    with vml.use_device("cpu"):
        with vml.use_device("mps"):
            assert source() == "fallback:mps:feature_disabled"
        assert source() == "explicit cpu"
        with pytest.raises(KeyError):
            with vml.use_device("cuda:3"):
                raise KeyError("inside")
        assert source() == "explicit cpu"
    assert source() == NO_PIN


def test_exit_arguments_and_fresh_exit():
    ctx = vml.use_device("cuda:0")
    assert ctx.__exit__() is False and source() == NO_PIN
    ctx.__enter__()
    with pytest.raises(TypeError) as info:
        ctx.__exit__(5, None, None)
    assert "while processing '_exc_type'" in info.value.__notes__
    assert source() == "fallback:cuda:0:feature_disabled"
    assert ctx.__exit__(ValueError, ValueError("x"), None) is False
    assert source() == NO_PIN
    assert ctx.__exit__() is False and source() == NO_PIN


def test_reentering_one_object_unwinds():
    ctx = vml.use_device("rocm:1")
    with vml.use_device("cpu"):
        with ctx:
            with ctx:
                assert source() == "fallback:rocm:1:feature_disabled"
            assert source() == "fallback:rocm:1:feature_disabled"
        assert source() == "explicit cpu"
    assert source() == NO_PIN


def test_pin_is_per_thread():
    seen = {}

    def other():
        seen["before"] = source()
        with vml.use_device("mps"):
            seen["inside"] = source()
            entered.set()
            leave.wait(10)

    entered, leave = threading.Event(), threading.Event()
    with vml.use_device("cuda:5"):
        worker = threading.Thread(target=other)
        worker.start()
        assert entered.wait(10)
        assert source() == "fallback:cuda:5:feature_disabled"
        leave.set()
        worker.join(10)
    assert seen == {"before": NO_PIN, "inside": "fallback:mps:feature_disabled"}
    assert source() == NO_PIN


def test_device_with_a_preference_leaves_the_pin():
    with vml.use_device("cpu"):
        assert vml.device("cuda:1")["diagnostic_source"] == "fallback:cuda:1:feature_disabled"
        assert source() == "explicit cpu"
