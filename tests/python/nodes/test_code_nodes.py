"""The code nodes through the Python face: the default registry offers them, a workflow runs
Python code in a child and gets its variables back, and a syntax check reports a fault as
an output."""

import pytest

import verided
from error_support import chain_text

CODE_FAMILY = ["EmbeddedPythonNode", "EmbeddedJSNode", "SubprocessNode", "CodeValidationNode"]


def run_one(node_type, config, inputs):
    registry = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    builder.add_node(node_type, "n", config)
    runtime = verided.Runtime(registry)
    return runtime.execute(builder.build(registry), inputs)["results"]["n"]


def test_default_registry_offers_the_code_family():
    registry = verided.NodeRegistry()
    for name in CODE_FAMILY:
        assert registry.has_type(name), name


def test_python_code_runs_in_a_child_and_hands_its_variables_back():
    out = run_one("EmbeddedPythonNode", {},
                  {"code": "import math\ny = math.floor(x * 2.5)\nprint('done')",
                   "output_vars": ["y"], "inputs": {"x": 3}})
    assert out["outputs"] == {"y": 7}
    assert out["stdout"] == "done"
    assert out["stderr"] == ""
    assert isinstance(out["execution_time_ms"], int)


def test_subprocess_output_and_validation_faults_are_outputs():
    out = run_one("SubprocessNode", {"allowed_commands": ["echo"]}, {"command": "echo", "args": ["hi"]})
    assert out["stdout"] == "hi\n" and out["exit_code"] == 0 and out["timed_out"] is False
    checked = run_one("CodeValidationNode", {}, {"code": "{\"a\": }", "language": "json"})
    assert checked["valid"] is False
    assert checked["errors"][0]["line"] == 1
    assert checked["language"] == "json"


@pytest.mark.parametrize("code", ["[=", "[.]", "[[[-", "\u00e9", "\u0432&", "S\ufefe", "a." * 100000 + "a = 1"])
def test_toml_validation_answers_hostile_text_with_a_verdict(code):
    checked = run_one("CodeValidationNode", {}, {"code": code, "language": "toml"})
    assert checked["valid"] is False
    assert checked["errors"][0]["line"] == 1
    assert checked["errors"][0]["message"]


def test_toml_validation_accepts_text_in_any_script():
    code = '"\u00e9t\u00e9" = "\u0416 \ufefe"\nml = """a\\\n   \u00e9b"""\n# \ufb26\n'
    assert run_one("CodeValidationNode", {}, {"code": code, "language": "toml"})["valid"] is True


# (node type, code that sets `total` but not `totl`, code that sets one non-finite output)
SCRIPT_NODES = [
    ("EmbeddedPythonNode", "total = 1\nnothing = None", "bad = [1.0, float('inf')]\nok = 1"),
    ("EmbeddedJSNode", "total = 1; nothing = null;", "bad = [1, Infinity]; ok = 1;"),
]


@pytest.mark.parametrize("node_type,sets_total,_", SCRIPT_NODES, ids=[row[0] for row in SCRIPT_NODES])
def test_a_declared_output_the_code_never_set_fails_the_node_naming_it(node_type, sets_total, _):
    with pytest.raises(RuntimeError) as raised:
        run_one(node_type, {}, {"code": sets_total, "output_vars": ["totl", "total", "nothing"]})
    assert 'the code never set the output variable(s) ["totl"] named in output_vars' in chain_text(raised.value)
    # The names it did set, None or null included, come back.
    out = run_one(node_type, {}, {"code": sets_total, "output_vars": ["total", "nothing"]})
    assert out["outputs"] == {"total": 1, "nothing": None}


@pytest.mark.parametrize("node_type,_,sets_non_finite", SCRIPT_NODES, ids=[row[0] for row in SCRIPT_NODES])
def test_a_non_finite_output_is_named_not_lost(node_type, _, sets_non_finite):
    with pytest.raises(RuntimeError) as raised:
        run_one(node_type, {}, {"code": sets_non_finite, "output_vars": ["ok", "bad"]})
    assert "output variables hold a number JSON cannot carry (NaN or an infinity): bad" in chain_text(raised.value)
