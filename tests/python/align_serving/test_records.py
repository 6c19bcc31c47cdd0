import pytest

import verided._verided as v


def test_sampling_params_store_32_bit_values():
    s = v.SamplingParams()
    assert repr(s) == "SamplingParams(temp=0.7, top_p=0.9, max_tokens=256)"
    assert s.temperature == 0.699999988079071
    assert (s.top_k, s.max_tokens, s.seed) == (40, 256, 0)
    assert repr(v.SamplingParams(temperature=1.0)) == "SamplingParams(temp=1, top_p=0.9, max_tokens=256)"
    assert v.SamplingParams(temperature=0.1).temperature == 0.10000000149011612
    assert v.SamplingParams(temperature=1e39).temperature == float("inf")
    assert v.SamplingParams(stop_sequences=["</s>"]) is not None
    assert not hasattr(s, "stop_sequences")


@pytest.mark.parametrize("kwargs, exc", [
    ({"top_k": 4294967296}, OverflowError),
    ({"top_k": -1}, OverflowError),
    ({"max_tokens": 1.5}, TypeError),
    ({"stop_sequences": "stop"}, TypeError),
    ({"temperature": "hot"}, TypeError),
])
def test_sampling_params_conversion_errors(kwargs, exc):
    with pytest.raises(exc):
        v.SamplingParams(**kwargs)


def test_model_params_and_engine_config(tmp_path):
    m = v.ModelParams(context_length=4096, gpu_layers=32)
    assert repr(m) == "ModelParams(ctx=4096, gpu_layers=32, threads=0, batch=512)"
    assert (m.use_mmap, m.use_mlock, m.seed) == (True, False, 0)
    with pytest.raises(TypeError):
        v.ModelParams(use_mmap=1)

    default = v.EngineConfig()
    assert repr(default) == "EngineConfig(drain_timeout=30s, max_concurrent=8)"
    assert (default.allowed_model_root_count, default.path_policy_unrestricted) == (0, True)
    deny_all = v.EngineConfig(allowed_model_roots=[])
    assert (deny_all.allowed_model_root_count, deny_all.path_policy_unrestricted) == (0, False)
    two = v.EngineConfig(allowed_model_roots=[str(tmp_path), str(tmp_path)])
    assert two.allowed_model_root_count == 2
    with pytest.raises(ValueError, match="^invalid allowed_model_roots: path not allowed: allowed root could not"):
        v.EngineConfig(allowed_model_roots=[str(tmp_path / "missing")])
    with pytest.raises(TypeError):
        v.EngineConfig(allowed_model_roots=str(tmp_path))


def test_inference_request_preview_and_ids():
    fifty, fifty_one = "a" * 50, "b" * 51
    assert repr(v.InferenceRequest(fifty)) == f'InferenceRequest(prompt="{fifty}")'
    assert repr(v.InferenceRequest(fifty_one)) == f'InferenceRequest(prompt="{"b" * 50}...")'
    assert repr(v.InferenceRequest("é" * 51)).endswith('é..."' + ")")
    a, b = v.InferenceRequest("hi"), v.InferenceRequest("hi")
    assert a.id != b.id and len(a.id) == 36 and a.id[14] == "4"
    assert v.InferenceRequest("hi", sampling=v.SamplingParams(temperature=0.8)).prompt == "hi"
    with pytest.raises(TypeError):
        v.InferenceRequest("hi", sampling=object())


def test_engine_made_records_cannot_be_built():
    for cls in (v.InferenceResponse, v.ModelInfo):
        with pytest.raises(TypeError):
            cls()


def test_stream_token_representations():
    assert repr(v.StreamToken(3, "x", 7, is_final=True, finish_reason="max_tokens")) == \
        "StreamToken(idx=3, final, reason=Some(MaxTokens))"
    assert repr(v.StreamToken(0, "", 0, is_final=True)).endswith("reason=None)")
    assert repr(v.StreamToken(1, 'say "hi"\n', 9)) == 'StreamToken(idx=1, text="say \\"hi\\"\\n", id=9)'
    t = v.StreamToken(2, "a", 5, logprob=-0.25)
    assert (t.logprob, t.finish_reason, t.is_final) == (-0.25, None, False)
    assert v.StreamToken(2, "a", 5, finish_reason="cancelled").finish_reason == "cancelled"
    with pytest.raises(ValueError, match="^unknown finish reason: stop$"):
        v.StreamToken(0, "a", 1, finish_reason="stop")


def test_timing_durations():
    t = v.InferenceTiming(prompt_eval_ms=50.0, generation_ms=200.0, total_ms=250.0, tokens_per_second=42.5)
    assert repr(t) == "InferenceTiming(total=250.0ms, 42.5 tok/s)"
    assert (t.prompt_eval_ms, t.generation_ms, t.total_ms) == (50.0, 200.0, 250.0)
    assert v.InferenceTiming(total_ms=1e-7).total_ms == 0.0
    assert v.InferenceTiming(total_ms=-0.0).total_ms == 0.0
    with pytest.raises(ValueError, match=r"^prompt_eval_ms must be a finite, non-negative duration value "
                                         r"representable as a Duration \(got -0\.005\)$"):
        v.InferenceTiming(prompt_eval_ms=-5.0)
    with pytest.raises(ValueError, match="^total_ms must be"):
        v.InferenceTiming(total_ms=float("nan"))


def test_finish_reason_equality_without_hash():
    a, b = v.InferenceFinishReason("cancelled"), v.InferenceFinishReason("cancelled")
    assert a == b and not (a != b)
    assert (a == "cancelled") is False and a != "cancelled"
    assert repr(a) == "FinishReason(cancelled)" and str(a) == "cancelled" and a.value == "cancelled"
    with pytest.raises(TypeError):
        hash(a)
    with pytest.raises(TypeError):
        _ = a < b
    with pytest.raises(ValueError, match="^unknown finish reason: MAX_TOKENS. Valid: max_tokens, stop_sequence, "
                                         "end_of_sequence, cancelled$"):
        v.InferenceFinishReason("MAX_TOKENS")


def test_class_signatures():
    assert v.SamplingParams.__text_signature__ == (
        "(temperature=0.7, top_p=0.9, top_k=40, max_tokens=256, repetition_penalty=1.1, seed=0, "
        "stop_sequences=None)")
    assert v.SamplingParams.__doc__.startswith("Sampling parameters for text generation.")
