"""TrustProject.resolve_operational_key_from_env: what a supervisor may inject at launch and
every refusal, each case in a fresh child process because the trust root is read once per
process; and the other key-related methods (export, legacy probe, posture, accessors)."""

import json
import os
import subprocess
import sys
import textwrap

import pytest

from verided._verided import TrustProject

FOREIGN_KEY = "11" * 32
NOT_HEX = ("key not found: operational signing key from {} is not valid hex (expected 64 hex characters = 32 bytes). "
           "The offending value is not echoed \u2014 it is key material.")
WRONG_LENGTH = ("key not found: operational signing key from {} has the wrong length: expected 32 bytes "
                "(64 hex characters), got {}")
FOREIGN = ("key not found: the supplied operational signer does not match this project's operational verifying key, "
           "derived from the genesis block (authority-bound for an envelope-bearing project; store-derived for an "
           "envelope-less one). Refusing to bind a foreign signing key \u2014 its signatures would fail verification.")

CHILD = """
    import json, sys
    from verided._verided import TrustProject
    p = TrustProject.load(sys.argv[1])
    try:
        bound = p.resolve_operational_key_from_env()
    except RuntimeError as e:
        print(json.dumps({"error": str(e)}))
    else:
        out = {"bound": bound, "export": p.export_operational_key_hex()}
        if bound:
            out["anchor"] = p.record_milestone("1", "signed after the hand-back")
        print(json.dumps(out))
"""


@pytest.fixture(scope="module")
def project(tmp_path_factory):
    target = tmp_path_factory.mktemp("keys") / "proj"
    created = TrustProject.create(str(target), "demo", "alice")
    key = created.export_operational_key_hex()
    files = target.parent / "files"
    files.mkdir()
    (files / "good.key").write_text(key + "\n")
    (files / "huge.key").write_text("a" * 4097)
    (files / "latin1.key").write_bytes(b"\xff" * 64)
    (files / "open.key").write_text(key)
    for name in ("good.key", "huge.key", "latin1.key"):
        (files / name).chmod(0o600)
    (files / "open.key").chmod(0o644)
    (files / "dir.key").mkdir()
    (files / "link.key").symlink_to(files / "good.key")
    return {"target": target, "key": key, "files": files,
            "authority": (target / "keys" / "authority.pub").read_text().strip()}


def child_env(project, spec):
    env = {k: v for k, v in os.environ.items() if not k.startswith("DRAVEL_")}
    for name, value in spec.items():
        value = value.format(key=project["key"], foreign=FOREIGN_KEY, files=project["files"],
                             root=project["target"], parent=project["target"].parent,
                             authority=project["authority"])
        env[f"DRAVEL_{name}"] = value
    return env


def resolve_in_child(project, spec):
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(CHILD), str(project["target"])],
                          env=child_env(project, spec), capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    # Key material never reaches an error text or a log line.
    assert project["key"] not in done.stdout + done.stderr
    return json.loads(done.stdout)


ARMED = {"TRUST_DIR": "{root}", "AUTHORITY_PUBKEY": "{authority}"}


@pytest.mark.parametrize(
    "spec, expected",
    [
        # Nothing injected: False, and the trust root is not even looked at.
        ({}, {"bound": False}),
        ({"OPERATIONAL_KEY": " \t ", "OPERATIONAL_KEY_FILE": "  "}, {"bound": False}),
        ({"OPERATIONAL_KEY": "", **ARMED}, {"bound": False}),
        # A bad key variable never falls back to the key file.
        ({"OPERATIONAL_KEY": "a" * 63, "OPERATIONAL_KEY_FILE": "{files}/good.key", **ARMED},
         {"error": NOT_HEX.format("DRAVEL_OPERATIONAL_KEY")}),
        ({"OPERATIONAL_KEY": "zz" * 32, "OPERATIONAL_KEY_FILE": "{files}/good.key", **ARMED},
         {"error": NOT_HEX.format("DRAVEL_OPERATIONAL_KEY")}),
        ({"OPERATIONAL_KEY": "a" * 62, **ARMED}, {"error": WRONG_LENGTH.format("DRAVEL_OPERATIONAL_KEY", 31)}),
        # Binding refusals.
        ({"OPERATIONAL_KEY": "{key}"},
         {"prefix": "constraint violation: an OPERATIONAL signing key is available to this process but no trust "
                    "root is configured, so binding it to {root} is REFUSED"}),
        ({"OPERATIONAL_KEY": "{key}", "TRUST_DIR": "  ", "AUTHORITY_PUBKEY": "{authority}"},
         {"prefix": "constraint violation: an OPERATIONAL signing key is available to this process but no trust "
                    "root is configured, so binding it to {root} is REFUSED"}),
        ({"OPERATIONAL_KEY": "{key}", "TRUST_DIR": "{parent}", "AUTHORITY_PUBKEY": "{authority}"},
         {"prefix": "constraint violation: the requested trust directory {root} is not the configured trust "
                    "project {parent} and is REFUSED for signing"}),
        ({"OPERATIONAL_KEY": "{key}", "TRUST_DIR": "{root}"},
         {"prefix": "constraint violation: refusing to bind the operational signing key to {root}: its genesis "
                    "block carries no authority signature this process could verify out-of-band"}),
        ({"OPERATIONAL_KEY": "{foreign}", **ARMED}, {"error": FOREIGN}),
        # Key-file rules.
        ({"OPERATIONAL_KEY_FILE": "{files}/huge.key", **ARMED},
         {"error": "key not found: operational key file {files}/huge.key exceeds 4096 bytes; a key file holds 64 "
                   "hex characters. Refusing to read it as private key material."}),
        ({"OPERATIONAL_KEY_FILE": "{files}/dir.key", **ARMED},
         {"error": "key not found: operational key file {files}/dir.key is not a regular file; refusing to read "
                   "private key material"}),
        ({"OPERATIONAL_KEY_FILE": "{files}/latin1.key", **ARMED},
         {"error": "key not found: operational key file {files}/latin1.key cannot be read: stream did not contain "
                   "valid UTF-8"}),
        ({"OPERATIONAL_KEY_FILE": "{files}/open.key", **ARMED},
         {"error": "key not found: operational key file {files}/open.key has mode 0644, which gives group or others "
                   "access; restrict it to its owner (chmod 600) before it is read as private key material"}),
        ({"OPERATIONAL_KEY_FILE": "{files}/absent.key", **ARMED},
         {"prefix": "key not found: operational key file {files}/absent.key cannot be opened: "}),
        # Accepted: the variable (trimmed) or a file holding the key and a newline.
        ({"OPERATIONAL_KEY": " {key}\n", **ARMED}, {"bound": True}),
        ({"OPERATIONAL_KEY": "{key}", "TRUST_DIR": " {root}\t", "AUTHORITY_PUBKEY": "{authority}"}, {"bound": True}),
        ({"OPERATIONAL_KEY": "", "OPERATIONAL_KEY_FILE": " {files}/good.key ", **ARMED}, {"bound": True}),
    ],
)
def test_resolution_from_the_environment(project, spec, expected):
    got = resolve_in_child(project, spec)
    fill = {"root": project["target"], "files": project["files"], "parent": project["target"].parent}
    if "bound" in expected:
        assert got.get("bound") is expected["bound"], got
        # A loaded project never exports, bound or not; a bound one signs.
        assert got["export"] is None
        assert got.get("anchor", "anc-").startswith("anc-")
        assert ("anchor" in got) == expected["bound"]
    elif "error" in expected:
        assert got == {"error": expected["error"].format(**fill)}
    else:
        assert "error" in got and got["error"].startswith(expected["prefix"].format(**fill)), got


def test_a_symbolic_link_as_key_file_is_refused(project):
    got = resolve_in_child(project, {"OPERATIONAL_KEY_FILE": "{files}/link.key", **ARMED})
    assert "error" in got and "is not a regular file" in got["error"], got


def test_nothing_injected_keeps_a_created_project_minted(tmp_path):
    code = f"""
        from verided._verided import TrustProject
        p = TrustProject.create({str(tmp_path / 'p')!r}, "demo", "alice")
        key = p.export_operational_key_hex()
        assert p.resolve_operational_key_from_env() is False
        assert p.export_operational_key_hex() == key
        print("ok")
    """
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=60,
                          env={k: v for k, v in os.environ.items() if not k.startswith("DRAVEL_")})
    assert done.stdout.strip() == "ok", done.stderr


def test_export_twice_then_legacy_probe_and_accessors(tmp_path):
    target = tmp_path / "proj"
    project = TrustProject.create(str(target), "My Project", "bob")
    first, second = project.export_operational_key_hex(), project.export_operational_key_hex()
    assert first == second and len(first) == 64 and set(first) <= set("0123456789abcdef")
    assert (project.trust_dir(), project.project_name(), project.author()) == (str(target), "My Project", "bob")
    assert project.legacy_operational_key_path() is None
    (target / "keys" / "private.key").mkdir()
    assert project.legacy_operational_key_path() == str(target / "keys" / "private.key")


@pytest.mark.parametrize("stored, shown", [("supervised", "Supervised"), ("Full", "Full"), ("SUPERVISED", None),
                                           (" full", None), (None, None)])
def test_posture_reads_two_spellings_only(tmp_path, stored, shown):
    target = tmp_path / "proj"
    TrustProject.create(str(target), "demo", "alice")
    manifest = json.loads((target / "manifest.json").read_text())
    manifest["trust_posture"] = stored
    (target / "manifest.json").write_text(json.dumps(manifest, indent=2))
    assert TrustProject.load(str(target)).posture() == shown


def test_method_table_signatures_and_class_docstring():
    names = ["create", "load", "export_operational_key_hex", "set_operational_key_hex",
             "resolve_operational_key_from_env", "record_decision", "record_milestone", "verify", "check", "repair",
             "posture", "transition_posture", "trust_dir", "legacy_operational_key_path", "project_name", "author",
             "enable_shadow", "disable_shadow", "is_shadow_active", "shadow_check", "shadow_report",
             "shadow_promote", "shadow_records"]
    assert [n for n in TrustProject.__dict__ if not n.startswith("__")] == names
    for name in ("trust_dir", "project_name", "author", "legacy_operational_key_path", "posture"):
        assert getattr(TrustProject, name).__text_signature__ == "($self)"
    assert TrustProject.trust_dir.__doc__.startswith("Get the trust directory path.")
    doc = TrustProject.__doc__
    assert "from verided._verided import TrustProject" in doc and '"/tmp/my-project"' in doc
    assert '"My Project"' in doc and '"architecture"' in doc and "is_valid" in doc
