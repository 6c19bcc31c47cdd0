"""The code nodes through the Python face: the default registry offers them, a workflow runs
Python code in a child and gets its variables back, and a syntax check reports a fault as
an output."""

import pytest

import verided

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
