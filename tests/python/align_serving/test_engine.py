import pytest

import verided._verided as v

NO_BACKEND = ("real GGUF inference is not available in this wheel: it bundles no model runtime, so an "
              "InferenceEngine cannot be made, and none will stand in with made-up tokens.")


@pytest.mark.parametrize("kwargs", [{}, {"allowed_model_roots": ["/does/not/exist"]},
                                    {"max_concurrent_requests": 0, "drain_timeout_secs": 2**64 - 1},
                                    {"allowed_model_roots": ("a", "b")}])
def test_constructor_fails_closed(kwargs):
    with pytest.raises(RuntimeError) as raised:
        v.InferenceEngine(**kwargs)
    assert str(raised.value) == NO_BACKEND
    assert v.align_backend_available() is False


@pytest.mark.parametrize("kwargs, exc", [
    ({"max_concurrent_requests": -1}, OverflowError),
    ({"drain_timeout_secs": 2**64}, OverflowError),
    ({"drain_timeout_secs": 1.5}, TypeError),
    ({"allowed_model_roots": "models"}, TypeError),
    ({"unknown": 1}, TypeError),
])
def test_constructor_converts_before_refusing(kwargs, exc):
    with pytest.raises(exc):
        v.InferenceEngine(**kwargs)


def test_engine_class_surface():
    assert v.InferenceEngine.__doc__.startswith("Inference engine for serving models with adapter hot-swapping.")
    assert v.InferenceEngine.__text_signature__ == \
        "(max_concurrent_requests=8, drain_timeout_secs=30, allowed_model_roots=None)"
    assert v.InferenceEngine.hot_swap_adapter.__text_signature__ == \
        "($self, old_adapter_id, new_adapter_path, new_scale=1.0, timeout_secs=None)"
    assert v.InferenceEngine.load_model.__text_signature__ == \
        "($self, path, context_length=0, gpu_layers=0, use_mmap=True)"
    assert v.InferenceEngine.batch_generate.__doc__.startswith("Generate text for multiple prompts concurrently.")


def test_in_flight_counter():
    c = v.InFlightCounter()
    assert (c.get(), c.is_drained()) == (0, True)
    assert c.increment() == 0
    assert (c.get(), c.is_drained()) == (1, False)
    assert repr(c) == "InFlightCounter(count=1)"
    assert not hasattr(c, "decrement")
