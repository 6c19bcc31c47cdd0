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
    assert "every symbolic link followed, the links the kernel makes" in doc
    assert "/proc/self/root/etc/hostname is judged as /etc/hostname" in doc


def shipped_enforcers():
    """(template name, enforcer) for every shipped template that blocks paths."""
    registry = TemplateRegistry()
    for listed in registry.list_templates():
        name, author = listed[:-1].split(" (by ")
        envelope = json.loads(registry.get_template(name, author))["envelope"]
        if envelope["data_access"]["blocked_paths"]:
            yield name, envelope["data_access"]["blocked_paths"], StrictEnforcer(
                ConstraintEnvelope.from_json(json.dumps(envelope)))


def kernel_links(path):
    """The spellings of an absolute path through the links the kernel gives every process."""
    relative = str(path).lstrip("/")
    return [f"/proc/self/root/{relative}", f"/proc/thread-self/root/{relative}", f"/proc/{os.getpid()}/root/{relative}",
            f"/proc/self/root/proc/self/root/{relative}"]


def test_the_shipped_templates_block_a_walk_through_the_links_the_kernel_makes():
    checked = 0
    for name, blocked, enforcer in shipped_enforcers():
        for entry in blocked:
            existing = [os.path.join(entry, n) for n in sorted(os.listdir(entry))[:3]] if os.path.isdir(entry) else []
            for target in existing + [os.path.join(entry, "not-there/x.txt")]:
                for path in kernel_links(target):
                    detail = enforcer.check_detailed("read", resource_path=path)
                    assert detail.verdict == "blocked", (name, path)
                    assert "is blocked: it leads to '" in detail.reason, detail.reason
                    checked += 1
    assert checked > 0
    # What the software template approves, FileReaderNode reads; what it blocks through a
    # kernel link is the very file the node would have read.
    (_, _, software), = [(n, b, e) for n, b, e in shipped_enforcers() if n == "software"]
    content = read_node("/proc/self/root/etc/hostname")
    with open("/etc/hostname", "rb") as f:
        assert (content if isinstance(content, bytes) else content.encode()) == f.read()
    assert software.check("read", resource_path="/proc/self/root/etc/hostname") == "blocked"


def test_blocked_and_allowed_paths_judge_where_a_path_leads(tree):
    enforcer = enforcer_with(blocked_paths=[f"{tree}/secret/"])
    for path in kernel_links(tree / "secret" / "s.txt") + [f"/proc/self/cwd/../secret/s.txt"]:
        detail = enforcer.check_detailed("read", resource_path=path)
        assert (detail.verdict, detail.reason) == ("blocked", f"path '{os.path.normpath(path)}' is blocked: it leads to "
                                                              f"'{tree}/secret/s.txt'"), path
    # A link of the user's own leads where it points, and a link to a blocked entry blocks too.
    os.symlink(tree / "secret", tree / "open" / "shortcut")
    assert enforcer.check("read", resource_path="shortcut/s.txt") == "blocked"
    linked = enforcer_with(blocked_paths=[f"{tree}/open/shortcut"])
    assert linked.check("read", resource_path=f"{tree}/secret/s.txt") == "blocked"
    # An allowlist admits only what the path leads to: the kernel's spelling of an allowed
    # file is allowed, a link out of the allowed directory is not.
    allowed = enforcer_with(read_paths=["."])
    assert allowed.check("read", resource_path=f"/proc/self/root{tree}/open/o.txt") == "auto_approved"
    assert read_node(f"/proc/self/root{tree}/open/o.txt") == "open"
    detail = allowed.check_detailed("read", resource_path="shortcut/s.txt")
    assert (detail.verdict, detail.reason) == ("blocked", f"path '{tree}/open/shortcut/s.txt' is not in the read "
                                                          f"allowlist: it leads to '{tree}/secret/s.txt'")
