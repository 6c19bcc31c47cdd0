"""The values every JSON road is tried with, and what each must become: kept as the plain value
it stands for, or refused naming its field and type. Shared by the table test and the stdio
server it spawns, so both sides build the same objects."""

import dataclasses
import datetime
import decimal
import pathlib
import random
import uuid

import numpy as np

try:
    import pandas as pd
except ImportError:  # pandas is optional: its row is left out
    pd = None


@dataclasses.dataclass
class Point:
    x: int
    y: int


AWARE = datetime.timezone(datetime.timedelta(hours=2))

# name -> (factory, expected): expected is ("kept", plain value) or ("refused", exception type,
# a fragment of the message beside the field's name).
TABLE = {
    "int": (lambda: 7, ("kept", 7)),
    "float": (lambda: 2.5, ("kept", 2.5)),
    "str": (lambda: "é\u2028", ("kept", "é\u2028")),
    "none": (lambda: None, ("kept", None)),
    "bool": (lambda: True, ("kept", True)),
    "list": (lambda: [1, "a", None], ("kept", [1, "a", None])),
    "dict": (lambda: {"b": 1, "a": [2]}, ("kept", {"a": [2], "b": 1})),
    "tuple": (lambda: (1, 2), ("kept", [1, 2])),
    "path": (lambda: pathlib.PurePosixPath("/srv/out.csv"), ("kept", "/srv/out.csv")),
    "uuid": (lambda: uuid.UUID(int=1), ("kept", "00000000-0000-0000-0000-000000000001")),
    "np_int64": (lambda: np.int64(-3), ("kept", -3)),
    "np_uint64_max": (lambda: np.uint64(2**64 - 1), ("kept", 2**64 - 1)),
    "np_float32": (lambda: np.float32(0.5), ("kept", 0.5)),
    "np_bool": (lambda: np.bool_(False), ("kept", False)),
    "np_array": (lambda: np.array([[1, 2], [3, 4]]), ("kept", [[1, 2], [3, 4]])),
    "int_2_63": (lambda: 2**63, ("kept", 2**63)),
    "int_2_64_plus_1": (lambda: 2**64 + 1, ("kept", 2**64 + 1)),
    "int_10_30": (lambda: 10**30, ("kept", 10**30)),
    "int_below_int64": (lambda: -2**63 - 1, ("kept", -2**63 - 1)),
    "decimal": (lambda: decimal.Decimal("1.5"), ("kept", 1.5)),
    "naive_datetime": (lambda: datetime.datetime(2024, 1, 2, 3, 4, 5), ("kept", "2024-01-02T03:04:05")),
    "aware_datetime": (lambda: datetime.datetime(2024, 1, 2, 3, 4, 5, tzinfo=AWARE),
                       ("kept", "2024-01-02T03:04:05+02:00")),
    "date": (lambda: datetime.date(2024, 1, 2), ("kept", "2024-01-02")),
    "nan": (lambda: float("nan"), ("refused", ValueError, "is NaN or an infinity")),
    "inf": (lambda: float("inf"), ("refused", ValueError, "is NaN or an infinity")),
    "np_nan": (lambda: np.float64("nan"), ("refused", ValueError, "is NaN or an infinity")),
    "bytes": (lambda: b"\x00\xff", ("refused", TypeError, "Python type 'bytes'")),
    "set": (lambda: {3, 1, 2}, ("refused", TypeError, "Python type 'set'")),
    "complex": (lambda: 1 + 2j, ("refused", TypeError, "Python type 'complex'")),
    "np_complex": (lambda: np.complex128(1 + 2j), ("refused", TypeError, "Python type 'complex128'")),
    "object": (lambda: object(), ("refused", TypeError, "Python type 'object'")),
    "dataclass": (lambda: Point(1, 2), ("refused", TypeError, "Python type 'Point'")),
    "decimal_inexact": (lambda: decimal.Decimal("0.1"), ("refused", TypeError, "no double holds")),
}
if pd is not None:
    TABLE["pd_nat"] = (lambda: pd.NaT, ("kept", None))

VALUES = {name: factory for name, (factory, _) in TABLE.items()}


def random_value(rng, depth=0):
    """A value JSON carries exactly: ints of any size, finite floats, texts, nested lists and
    dicts."""
    kind = rng.randrange(8 if depth < 3 else 5)
    if kind == 0:
        return rng.choice([None, True, False])
    if kind == 1:
        return rng.choice([rng.randrange(-2**63, 2**63), rng.randrange(-10**40, 10**40), rng.randrange(-9, 9)])
    if kind == 2:
        return rng.choice([rng.uniform(-1e6, 1e6), rng.random() * 10 ** rng.randrange(-300, 300), 0.1, -0.0])
    if kind in (3, 4):
        return "".join(chr(rng.choice([rng.randrange(32, 127), rng.randrange(0xA0, 0x2FFF)]))
                       for _ in range(rng.randrange(6)))
    if kind in (5, 6):
        return [random_value(rng, depth + 1) for _ in range(rng.randrange(4))]
    return {f"k{rng.randrange(100)}": random_value(rng, depth + 1) for _ in range(rng.randrange(4))}


def random_values(seed, count):
    rng = random.Random(seed)
    return [random_value(rng) for _ in range(count)]


def same(a, b):
    """Equal and of the same types all the way down (1 is not 1.0, True is not 1)."""
    if type(a) is not type(b):
        return False
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, float) and a == 0.0:
        return str(a) == str(b)
    return a == b
