"""The values Python and numpy code has at hand (numpy scalars and arrays, tuples, paths,
decimals and fractions) taken as the plain value they stand for on every road into a
workflow: a node's settings, the workflow's inputs, what a Python node returns, and the
data API's create and read. What no plain value holds exactly is refused naming its type."""

import decimal
import enum
import fractions
import math
import os
import pathlib
import sqlite3

import numpy as np
import pytest

import verided as v
from error_support import chain_text

FT = v.FieldType
PUBLIC = v.DataClassification.public()


class Level(enum.IntEnum):
    HIGH = 3


class BytesPath:
    def __fspath__(self):
        return b"/var/data/b.csv"


class Indexed:
    def __index__(self):
        return 12


# (given, what comes back out of the workflow)
TAKEN = [
    (np.int64(2), 2),
    (np.int32(-3), -3),
    (np.uint8(255), 255),
    (np.uint64(2**63 - 1), 2**63 - 1),
    (np.float32(0.5), 0.5),
    (np.float16(1.5), 1.5),
    (np.float64(2.25), 2.25),
    (np.bool_(True), True),
    (np.bool_(False), False),
    (np.array(7), 7),
    (np.array(0.25, dtype=np.float32), 0.25),
    (np.array([1, 2, 3]), [1, 2, 3]),
    (np.array([[1.5], [2.5]]), [[1.5], [2.5]]),
    (np.array([True, False]), [True, False]),
    (np.array(["a", "b"]), ["a", "b"]),
    (np.array([1, "x", None], dtype=object), [1, "x", None]),
    ((1, "a", None), [1, "a", None]),
    ((), []),
    ({"n": (np.int64(1), np.float32(0.5))}, {"n": [1, 0.5]}),
    (pathlib.Path("/var/data/a.csv"), "/var/data/a.csv"),
    (pathlib.PurePosixPath("rel/b.txt"), "rel/b.txt"),
    (BytesPath(), "/var/data/b.csv"),
    (decimal.Decimal("2.5"), 2.5),
    (decimal.Decimal("-0.125"), -0.125),
    (fractions.Fraction(1, 4), 0.25),
    (fractions.Fraction(6, 3), 2.0),
    (Level.HIGH, 3),
    (Indexed(), 12),
]

# (given, error, words the message holds)
REFUSED = [
    (np.uint64(2**64 - 1), OverflowError, ["uint64", "18446744073709551615", "Integer range"]),
    (np.array([2**63], dtype=np.uint64), OverflowError, ["Integer range"]),
    (decimal.Decimal("0.1"), TypeError, ["Decimal", "float(x)", "str(x)"]),
    (decimal.Decimal("1e400"), TypeError, ["Decimal", "float(x)"]),
    (fractions.Fraction(1, 3), TypeError, ["Fraction", "float(x)"]),
    (np.complex128(1j), TypeError, ["complex128"]),
    (np.datetime64("2024-01-02"), TypeError, ["datetime64"]),
    (np.array(["2024-01-02"], dtype="datetime64[ns]"), TypeError, ["datetime64[ns]", "astype(str)"]),
    (np.array([1j]), TypeError, ["complex128"]),
]
if np.finfo(np.longdouble).nmant > np.finfo(np.float64).nmant:
    REFUSED.append((np.longdouble(1) / 3, TypeError, ["longdouble", "float(x)"]))


def echo_registry():
    registry = v.NodeRegistry()
    registry.register_callback("Echo", lambda inputs: {"data": inputs.get("data")}, ["data"], ["data"])
    return registry


def through_settings(value):
    registry = echo_registry()
    builder = v.WorkflowBuilder()
    builder.add_node("Echo", "n", {"data": value})
    return v.Runtime(registry).execute(builder.build(registry), {})["results"]["n"]["data"]


def through_inputs(value):
    registry = echo_registry()
    builder = v.WorkflowBuilder()
    builder.add_node("Echo", "n")
    return v.Runtime(registry).execute(builder.build(registry), {"data": value})["results"]["n"]["data"]


def through_node_result(value):
    registry = v.NodeRegistry()
    registry.register_callback("Make", lambda inputs: {"data": value}, [], ["data"])
    registry.register_callback("Echo", lambda inputs: {"data": inputs.get("data")}, ["data"], ["data"])
    builder = v.WorkflowBuilder()
    builder.add_node("Make", "make")
    builder.add_node("Echo", "n")
    builder.connect("make", "data", "n", "data")
    return v.Runtime(registry).execute(builder.build(registry), {})["results"]["n"]["data"]


ROADS = [through_settings, through_inputs, through_node_result]


def same(a, b):
    """Equal and of the same type all the way down (a Float stays float, an Integer int)."""
    if isinstance(b, list):
        return type(a) is list and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(b, dict):
        return type(a) is dict and a.keys() == b.keys() and all(same(a[k], b[k]) for k in b)
    return type(a) is type(b) and a == b


@pytest.mark.parametrize("road", ROADS, ids=lambda r: r.__name__)
@pytest.mark.parametrize("given, back", TAKEN, ids=lambda x: repr(x)[:40])
def test_everyday_values_are_taken_as_what_they_stand_for(road, given, back):
    assert same(road(given), back)


@pytest.mark.parametrize("road", [through_settings, through_inputs], ids=lambda r: r.__name__)
@pytest.mark.parametrize("given, error, words", REFUSED, ids=lambda x: repr(x)[:40])
def test_values_no_plain_value_holds_exactly_are_refused_naming_their_type(road, given, error, words):
    with pytest.raises(error) as info:
        road(given)
    for word in words:
        assert word in str(info.value)


@pytest.mark.parametrize("given, error, words", REFUSED, ids=lambda x: repr(x)[:40])
def test_a_python_node_returning_such_a_value_fails_naming_its_type(given, error, words):
    with pytest.raises(Exception) as info:
        through_node_result(given)
    for word in words:
        assert word in chain_text(info.value)


def test_nan_of_numpy_and_decimal_is_nan_and_a_signalling_nan_is_refused():
    assert math.isnan(through_inputs(np.float32("nan")))
    assert math.isnan(through_inputs(decimal.Decimal("NaN")))
    with pytest.raises(TypeError, match="Decimal"):
        through_inputs(decimal.Decimal("sNaN"))


def test_a_bool_where_a_number_belongs_stays_refused_numpy_or_not():
    for flag in (True, np.bool_(True)):
        builder = v.WorkflowBuilder()
        builder.add_node("WaitNode", "w", {"duration_ms": flag})
        registry = v.NodeRegistry()
        with pytest.raises(Exception) as info:
            v.Runtime(registry).execute(builder.build(registry), {})
        assert "duration_ms" in chain_text(info.value)


def test_numpy_numbers_and_paths_work_as_the_settings_and_inputs_of_builtin_nodes(tmp_path):
    # A duration, a flag and a path computed with numpy and pathlib, as a user has them.
    target = tmp_path / "made" / "out.txt"
    registry = v.NodeRegistry()
    builder = v.WorkflowBuilder()
    builder.add_node("WaitNode", "w", {"duration_ms": np.int64(1)})
    assert v.Runtime(registry).execute(builder.build(registry), {"data": np.float32(0.5)})["results"]["w"] == {
        "data": 0.5}
    builder = v.WorkflowBuilder()
    builder.add_node("FileWriterNode", "f", {"create_dirs": np.bool_(True)})
    out = v.Runtime(registry).execute(builder.build(registry), {"path": target, "content": "hi"})["results"]["f"]
    assert out["path"] == str(target) and target.read_text() == "hi"


def express_model():
    m = v.ModelDefinition("Reading", f"rd_{os.getpid()}")
    m.field("id", FT.integer(), primary_key=True)
    for name, kind in (("count", FT.integer()), ("ratio", FT.float()), ("ok", FT.boolean()),
                       ("source", FT.text()), ("tags", FT.json())):
        m.field(name, kind, nullable=True, classification=PUBLIC)
    return m


# (field, given, read back, what SQLite itself stores)
STORED = [
    ("count", np.int64(41), 41, 41),
    ("count", np.uint16(7), 7, 7),
    ("ratio", np.float32(0.75), 0.75, 0.75),
    ("ratio", decimal.Decimal("1.5"), 1.5, 1.5),
    ("ratio", fractions.Fraction(3, 8), 0.375, 0.375),
    ("ok", np.bool_(True), True, 1),
    ("source", pathlib.Path("/data/in.csv"), "/data/in.csv", "/data/in.csv"),
    ("tags", ("a", np.int64(2)), '["a",2]', '["a",2]'),  # JSON reads back as its text
    ("tags", np.array([1.5, 2.5]), "[1.5,2.5]", "[1.5,2.5]"),
]


@pytest.mark.parametrize("field, given, back, raw", STORED, ids=lambda x: repr(x)[:30])
def test_the_data_api_stores_and_reads_everyday_values_on_sqlite(tmp_path, field, given, back, raw):
    ex = v.VantorExpress(f"sqlite://{tmp_path}/values.db")
    model = express_model()
    ex.register_model(model)
    row = ex.create("Reading", {field: given})
    key = np.int64(row["id"])  # a key as numpy code has it
    assert same(ex.read("Reading", key)[field], back)
    ex.close()
    with sqlite3.connect(tmp_path / "values.db") as db:
        stored = db.execute(f'SELECT "{field}" FROM "{model.table_name}" WHERE id = ?', (int(key),)).fetchone()[0]
    assert stored == raw


def test_the_data_api_refuses_what_no_plain_value_holds(tmp_path):
    ex = v.VantorExpress(f"sqlite://{tmp_path}/values.db")
    model = express_model()
    ex.register_model(model)
    with pytest.raises(TypeError, match="Decimal"):
        ex.create("Reading", {"ratio": decimal.Decimal("0.1")})
    with pytest.raises(OverflowError, match="Integer range"):
        ex.create("Reading", {"count": np.uint64(2**64 - 1)})
    assert ex.list("Reading") == []
    ex.close()


def embedded_python(code, names, imports=()):
    registry = v.NodeRegistry()
    builder = v.WorkflowBuilder()
    builder.add_node("EmbeddedPythonNode", "py", {})
    inputs = {"code": code, "output_vars": list(names), "allowed_imports": list(imports)}
    return v.Runtime(registry).execute(builder.build(registry), inputs)["results"]["py"]["outputs"]


def test_an_embedded_python_nodes_variables_come_back_as_what_they_stand_for():
    code = ("from decimal import Decimal\nfrom fractions import Fraction\n"
            "half = Decimal('0.5')\nquarter = Fraction(1, 4)\npair = (1, 'a')\n")
    assert same(embedded_python(code, ["half", "quarter", "pair"]), {"half": 0.5, "quarter": 0.25, "pair": [1, "a"]})
    with pytest.raises(Exception) as info:
        embedded_python("from decimal import Decimal\ntenth = Decimal('0.1')\n", ["tenth"])
    assert "no double holds Decimal('0.1')" in chain_text(info.value)


def test_an_embedded_python_nodes_numpy_results_come_back_as_numbers_not_their_text():
    try:
        out = embedded_python("import numpy as np\nn = np.int64(3)\nx = np.float32(0.5)\na = np.arange(3)\n",
                              ["n", "x", "a"], ["numpy"])
    except Exception as failed:  # the child's python3 has no numpy
        if "No module named 'numpy'" in chain_text(failed):
            pytest.skip("the code node's python3 cannot import numpy")
        raise
    assert same(out, {"n": 3, "x": 0.5, "a": [0, 1, 2]})
