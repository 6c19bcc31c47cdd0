"""The texts a Python user reads in help() speak this package's Python: no other language's
member spellings (``Foo::bar``), build switches, package managers or optional-value forms, and
no install extras the package does not define."""

import inspect
import re
import tomllib
from pathlib import Path

import verided._verided as native

FOREIGN = re.compile(
    r"(?<![\w:])[A-Za-z_]\w*::[A-Za-z_]\w*"  # a C++ or Rust path
    r"|--features|\bcargo\b|\bcrate\b|\.rs\b"  # Rust builds
    r"|\bSome\(|\bOption<|\bVec<|&\["  # Rust values and types
)
# Texts that are this package's own: SQLite's in-memory URLs and a PostgreSQL cast.
OWN = ("sqlite::memory:", "file::memory:", "::timestamptz")
EXTRA = re.compile(r"verided\[([^\]]+)\]")


def public_texts():
    for name in native.__all__:
        obj = getattr(native, name)
        if isinstance(obj.__doc__, str):
            yield name, obj.__doc__
        if inspect.isclass(obj):
            for member, value in vars(obj).items():
                doc = getattr(value, "__doc__", None)
                if not member.startswith("_") and isinstance(doc, str):
                    yield f"{name}.{member}", doc


def defined_extras():
    pyproject = Path(__file__).resolve().parents[3] / "pyproject.toml"
    project = tomllib.loads(pyproject.read_text())["project"]
    return set(project.get("optional-dependencies", {}))


def test_docstrings_use_python_terms_and_real_extras():
    extras = defined_extras()
    foreign, unknown_extras = [], []
    for where, text in public_texts():
        for match in FOREIGN.finditer(text):
            around = text[max(0, match.start() - 8):match.end() + 8]
            if not any(own in around for own in OWN):
                foreign.append((where, match.group(0)))
        unknown_extras += [(where, e) for e in EXTRA.findall(text) if e not in extras]
    assert foreign == [] and unknown_extras == []
