import threading

import pytest

import verided._verided as v

NIL = "00000000-0000-0000-0000-000000000000"
SAMPLE = "67e55044-10b1-426f-9247-bb680e5fe0c8"


@pytest.mark.parametrize("form", [
    SAMPLE.upper(),
    SAMPLE.replace("-", ""),
    "{" + SAMPLE + "}",
    "urn:uuid:" + SAMPLE,
])
def test_adapter_id_parses_every_form(form):
    parsed = v.AdapterId.from_string(form)
    assert str(parsed) == SAMPLE
    assert repr(parsed) == f"AdapterId({SAMPLE})"
    assert parsed == v.AdapterId.from_string(SAMPLE)
    assert hash(parsed) == hash(v.AdapterId.from_string(SAMPLE))


def test_adapter_id_equality_and_errors():
    a, b = v.AdapterId(), v.AdapterId()
    assert a != b and str(a)[14] == "4"
    assert (a == str(a)) is False
    with pytest.raises(TypeError):
        _ = a < b
    with pytest.raises(ValueError, match="^invalid UUID: "):
        v.AdapterId.from_string("not-a-uuid")


def test_adapter_id_hash_is_the_same_in_every_process():
    import subprocess
    import sys
    code = f"import verided._verided as v; print(hash(v.AdapterId.from_string('{NIL}')))"
    runs = {subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
            for _ in range(2)}
    assert runs == {str(hash(v.AdapterId.from_string(NIL))) + "\n"}


def test_training_method_codes_and_display_names():
    assert v.TrainingMethod("lora").value == "LoRA"
    assert str(v.TrainingMethod("full_fine_tune")) == "Full Fine-Tune"
    assert repr(v.TrainingMethod("ia3")) == "TrainingMethod(IA3)"
    assert v.TrainingMethod("qlora") == v.TrainingMethod("qlora")
    assert v.TrainingMethod("qlora") != v.TrainingMethod("lora")
    with pytest.raises(ValueError, match="^unknown training method: LoRA$"):
        v.TrainingMethod("LoRA")


def test_adapter_metadata_and_info_records():
    m = v.AdapterMetadata("x", rank=0, alpha=float("nan"))
    assert (m.name, m.rank, m.method, m.base_model) == ("x", 0, "LoRA", "")
    assert m.alpha != m.alpha
    assert repr(v.AdapterMetadata("fin", rank=8, method="adalora")) == "AdapterMetadata(name=fin, rank=8, method=AdaLoRA)"
    assert v.AdapterMetadata("a", alpha=0.1).alpha == pytest.approx(0.10000000149011612, abs=0)
    with pytest.raises(ValueError, match="^unknown training method: Lora$"):
        v.AdapterMetadata("x", method="Lora")
    with pytest.raises(OverflowError):
        v.AdapterMetadata("x", rank=-1)
    with pytest.raises(OverflowError, match="out of range integral type conversion attempted"):
        v.AdapterMetadata("x", rank=2**32)
    for hidden in ("path", "checksum", "created_at"):
        assert not hasattr(m, hidden)

    info = v.AdapterInfo(name="finance-lora", scale=0.8, path="/srv/a.bin")
    assert repr(info) == f"AdapterInfo(name=finance-lora, scale=0.80, id={info.id})"
    assert info.path == "/srv/a.bin" and isinstance(info.id, str)
    assert v.AdapterInfo().id != v.AdapterInfo().id
    with pytest.raises(AttributeError):
        info.name = "y"


def test_manager_registers_and_removes():
    manager = v.DefaultAdapterManager()
    meta = v.AdapterMetadata("finance-lora")
    first = manager.register_from_metadata(meta)
    second = manager.register_from_metadata_unchecked(meta)
    assert first != second
    assert manager.len() == 2 == len(manager)
    assert repr(manager) == "DefaultAdapterManager(adapters=2)"
    assert manager.contains(first.upper()) and not manager.is_empty()
    assert manager.remove(first) is None
    with pytest.raises(RuntimeError, match=f"^adapter not loaded: {first}$"):
        manager.remove(first)
    with pytest.raises(ValueError, match="^invalid UUID: "):
        manager.remove("not-a-uuid")
    with pytest.raises(TypeError):
        manager.register_from_metadata("finance-lora")


def test_manager_registers_from_many_threads():
    manager = v.DefaultAdapterManager()
    ids = []

    def worker():
        for _ in range(25):
            ids.append(manager.register_from_metadata(v.AdapterMetadata("t")))

    threads = [threading.Thread(target=worker) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(set(ids)) == 100 == manager.len()


def test_backend_is_absent():
    assert v.align_backend_available() is False
    assert v.align_backend_available.__doc__.startswith(
        "Returns `True` iff this wheel was built with the real llama.cpp backend")
