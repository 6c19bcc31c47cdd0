"""Path rules and the file nodes mean the same file: a relative path (and a relative rule
entry) is made absolute against the working directory before any rule judges it, so that what
the enforcer approves is what FileReaderNode reads and what it blocks the node is never given.
Every spelling of one file ("..", ".", doubled and trailing slashes) is judged alike."""

import json
import os

import pytest

import verided
from verided._verided import ConstraintEnvelope, StrictEnforcer, TemplateRegistry


def read_node(path):
    registry = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    builder.add_node("FileReaderNode", "n", {})
    return verided.Runtime(registry).execute(builder.build(registry), {"path": path})["results"]["n"]["content"]


def enforcer_with(**data_access):
    envelope = json.loads(ConstraintEnvelope().to_json())
    envelope["data_access"].update(data_access)
    return StrictEnforcer(ConstraintEnvelope.from_json(json.dumps(envelope)))


def up_to_root(path):
    """A relative spelling of an absolute path, from the working directory up to the root."""
    return "../" * (os.getcwd().count("/") + 2) + str(path).lstrip("/")


@pytest.fixture
def tree(tmp_path, monkeypatch):
    (tmp_path / "secret").mkdir()
    (tmp_path / "secret" / "s.txt").write_text("secret")
    (tmp_path / "open").mkdir()
    (tmp_path / "open" / "o.txt").write_text("open")
    monkeypatch.chdir(tmp_path / "open")
    return tmp_path


def spellings(tree, name):
    """The same file written absolute, relative, and with every lexical detour."""
    target = tree / name
    return [str(target), up_to_root(target), os.path.relpath(target), "./" + os.path.relpath(target),
            str(target).replace("/", "//"), f"{tree}/open/../{name}", f"{tree}/./{name}"]


def test_blocked_absolute_directory_blocks_every_spelling_of_a_file_below_it(tree):
    enforcer = enforcer_with(blocked_paths=[f"{tree}/secret/"])
    for path in spellings(tree, "secret/s.txt"):
        detail = enforcer.check_detailed("read", resource_path=path)
        assert detail.verdict == "blocked", path
        assert detail.reason == f"path '{tree}/secret/s.txt' is blocked"
    for path in spellings(tree, "open/o.txt"):
        assert enforcer.check("read", resource_path=path) == "auto_approved", path
        assert read_node(path) == "open"  # the approved file is the one the node reads


def test_relative_entries_judge_absolute_paths(tree):
    enforcer = enforcer_with(blocked_paths=["../secret"])  # relative to the working directory, tree/open
    assert enforcer.check("read", resource_path=f"{tree}/secret/s.txt") == "blocked"
    assert enforcer.check("read", resource_path=f"{tree}/open/o.txt") == "auto_approved"


def test_the_read_allow_list_keeps_holding(tree):
    enforcer = enforcer_with(read_paths=["."])  # the working directory, tree/open
    for path in spellings(tree, "open/o.txt"):
        assert enforcer.check("read", resource_path=path) == "auto_approved", path
    for path in spellings(tree, "secret/s.txt"):
        detail = enforcer.check_detailed("read", resource_path=path)
        assert detail.verdict == "blocked", path
        assert detail.reason == f"path '{tree}/secret/s.txt' is not in the read allowlist"


def test_the_software_template_blocks_a_relative_walk_to_a_blocked_system_file(tree):
    registry = TemplateRegistry()
    (name, author), = [n[:-1].split(" (by ") for n in registry.list_templates() if n.startswith("software ")]
    envelope = ConstraintEnvelope.from_json(json.dumps(json.loads(registry.get_template(name, author))["envelope"]))
    enforcer = StrictEnforcer(envelope)
    for path in ["/etc/hostname", up_to_root("/etc/hostname"), "/etc//hostname", "/tmp/../etc/hostname"]:
        assert enforcer.check("read", resource_path=path) == "blocked", path


def test_the_docstring_says_how_paths_and_symbolic_links_are_read():
    doc = StrictEnforcer.__doc__
    assert "made absolute, lexically, against the\nworking directory" in doc
    assert "Symbolic links are not followed" in doc
