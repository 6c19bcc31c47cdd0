"""AgentManifest, AppManifest and GovernanceSection: construction and validation texts,
TOML read and written in field order, the refusals of the reader, and the agent card."""

import uuid

import pytest

from verided._verided import AgentCard, AgentManifest, AppManifest, GovernanceSection

try:
    import tomllib
except ImportError:  # pragma: no cover - Python < 3.11
    tomllib = None

VALIDATION = "manifest validation failed: validation failed: "
PARSE = "failed to parse manifest: "

FULL = """
name = "researcher"
version = "1.2.0"
module = "agents.research"
class_name = "Researcher"
description = "Finds things"
capabilities = ["search", "search"]
tools = ["web"]
models = ["gpt-4o"]
extra = 5

[governance]
posture = "Supervised"
max_budget_microdollars = 5000000
unknown = true
"""


def manifest(**overrides):
    fields = dict(name="a", version="1", module="m", class_name="C")
    fields.update(overrides)
    return AgentManifest(**fields)


def test_governance_section():
    section = GovernanceSection(posture="Supervised", max_budget_microdollars=5000000)
    assert (section.posture, section.constraints, section.max_budget_microdollars) == ("Supervised", None, 5000000)
    assert repr(section) == ('GovernanceSection(posture=Some("Supervised"), constraints=None, '
                             'max_budget_microdollars=Some(5000000))')
    assert GovernanceSection.__text_signature__ == "(posture=None, constraints=None, max_budget_microdollars=None)"
    assert GovernanceSection.__doc__.splitlines()[0] == "Governance constraints for an agent manifest."
    assert GovernanceSection(max_budget_microdollars=2 ** 64 - 1).max_budget_microdollars == 2 ** 64 - 1
    for bad, error in [(-1, OverflowError), (2 ** 64, OverflowError), ("5", TypeError), (1.5, TypeError)]:
        with pytest.raises(error):
            GovernanceSection(max_budget_microdollars=bad)
    with pytest.raises(TypeError):
        GovernanceSection(posture=3)


@pytest.mark.parametrize("overrides, field", [
    ({"name": "   "}, "name"),
    ({"name": "", "version": ""}, "name"),
    ({"version": "\t"}, "version"),
    ({"module": ""}, "module"),
    ({"class_name": ""}, "class_name"),
])
def test_agent_manifest_validation(overrides, field):
    with pytest.raises(ValueError) as info:
        manifest(**overrides)
    assert str(info.value) == VALIDATION + f"'{field}' must not be empty"


def test_agent_manifest_fields_and_copies():
    section = GovernanceSection(constraints="env.toml")
    m = manifest(description="d", capabilities=("x", "x"), tools=["t"], models=[], governance=section)
    assert (m.name, m.version, m.module, m.class_name, m.description) == ("a", "1", "m", "C", "d")
    assert m.capabilities == ["x", "x"] and m.tools == ["t"] and m.models == []
    m.tools.append("more")
    assert m.tools == ["t"]
    assert m.governance is not m.governance and m.governance.constraints == "env.toml"
    assert manifest().governance is None and manifest().capabilities == []
    with pytest.raises(TypeError, match="Can't extract `str` to `Vec`"):
        manifest(capabilities="search")
    with pytest.raises(TypeError):
        manifest(governance={"posture": "x"})
    with pytest.raises(TypeError):
        manifest(tools=[1])
    assert repr(manifest(name='say "hi"')) == ('AgentManifest(name="say \\"hi\\"", version="1", module="m", '
                                               'class_name="C")')
    assert AgentManifest.__text_signature__ == ("(name, version, module, class_name, description=None, "
                                                "capabilities=None, tools=None, models=None, governance=None)")


def test_toml_reading_and_the_written_form(tmp_path):
    m = AgentManifest.from_toml_str(FULL)
    assert m.capabilities == ["search", "search"] and m.tools == ["web"] and m.models == ["gpt-4o"]
    assert (m.governance.posture, m.governance.constraints, m.governance.max_budget_microdollars) == \
        ("Supervised", None, 5000000)
    text = m.to_toml()
    keys = [line.split("=")[0].strip() for line in text.splitlines() if "=" in line]
    assert keys == ["name", "version", "module", "class_name", "description", "capabilities", "tools", "models",
                    "posture", "max_budget_microdollars"]
    assert text.index("[governance]") > text.index("models")
    again = AgentManifest.from_toml_str(text)
    assert (again.name, again.description, again.capabilities, again.governance.max_budget_microdollars) == \
        (m.name, m.description, m.capabilities, m.governance.max_budget_microdollars)
    if tomllib:
        assert tomllib.loads(text)["governance"] == {"posture": "Supervised", "max_budget_microdollars": 5000000}
    bare = manifest().to_toml()
    assert "description" not in bare and "governance" not in bare
    if tomllib:
        assert tomllib.loads(bare) == {"name": "a", "version": "1", "module": "m", "class_name": "C",
                                       "capabilities": [], "tools": [], "models": []}
    path = tmp_path / "agent.toml"
    path.write_text(FULL)
    assert AgentManifest.from_toml(str(path)).name == "researcher"


def test_empty_governance_table():
    m = AgentManifest.from_toml_str('name="a"\nversion="1"\nmodule="m"\nclass_name="C"\ngovernance = {}\n')
    g = m.governance
    assert (g.posture, g.constraints, g.max_budget_microdollars) == (None, None, None)
    assert "[governance]" in m.to_toml()


@pytest.mark.parametrize("document, start, end", [
    ('name="a"\nversion="1"\nmodule="m"\n', PARSE + "invalid TOML: ", None),
    ('name="a"\nversion="1"\nmodule="m"\nclass_name=""\n', PARSE + "validation failed: ",
     "'class_name' must not be empty"),
    ('name=1\nversion="1"\nmodule="m"\nclass_name="C"\n', PARSE + "invalid TOML: ", None),
    ('name="a"\nversion="1"\nmodule="m"\nclass_name="C"\n[governance]\nmax_budget_microdollars=-1\n',
     PARSE + "invalid TOML: ", None),
    ('name="a"\nname="b"\n', PARSE + "invalid TOML: ", None),
    ("not toml at all", PARSE + "invalid TOML: ", None),
])
def test_toml_refusals(document, start, end):
    with pytest.raises(ValueError) as info:
        AgentManifest.from_toml_str(document)
    assert str(info.value).startswith(start)
    if end:
        assert str(info.value).endswith(end)


def test_file_failures_are_value_errors(tmp_path):
    with pytest.raises(ValueError) as info:
        AgentManifest.from_toml(str(tmp_path / "missing.toml"))
    assert str(info.value).startswith(PARSE + "I/O error reading manifest: ")
    latin = tmp_path / "latin.toml"
    latin.write_bytes('name = "caf\xe9"\n'.encode("latin-1"))
    for reader in (AgentManifest.from_toml, AppManifest.from_toml):
        with pytest.raises(ValueError) as info:
            reader(str(latin))
        assert str(info.value) == PARSE + "I/O error reading manifest: stream did not contain valid UTF-8"
    with pytest.raises(ValueError, match="I/O error reading manifest: "):
        AgentManifest.from_toml(tmp_path / "missing.toml")  # a path-like is the path it stands for
    with pytest.raises(TypeError):
        AgentManifest.from_toml(b"missing.toml")


def test_budget_beyond_toml_integers():
    m = manifest(governance=GovernanceSection(max_budget_microdollars=2 ** 63))
    assert m.to_agent_card().name == "a"
    with pytest.raises(RuntimeError) as info:
        m.to_toml()
    assert str(info.value).startswith("failed to serialize manifest: TOML serialization failed: ")


def test_agent_card():
    m = AgentManifest.from_toml_str(FULL)
    card = m.to_agent_card()
    assert isinstance(card, AgentCard)
    assert (card.name, card.description, card.capabilities) == ("researcher", "Finds things", ["search", "search"])
    assert uuid.UUID(card.id).version == 4 and len(card.id) == 36 and card.id == card.id.lower()
    assert m.to_agent_card().id != card.id
    plain = manifest().to_agent_card()
    assert plain.description == "" and plain.capabilities == []


def test_app_manifest(tmp_path):
    app = AppManifest("suite", "0.1", agents=["a.toml", "b.toml"])
    assert (app.name, app.version, app.description, app.agents) == ("suite", "0.1", None, ["a.toml", "b.toml"])
    assert repr(app) == 'AppManifest(name="suite", version="0.1", agents=["a.toml", "b.toml"])'
    text = app.to_toml()
    assert [line.split("=")[0].strip() for line in text.splitlines() if "=" in line] == ["name", "version", "agents"]
    path = tmp_path / "app.toml"
    path.write_text(AppManifest("suite", "0.1", description="d").to_toml())
    read = AppManifest.from_toml(str(path))
    assert (read.description, read.agents) == ("d", [])
    with pytest.raises(ValueError) as info:
        AppManifest("x", " ")
    assert str(info.value) == VALIDATION + "'version' must not be empty"
    with pytest.raises(ValueError) as info:
        AppManifest.from_toml_str('name="x"\n')
    assert str(info.value).startswith(PARSE + "invalid TOML: ")
    with pytest.raises(TypeError, match="Can't extract `str` to `Vec`"):
        AppManifest("x", "1", agents="a")
