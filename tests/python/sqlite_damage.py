"""Damage to a SQLite store file of the kind a bad disk, a torn write or a restored backup
leaves, made by editing the file's bytes: an index that names the wrong rows while the table
is intact. Neither SQLite's reads nor `PRAGMA quick_check` notice it."""

import sqlite3


def fold_log(path):
    """Folds the write-ahead log into the file, so that the file's pages are the database."""
    with sqlite3.connect(path) as db:
        db.execute("PRAGMA wal_checkpoint(TRUNCATE)")


def misdirect_index(path, index, key, other):
    """Rewrites the entry for `key` (text) in `index` (held on one page) to read `other`, a
    text of the same length. A seek for `other` may then land on `key`'s row, and one for
    `key` finds nothing, though the row is there."""
    assert len(key) == len(other)
    fold_log(path)
    with sqlite3.connect(path) as db:
        (root,) = db.execute("SELECT rootpage FROM sqlite_master WHERE name = ?", (index,)).fetchone()
        (page_size,) = db.execute("PRAGMA page_size").fetchone()
    image = bytearray(path.read_bytes())
    start = (root - 1) * page_size
    page = bytes(image[start:start + page_size])
    assert page.count(key.encode()) == 1, f"{key!r} is not on the root page of {index} once"
    image[start:start + page_size] = page.replace(key.encode(), other.encode())
    path.write_bytes(bytes(image))
