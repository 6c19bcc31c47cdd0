"""WorkflowTemplate: placeholders, derivations, instantiation and the JSON form."""

import inspect
import json

import pytest

import verided._verided as v

EMPTY = json.dumps({"version": "1.0", "nodes": [], "connections": [], "enable_cycles": False})


def definition(*configs):
    return json.dumps({
        "version": "2.0",
        "nodes": [{"type_name": "NoOpNode", "node_id": f"n{i}", "config": c} for i, c in enumerate(configs)],
        "connections": [],
        "enable_cycles": False,
    })


def test_empty_template():
    t = v.WorkflowTemplate(EMPTY)
    assert (t.name, t.description, t.parameters()) == ("", "", [])
    assert repr(t) == 'WorkflowTemplate(name="", params=[])'
    doc = json.loads(t.to_json())
    assert list(doc) == ["definition", "defaults", "name", "description"]
    assert (doc["defaults"], doc["name"], doc["description"]) == ({}, "", "")
    assert "cycle_groups" not in doc["definition"]
    assert str(inspect.signature(v.WorkflowTemplate)) == "(definition_json)"


def test_parameters_are_found_everywhere_once_and_sorted():
    t = v.WorkflowTemplate(definition(
        {"a": "{{zeta}} and {{ zeta }}", "b": ["x", {"deep": "{{alpha}}"}]},
        {"c": {"m": ["{{mid}}"]}, "blank": "{{   }}", "open": "{{never closed", "n": 3},
    ))
    assert t.parameters() == ["alpha", "mid", "zeta"]
    assert repr(t.with_name('q"n')) == 'WorkflowTemplate(name="q\\"n", params=["alpha", "mid", "zeta"])'


def test_derivations_copy_and_leave_the_receiver():
    base = v.WorkflowTemplate(definition({"x": "{{x}}"}))
    named = base.with_name("first").with_name("second")
    described = named.with_description("about")
    assert (base.name, named.name, described.name, described.description) == ("", "second", "second", "about")

    d1 = base.with_defaults({"x": 1})
    d2 = d1.with_defaults({"y": 2})
    assert json.loads(d1.to_json())["defaults"] == {"x": 1}
    assert json.loads(d2.to_json())["defaults"] == {"y": 2}
    assert json.loads(d2.with_defaults({}).to_json())["defaults"] == {}
    assert json.loads(base.to_json())["defaults"] == {}


def test_instantiate():
    t = v.WorkflowTemplate(definition({"count": "{{count}}", "label": "n={{name}}", "keep": 7}))
    out = json.loads(t.instantiate({"count": 5, "name": "abc", "unused": True}))
    assert out["nodes"][0]["config"] == {"count": 5, "label": "n=abc", "keep": 7}
    assert out["version"] == "2.0"

    # Defaults fill in; given parameters win over them.
    with_defaults = t.with_defaults({"count": [1, 2], "name": "dflt"})
    assert json.loads(with_defaults.instantiate({}))["nodes"][0]["config"]["count"] == [1, 2]
    assert json.loads(with_defaults.instantiate({"name": "given"}))["nodes"][0]["config"]["label"] == "n=given"


@pytest.mark.parametrize(
    "config, params, message",
    [
        ({"a": "{{count}}"}, {}, "template instantiation failed: missing parameter: count"),
        ({"a": "n={{count}}"}, {"count": 5},
         "template instantiation failed: parameter type mismatch for 'count': "
         "expected string for string interpolation"),
    ],
)
def test_instantiate_failures(config, params, message):
    with pytest.raises(ValueError) as err:
        v.WorkflowTemplate(definition(config)).instantiate(params)
    assert str(err.value) == message


@pytest.mark.parametrize(
    "call, param",
    [
        (lambda t: t.with_name(1), "name"),
        (lambda t: t.with_description(None), "description"),
        (lambda t: t.with_defaults([("a", 1)]), "defaults"),
        (lambda t: t.instantiate("x"), "params"),
        (lambda t: v.WorkflowTemplate.from_json(b"{}"), "json_str"),
        (lambda t: v.WorkflowTemplate(1), "definition_json"),
    ],
)
def test_argument_types(call, param):
    with pytest.raises(TypeError) as err:
        call(v.WorkflowTemplate(EMPTY))
    assert f"while processing '{param}'" in err.value.__notes__


def test_json_round_trip():
    t = (v.WorkflowTemplate(definition({"a": "{{x}}", "b": [1.5, None, {"c": "d"}]}))
         .with_name("tpl").with_description("desc").with_defaults({"x": "1", "z": {"n": [True]}}))
    back = v.WorkflowTemplate.from_json(t.to_json())
    assert back.to_json() == t.to_json()
    assert (back.name, back.description, back.parameters()) == ("tpl", "desc", ["x"])


@pytest.mark.parametrize(
    "text, fragment",
    [
        ("{}", "definition"),
        ('{"definition": %s, "definition": %s}' % (EMPTY, EMPTY), "duplicate field `definition`"),
        ('{"definition": %s} x' % EMPTY, ""),
        ("not json", ""),
    ],
)
def test_from_json_failures(text, fragment):
    with pytest.raises(ValueError) as err:
        v.WorkflowTemplate.from_json(text)
    assert str(err.value).startswith("deserialization failed: ")
    assert fragment in str(err.value)


def test_from_json_minimal_and_array_forms():
    only = v.WorkflowTemplate.from_json('{"definition": %s, "extra": 1}' % EMPTY)
    assert (only.name, only.description, json.loads(only.to_json())["defaults"]) == ("", "", {})
    arr = v.WorkflowTemplate.from_json('[%s, {"p": 1}, "n"]' % EMPTY)
    assert (arr.name, arr.description, json.loads(arr.to_json())["defaults"]) == ("n", "", {"p": 1})


def test_constructor_refuses_non_definitions():
    with pytest.raises(ValueError) as err:
        v.WorkflowTemplate('{"nodes": []}')
    assert str(err.value).startswith("invalid workflow definition: ")
