"""The one table of hostile spellings that every control comparing a name with a configured
name is tried with: case, surrounding white space (tab, NBSP, ideographic space, a trailing
newline), compatibility forms (fullwidth, circled, mathematical letters), invisible characters
(zero-width, bidi controls), look-alike letters of another script (Cyrillic, Greek) and a
capital I or a Cyrillic palochka written for a small l. A deny list must catch every one of them; an allow list must
approve none of them.

`spellings(name)` gives (label, spelling) for each form that applies to the name (a form that
swaps a letter the name lacks is left out)."""

import pytest

CYRILLIC = {"a": "\u0430", "e": "\u0435", "o": "\u043e", "p": "\u0440", "c": "\u0441", "x": "\u0445", "y": "\u0443"}
GREEK = {"o": "\u03bf", "a": "\u03b1", "i": "\u03b9", "v": "\u03bd"}


def _shifted(name, base):
    return "".join(chr(base + ord(c) - ord("a")) if "a" <= c <= "z" else c for c in name)


def _swap_first(name, table):
    for i, c in enumerate(name):
        if c in table:
            return name[:i] + table[c] + name[i + 1:]
    return None


def _capital_i(name):
    return name.replace("l", "I", 1) if "l" in name else None


def _palochka(name, letter):
    return name.replace("l", letter, 1) if "l" in name else None


FORMS = [
    ("upper case", str.upper),
    ("title case", str.title),
    ("trailing space", lambda n: n + " "),
    ("leading space", lambda n: " " + n),
    ("leading tab", lambda n: "\t" + n),
    ("trailing NBSP", lambda n: n + "\u00a0"),
    ("ideographic space", lambda n: "\u3000" + n),
    ("trailing newline", lambda n: n + "\n"),
    ("fullwidth first letter", lambda n: _shifted(n[0], 0xFF41) + n[1:]),
    ("fullwidth", lambda n: _shifted(n, 0xFF41)),
    ("circled letters", lambda n: _shifted(n, 0x24D0)),
    ("mathematical bold", lambda n: _shifted(n, 0x1D41A)),
    ("zero-width space", lambda n: n[0] + "\u200b" + n[1:]),
    ("zero-width joiner", lambda n: n[:2] + "\u200d" + n[2:]),
    ("bidi override", lambda n: "\u202e" + n + "\u202c"),
    ("bidi isolate", lambda n: "\u2066" + n + "\u2069"),
    ("Cyrillic letter", lambda n: _swap_first(n, CYRILLIC)),
    ("Greek letter", lambda n: _swap_first(n, GREEK)),
    ("capital I for l", _capital_i),
    ("capital I for l, capital first", lambda n: _capital_i(n) and _capital_i(n)[0].upper() + _capital_i(n)[1:]),
    ("palochka for l", lambda n: _palochka(n, "\u04cf")),
    ("capital palochka for l", lambda n: _palochka(n, "\u04c0")),
]


def spellings(name):
    out = []
    for label, form in FORMS:
        spelt = form(name)
        if spelt is not None and spelt != name:
            out.append((label, spelt))
    return out


def cases(*names):
    """pytest parameters (name, spelling) for every form of every name, with readable ids."""
    return [pytest.param(name, spelt, id=f"{name}-{label}") for name in names for label, spelt in spellings(name)]


# Names near a listed one that no reader takes for it: a control must not catch these.
NEIGHBOURS = {"delete": ["deletes", "deleted", "delete_draft"], "email": ["emails", "e-mail_digest"],
              "upload": ["uploads", "download"], "write": ["rewrite", "writes"], "exec": ["execute"]}
