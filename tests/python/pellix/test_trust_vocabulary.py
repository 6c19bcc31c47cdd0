"""The trust vocabulary: levels, capabilities, postures of the VRIX naming and posture records."""

import subprocess
import sys

import pytest

from verided._verided import Capability, TrustLevel, TrustPosture, VrixPosture

LEVELS = ["untrusted", "restricted", "supervised", "autonomous", "full"]
CAPABILITIES = ["llm_call", "tool_call", "external_api_call", "file_read", "file_write", "database_read",
                "database_write", "delegation", "code_execution", "trust_management"]
MINIMUM = dict(zip(CAPABILITIES, [1, 2, 2, 3, 3, 2, 2, 3, 4, 4]))
MAX = 18446744073709551615


def level(name):
    return getattr(TrustLevel, name)()


def test_levels_number_name_and_compare_within_the_class():
    for number, name in enumerate(LEVELS):
        made = level(name)
        assert (made.as_u8(), repr(made)) == (number, f"TrustLevel.{name}")
    assert TrustLevel.full() == TrustLevel.full() and TrustLevel.full() is not TrustLevel.full()
    assert TrustLevel.full() != TrustLevel.autonomous()
    assert TrustLevel.full() != 4 and not (TrustLevel.full() == 4)
    assert TrustLevel.restricted().as_u8() < TrustLevel.full().as_u8()


@pytest.mark.parametrize("cls", [TrustLevel, Capability, VrixPosture])
def test_enumerations_have_no_constructor_and_refuse_ordering(cls):
    with pytest.raises(TypeError):
        cls()
    some = getattr(cls, {"TrustLevel": "full", "Capability": "llm_call", "VrixPosture": "delegated"}[cls.__name__])()
    for compare in (lambda a, b: a < b, lambda a, b: a <= b, lambda a, b: a > b, lambda a, b: a >= b):
        with pytest.raises(TypeError):
            compare(some, some)


def test_levels_and_postures_are_unhashable_capabilities_hash_the_same_everywhere():
    for unhashable in (TrustLevel.full(), VrixPosture.delegated()):
        with pytest.raises(TypeError):
            hash(unhashable)
        with pytest.raises(TypeError):
            {unhashable}
    assert len({Capability.llm_call(), Capability.llm_call()}) == 1
    here = [hash(getattr(Capability, name)()) for name in CAPABILITIES]
    assert len(set(here)) == 10
    code = ("from verided._verided import Capability\n"
            f"print([hash(getattr(Capability, n)()) for n in {CAPABILITIES!r}])")
    # A fresh process with another hash seed gives the same hashes.
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                         env={**__import__("os").environ, "PYTHONHASHSEED": "12345"}).stdout
    assert out.strip() == repr(here)


def test_capabilities_minimum_levels_and_for_level():
    for name in CAPABILITIES:
        cap = getattr(Capability, name)()
        assert repr(cap) == f"Capability.{name}"
        assert cap.minimum_level() == level(LEVELS[MINIMUM[name]])
    assert Capability.for_level(TrustLevel.untrusted()) == []
    expected = {
        "restricted": ["llm_call"],
        "supervised": ["llm_call", "tool_call", "external_api_call", "database_read", "database_write"],
        "autonomous": ["llm_call", "tool_call", "external_api_call", "file_read", "file_write", "database_read",
                       "database_write", "delegation"],
        "full": CAPABILITIES,
    }
    for name, names in expected.items():
        assert Capability.for_level(level=level(name)) == [getattr(Capability, n)() for n in names]
    with pytest.raises(TypeError, match="TrustLevel"):
        Capability.for_level(VrixPosture.supervised())


def test_postures_of_the_vrix_naming():
    table = [("pseudo_agent", "pseudo", "untrusted"), ("supervised", "supervised", "restricted"),
             ("shared_planning", "shared_planning", "supervised"),
             ("continuous_insight", "continuous_insight", "autonomous"), ("delegated", "delegated", "full")]
    for ctor, shown, maps_to in table:
        posture = getattr(VrixPosture, ctor)()
        assert repr(posture) == f"VrixPosture.{shown}"
        assert posture.to_trust_level() == level(maps_to)
        assert posture == getattr(VrixPosture, ctor)()
    assert VrixPosture.delegated() != TrustLevel.full()


@pytest.mark.parametrize("name, network, filesystem, code, delegation, llm, tools, count", [
    ("untrusted", False, False, False, False, 0, 0, 0),
    ("restricted", False, False, False, False, 5, 0, 1),
    ("supervised", True, False, False, False, 50, 20, 5),
    ("autonomous", True, True, False, True, 500, 200, 8),
    ("full", True, True, True, True, MAX, MAX, 10),
])
def test_posture_records_follow_the_level(name, network, filesystem, code, delegation, llm, tools, count):
    posture = TrustPosture(level(name))
    assert posture.level == level(name)
    assert (posture.allow_network, posture.allow_filesystem, posture.allow_code_execution,
            posture.allow_delegation) == (network, filesystem, code, delegation)
    assert (posture.max_llm_calls, posture.max_tool_calls) == (llm, tools)
    assert posture.capabilities == [c for c in CAPABILITIES if name != "untrusted" and MINIMUM[c] <= LEVELS.index(name)]
    assert len(posture.capabilities) == count
    assert repr(posture) == f"TrustPosture(level={name}, capabilities={count})"
    for cap in CAPABILITIES:
        assert posture.has_capability(cap) == (cap in posture.capabilities)


def test_posture_capabilities_argument_is_read_and_ignored():
    assert TrustPosture(TrustLevel.full(), capabilities=[]).capabilities == CAPABILITIES
    assert TrustPosture(TrustLevel.untrusted(), ["llm_call"]).capabilities == []
    assert TrustPosture(TrustLevel.restricted(), ("a", "b")).capabilities == ["llm_call"]
    for bad in ("file_read", [1], 5):
        with pytest.raises(TypeError):
            TrustPosture(TrustLevel.full(), capabilities=bad)
    with pytest.raises(TypeError, match="TrustLevel"):
        TrustPosture(3)


def test_has_capability_matches_names_exactly():
    posture = TrustPosture(TrustLevel.autonomous())
    assert posture.has_capability("file_read") and not posture.has_capability("code_execution")
    for near in ("File_Read", " file_read", "", "file_read "):
        assert posture.has_capability(capability=near) is False
    with pytest.raises(TypeError):
        posture.has_capability(3)
    assert posture is not TrustPosture(TrustLevel.autonomous())
    assert posture != TrustPosture(TrustLevel.autonomous())  # identity only


def test_text_signatures_and_docstrings():
    assert TrustPosture.__text_signature__ == "(level, capabilities=None)"
    assert TrustLevel.as_u8.__doc__.startswith("Returns the numeric value of this trust level (0-4).")
    assert Capability.for_level.__text_signature__ == "(level)"
    assert TrustLevel.untrusted.__doc__.startswith("No trust. The agent cannot perform any actions.")
    assert VrixPosture.pseudo_agent.__doc__.startswith("No autonomy — human-proxy only.")
    doc = TrustPosture.has_capability.__doc__
    assert 'Valid capability names: "llm_call", "tool_call"' in doc and doc.endswith('"trust_management".')
