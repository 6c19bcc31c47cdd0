"""AuditSession from Python: snapshot, diff and end."""

import os

import pytest

from verided._verided import AuditSession


def test_diff_reports_added_modified_and_deleted_in_path_order(tmp_path):
    (tmp_path / "keep.txt").write_text("same")
    (tmp_path / "edit.txt").write_text("before")
    (tmp_path / "gone.txt").write_text("bye")
    session = AuditSession.start(str(tmp_path))
    assert len(session.session_id) == 36 and session.end_time is None
    (tmp_path / "edit.txt").write_text("afteR")
    (tmp_path / "gone.txt").unlink()
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / "new.txt").write_text("hi")
    os.utime(tmp_path / "keep.txt")
    changes = session.compute_diff()
    assert [(c.change_type, c.path) for c in changes] == [
        ("modified", str(tmp_path / "edit.txt")),
        ("deleted", str(tmp_path / "gone.txt")),
        ("added", str(tmp_path / "sub" / "new.txt")),
    ]
    modified = changes[0]
    assert len(modified.old_hash) == 64 and len(modified.new_hash) == 64 and modified.old_hash != modified.new_hash
    assert changes[1].old_hash is None and changes[2].new_hash is None
    assert [c.path for c in session.compute_diff()] == [c.path for c in changes]


def test_links_are_never_entries(tmp_path):
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "secret.txt").write_text("x")
    root = tmp_path / "root"
    root.mkdir()
    session = AuditSession.start(str(root))
    (root / "file-link").symlink_to(outside / "secret.txt")
    (root / "dir-link").symlink_to(outside)
    assert session.compute_diff() == []


def test_end_once_and_a_vanished_root(tmp_path):
    root = tmp_path / "root"
    root.mkdir()
    session = AuditSession.start(str(root))
    session.end()
    assert session.end_time is not None
    with pytest.raises(RuntimeError, match="^session error: session already ended$"):
        session.end()
    assert session.compute_diff() == []
    root.rmdir()
    with pytest.raises(RuntimeError, match="^session error: scan root no longer exists: "):
        session.compute_diff()


def test_start_refuses_what_is_no_directory(tmp_path):
    with pytest.raises(RuntimeError, match="^session error: scan root does not exist or is not a directory: "):
        AuditSession.start(str(tmp_path / "missing"))
    with pytest.raises(TypeError) as raised:
        AuditSession.start(os.fsencode(str(tmp_path)))
    assert "while processing 'scan_root'" in raised.value.__notes__


def test_file_cap_warns_and_keeps_the_first_paths(tmp_path, capfd):
    root = tmp_path / "many"
    root.mkdir()
    for i in range(10001):
        (root / f"f{i:05d}").write_bytes(b"")
    session = AuditSession.start(str(root))
    err = capfd.readouterr().err
    assert "warning: audit session file cap reached (10000), 1 files excluded" in err
    (root / "f10000").write_bytes(b"changed")
    (root / "f00000").write_bytes(b"changed")
    changes = session.compute_diff()
    assert [(c.change_type, os.path.basename(c.path)) for c in changes] == [("modified", "f00000")]
