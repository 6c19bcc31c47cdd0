"""The plugin manifest classes from Python: construction, read-only copies, JSON both ways,
text forms and the errors of wrong arguments."""

import pytest

import verided._verided as native
from verided._verided import PluginError, PluginManifest, PluginParamDef, PluginWasiCapabilities


def test_minimal_manifest_leaves_limits_unset_and_capabilities_off():
    m = PluginManifest("resize", "1.0.0", "Resizes images")
    assert m.abi_version == 1 == PluginManifest.current_abi_version()
    assert m.inputs == [] and m.outputs == []
    assert m.memory_limit_bytes is None and m.fuel_limit is None
    caps = m.wasi_capabilities
    assert (caps.filesystem, caps.network, caps.clock, caps.env_vars) == (False, False, False, [])
    assert str(m) == repr(m) == "PluginManifest(name='resize', version='1.0.0', inputs=0, outputs=0)"
    assert PluginManifest.default_memory_limit() == 67108864
    assert PluginManifest.default_fuel_limit() == 1000000000


def test_json_round_trip_keeps_every_attribute():
    m = PluginManifest(
        "resize", "2.0.0", "d", abi_version=1,
        inputs=[PluginParamDef("image", "String", True, "the image"), PluginParamDef("w", "Integer")],
        outputs=[PluginParamDef("out", "Object")], memory_limit_bytes=0, fuel_limit=2**64 - 1,
        wasi_capabilities=PluginWasiCapabilities(clock=True, env_vars=["TZ"]))
    back = PluginManifest.from_json(m.to_json())
    for attr in ("name", "version", "description", "abi_version", "memory_limit_bytes", "fuel_limit"):
        assert getattr(back, attr) == getattr(m, attr)
    assert [(p.name, p.param_type, p.required, p.description) for p in back.inputs] == [
        ("image", "String", True, "the image"), ("w", "Integer", False, None)]
    assert back.wasi_capabilities.clock and back.wasi_capabilities.env_vars == ["TZ"]
    assert m.to_json().startswith('{"name":"resize","version":"2.0.0","description":"d","abi_version":1,')


def test_from_json_reports_reading_and_validation_failures():
    with pytest.raises(ValueError) as empty_name:
        PluginManifest.from_json(PluginManifest("", "1.0", "d").to_json())
    assert str(empty_name.value) == "plugin manifest error: manifest 'name' must not be empty"
    with pytest.raises(ValueError, match=r"^plugin ABI mismatch: plugin ABI version 2 does not match host version 1$"):
        PluginManifest.from_json(PluginManifest("p", "1", "d", abi_version=2).to_json())
    with pytest.raises(ValueError, match=r"^plugin manifest error: invalid manifest JSON: missing field `name` at line 1"):
        PluginManifest.from_json("{}")
    with pytest.raises(TypeError):
        PluginManifest.from_json(b"{}")


def test_getters_return_fresh_copies():
    m = PluginManifest("p", "1", "d", inputs=[PluginParamDef("a", "String")])
    first, second = m.inputs, m.inputs
    assert first is not second
    first.append(PluginParamDef("b", "String"))
    assert len(m.inputs) == 1 and len(second) == 1
    caps = PluginWasiCapabilities(env_vars=["A"])
    caps.env_vars.append("B")
    assert caps.env_vars == ["A"]


@pytest.mark.parametrize("call, error", [
    (lambda: PluginManifest("p", "1", "d", inputs="abc"), TypeError),
    (lambda: PluginManifest("p", "1", "d", inputs=[1]), TypeError),
    (lambda: PluginManifest("p", "1", "d", abi_version=-1), OverflowError),
    (lambda: PluginManifest("p", "1", "d", abi_version=2**32), OverflowError),
    (lambda: PluginManifest("p", "1", "d", fuel_limit=-5), OverflowError),
    (lambda: PluginManifest("p", "1", "d", wasi_capabilities={}), TypeError),
    (lambda: PluginManifest("p", "1"), TypeError),
    (lambda: PluginParamDef("a", "String", required=1), TypeError),
    (lambda: PluginWasiCapabilities(env_vars="HOME"), TypeError),
    (lambda: PluginError("Load"), TypeError),
])
def test_wrong_arguments_are_refused(call, error):
    with pytest.raises(error):
        call()


def test_text_forms():
    assert str(PluginParamDef("a", "String", required=True)) == "PluginParamDef(name='a', type='String', required=true)"
    assert repr(PluginWasiCapabilities()) == "WasiCapabilities(filesystem=false, network=false, clock=false, env_vars=[])"
    caps = PluginWasiCapabilities(True, False, True, ['A"B', "C\\D", "t\tn\n"])
    assert repr(caps) == ('WasiCapabilities(filesystem=true, network=false, clock=true, '
                          'env_vars=["A\\"B", "C\\\\D", "t\\tn\\n"])')
    err = PluginError("NotAKind", "it broke")
    assert str(err) == "it broke" and err.variant == "NotAKind" and err.message == "it broke"
    assert repr(err) == "PluginError(variant='NotAKind', message='it broke')"


def test_class_docs_and_signatures():
    assert PluginManifest.__doc__.startswith("Plugin manifest declaring metadata, I/O schema, and resource limits.")
    assert PluginManifest.__text_signature__ == (
        "(name, version, description, abi_version=None, inputs=None, outputs=None, "
        "memory_limit_bytes=None, fuel_limit=None, wasi_capabilities=None)")
    assert PluginWasiCapabilities.__text_signature__ == "(filesystem=False, network=False, clock=False, env_vars=None)"
    assert PluginWasiCapabilities.__doc__.startswith(
        "WASI sandbox capabilities for a plugin.\n\nAll capabilities default to disabled for maximum isolation.")
    assert PluginManifest.from_json.__doc__.startswith("Parse and validate a manifest from a JSON string.")
    assert PluginError.variant.__doc__.startswith("Error variant name.\n\nOne of: Load, Instantiation,")
    assert not issubclass(PluginError, BaseException)
    assert native.__all__.index("PluginManifest") < native.__all__.index("PluginError")
