"""The registration order of `_verided.__all__`, read from the module's registration list
(src/bindings/python/registration_order.txt), the one place that order is written; the build
compiles the same file into the module. `__all__` must be an ordered subsequence of it: a
name no binding provides yet is skipped, and every built one is added at its place."""

from pathlib import Path

LIST = Path(__file__).resolve().parents[2] / "src" / "bindings" / "python" / "registration_order.txt"
KINDS = ("class", "exception", "function")


def _read(path):
    """[(area, kind, name)] in list order; the same grammar the build reads."""
    entries = []
    area = None
    for number, raw in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        word, _, rest = line.partition(" ")
        if word == "area" and rest:
            area = rest
        elif word in KINDS and rest.isidentifier() and area is not None:
            entries.append((area, word, rest))
        else:
            raise ValueError(f"{path}:{number}: cannot read the line {raw!r}")
    return entries


ENTRIES = _read(LIST)
FINAL = [name for _, _, name in ENTRIES]
FUNCTIONS = [name for _, kind, name in ENTRIES if kind == "function"]


def area(word):
    """The names of one area, in order."""
    return [name for a, _, name in ENTRIES if a == word]
