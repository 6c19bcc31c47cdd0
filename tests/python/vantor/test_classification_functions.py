"""apply_read_classification, mask_value and apply_classification_to_record: masking by the
clearance of the calling Python context; format_record_id_for_event, the framework's text of
a record id."""

import asyncio
import datetime
import hashlib
import uuid

import pytest

from verided import _verided as v

DC, MS, FT = v.DataClassification, v.MaskingStrategy, v.FieldType


@pytest.fixture(autouse=True)
def no_clearance():
    v.reset_caller_clearance()
    yield
    v.reset_caller_clearance()


def user_model():
    m = v.ModelDefinition("User", "users")
    m.field("id", FT.integer(), primary_key=True)
    m.field("email", FT.text(), classification=DC.pii(), masking=MS.redact())
    m.field("card", FT.text(), classification=DC.gdpr(), masking=MS.last_four())
    m.field("nick", FT.text(), classification=DC.public())
    m.field("plain", FT.text(), classification=DC.sensitive(), masking=MS.none_())
    return m


ROW = {"id": 1, "email": "alice@example.com", "card": "4111111111111111", "nick": "al", "plain": "p", "extra": {1}}


def test_apply_read_classification_by_clearance():
    row = {k: x for k, x in ROW.items() if k != "extra"} | {"synthetic": [1, 2]}
    m = user_model()
    masked = v.apply_read_classification(m, row)
    assert masked == {"card": "************1111", "email": "[REDACTED]", "id": 1, "nick": "al",
                      "plain": "[REDACTED]", "synthetic": [1, 2]}
    assert list(masked) == sorted(masked) and row["email"] == "alice@example.com"
    with v.with_caller_clearance(DC.pii()):
        assert v.apply_read_classification(m, row)["email"] == "alice@example.com"
        assert v.apply_read_classification(m, row)["card"] == "************1111"
    with v.with_caller_clearance(DC.highly_confidential()):
        assert v.apply_read_classification(m, row) == row


def test_apply_read_classification_argument_errors():
    with pytest.raises(TypeError) as caught:
        v.apply_read_classification("User", {})
    assert str(caught.value) == "'str' object is not an instance of 'ModelDefinition'"
    assert caught.value.__notes__ == ["while processing 'model'"]
    with pytest.raises(TypeError) as caught:
        v.apply_read_classification(user_model(), None)
    assert str(caught.value) == "'None' is not an instance of 'dict'"
    with pytest.raises(TypeError, match="cannot convert Python type 'set'"):
        v.apply_read_classification(user_model(), ROW)  # "extra" would not even be masked
    with pytest.raises(TypeError, match=r"^'int' object is not an instance of 'str'$"):
        v.apply_read_classification(user_model(), {1: "x"})


def test_mask_value():
    assert v.mask_value("alice@example.com", DC.pii()) == "[REDACTED]"
    assert v.mask_value("alice@example.com", DC.public()) == "alice@example.com"
    assert v.mask_value("123456789", DC.pii(), MS.last_four()) == "*****6789"
    assert v.mask_value("1234", DC.pii(), MS.last_four()) == "1234"
    assert v.mask_value("\u00e9\u00e9\u00e9\u00e9\u00e9", DC.pii(), MS.last_four()) == "*\u00e9\u00e9\u00e9\u00e9"
    assert v.mask_value(1234, DC.pii(), MS.hash()) == hashlib.sha256(b"1234").hexdigest()
    assert v.mask_value(7, DC.gdpr()) == "[REDACTED]"
    assert v.mask_value("x", DC.highly_confidential(), MS.none_()) == "x"
    v.set_caller_clearance(DC.pii())
    assert v.mask_value("a", DC.pii()) == "a" and v.mask_value("a", DC.gdpr()) == "[REDACTED]"
    v.set_caller_clearance(DC.gdpr())
    assert v.mask_value(7, DC.gdpr()) == 7


@pytest.mark.parametrize("args, note, message", [
    (("x", "pii"), "classification", "'str' object is not an instance of 'DataClassification'"),
    (("x", None), "classification", "'None' is not an instance of 'DataClassification'"),
    (("x", DC.pii(), "redact"), "strategy", "'str' object is not an instance of 'MaskingStrategy'"),
])
def test_mask_value_argument_errors(args, note, message):
    with pytest.raises(TypeError) as caught:
        v.mask_value(*args)
    assert str(caught.value) == message and caught.value.__notes__ == [f"while processing '{note}'"]


def test_apply_classification_to_record():
    fields = {"email": (DC.pii(), MS.redact()), "card": (DC.pii(), None), "absent": (DC.gdpr(), MS.hash())}
    out = v.apply_classification_to_record({"user_id": 42, "email": "a@b", "card": "1"}, fields)
    assert out == {"card": "[REDACTED]", "email": "[REDACTED]", "user_id": 42}
    assert list(v.apply_classification_to_record({"b": 1, "a": 2}, {})) == ["a", "b"]
    with v.with_caller_clearance(DC.pii()):
        assert v.apply_classification_to_record({"email": "a@b"}, fields) == {"email": "a@b"}


@pytest.mark.parametrize("entry, message", [
    (["x"], "field_classifications['email'] must be a (DataClassification, MaskingStrategy) tuple"),
    ((DC.pii(), None, 1), "field_classifications['email'] must be a 2-tuple of (DataClassification, "
                          "MaskingStrategy); got a 3-tuple"),
    (("pii", None), "'str' object is not an instance of 'DataClassification'"),
    ((DC.pii(), "redact"), "'str' object is not an instance of 'MaskingStrategy'"),
])
def test_apply_classification_to_record_entry_errors(entry, message):
    with pytest.raises(TypeError) as caught:
        v.apply_classification_to_record({"email": "a"}, {"email": entry})
    assert str(caught.value) == message and not getattr(caught.value, "__notes__", None)


def test_apply_classification_to_record_argument_errors():
    with pytest.raises(TypeError) as caught:
        v.apply_classification_to_record([], {})
    assert caught.value.__notes__ == ["while processing 'record'"]
    with pytest.raises(TypeError) as caught:
        v.apply_classification_to_record({}, [])
    assert caught.value.__notes__ == ["while processing 'field_classifications'"]
    with pytest.raises(TypeError, match=r"^'int' object is not an instance of 'str'$"):
        v.apply_classification_to_record({}, {1: (DC.pii(), None)})
    # The record is converted whole before the field map is read.
    with pytest.raises(TypeError, match="cannot convert Python type 'set'"):
        v.apply_classification_to_record({"a": {1}}, {"a": "not a tuple"})


def test_a_task_never_sees_a_sibling_tasks_clearance():
    async def scenario():
        entered, done = asyncio.Event(), asyncio.Event()

        async def privileged():
            v.set_caller_clearance(DC.highly_confidential())
            entered.set()
            await done.wait()
            return v.mask_value("secret", DC.pii())

        async def unprivileged():
            await entered.wait()
            try:
                return (v.mask_value("secret", DC.pii()),
                        v.apply_classification_to_record({"s": "secret"}, {"s": (DC.pii(), None)})["s"],
                        v.apply_read_classification(user_model(), {"email": "secret"})["email"])
            finally:
                done.set()

        return await asyncio.gather(privileged(), unprivileged())

    privileged, unprivileged = asyncio.run(scenario())
    assert privileged == "secret"
    assert unprivileged == ("[REDACTED]", "[REDACTED]", "[REDACTED]")


class OtherHash(str):
    """A str whose hash differs from the plain str of its text: a dict holds both as two keys."""

    def __hash__(self):
        return hash(str(self)) + 1

    def __eq__(self, other):
        return self is other


@pytest.mark.parametrize("keys", [
    ["b", "a", "", "a\x00", "ab", "a\x00b"],                            # empty, NUL, prefixes of one another
    ["abcdefgh2", "abcdefgh10", "abcdefgh", "abcdefgh1", "abcdefgi"],   # equal first eight bytes
    ["\u00e9", "z", "\U0001f600", "\uffff", "e\u0301"],                   # UTF-8 byte order of non-ASCII
    [f"k{i}" for i in range(40, 0, -1)],                                 # more entries than a record holds inline
])
def test_records_come_back_in_utf8_key_order(keys):
    record = {k: i for i, k in enumerate(keys)}
    fields = {k: (DC.pii(), MS.last_four()) for k in keys[::2]}
    out = v.apply_classification_to_record(record, fields)
    assert list(out) == sorted(keys, key=lambda k: k.encode())
    expected = {k: ("*" * (len(str(i)) - 4) + str(i)[-4:] if k in fields else i) for k, i in record.items()}
    assert out == expected


def test_keys_of_one_text_keep_the_later_entry():
    record = {"a": 1, OtherHash("a"): 2, "b": 3}
    out = v.apply_classification_to_record(record, {})
    assert out == {"a": 2, "b": 3} and all(type(k) is str for k in out)
    fields = {"a": (DC.pii(), None), OtherHash("a"): (DC.public(), None)}
    assert v.apply_classification_to_record({"a": "x"}, fields) == {"a": "x"}
    fields = {"a": (DC.public(), None), OtherHash("a"): (DC.pii(), MS.encrypt())}
    assert v.apply_classification_to_record({"a": "x"}, fields) == {"a": "[ENCRYPTED]"}


@pytest.mark.parametrize("value, strategy, masked", [
    ("4111111111111111", MS.hash(), hashlib.sha256(b"4111111111111111").hexdigest()),
    ("\u00e9t\u00e9", MS.hash(), hashlib.sha256("\u00e9t\u00e9".encode()).hexdigest()),
    (1234567, MS.last_four(), "***4567"),
    (-12, MS.hash(), hashlib.sha256(b"-12").hexdigest()),
    (True, MS.last_four(), "true"),
    (None, MS.redact(), "[REDACTED]"),
    (2.5, MS.encrypt(), "[ENCRYPTED]"),
    ([1, "a"], MS.redact(), "[REDACTED]"),
    (b"ab", MS.none_(), b"ab"),
    (2.5, MS.none_(), 2.5),
])
def test_masked_values_match_between_the_two_functions(value, strategy, masked):
    assert v.mask_value(value, DC.pii(), strategy) == masked
    assert v.apply_classification_to_record({"f": value}, {"f": (DC.pii(), strategy)}) == {"f": masked}


@pytest.mark.parametrize("value, kept", [
    (None, None), (True, True), (2**63 - 1, 2**63 - 1), (-2**63, -2**63), (1.5, 1.5), ("s", "s"),
    (OtherHash("sub"), "sub"), (b"\x00", b"\x00"), ([1, [2]], [1, [2]]), ({"b": 1, "a": 2}, {"a": 2, "b": 1}),
])
def test_unmasked_values_make_the_round_trip(value, kept):
    for out in (v.mask_value(value, DC.public()), v.apply_classification_to_record({"f": value}, {})["f"]):
        assert out == kept and type(out) is type(kept)
    assert list(v.apply_classification_to_record({"f": {"b": 1, "a": 2}}, {})["f"]) == ["a", "b"]


@pytest.mark.parametrize("record, error, message", [
    ({"a": 1, "z": 2**64}, OverflowError, None),
    ({"a": "x", "z": {1}}, TypeError, "cannot convert Python type 'set'"),
    ({"a": "x", "z": "\ud800"}, UnicodeEncodeError, None),
    ({"a": "x", 3: "y"}, TypeError, r"^'int' object is not an instance of 'str'$"),
])
def test_a_refused_entry_fails_the_whole_record(record, error, message):
    before = dict(record)
    with pytest.raises(error, match=message):
        v.apply_classification_to_record(record, {"a": (DC.pii(), None)})
    assert record == before


def test_a_clearance_installed_after_calls_without_one_is_seen():
    # A fresh interpreter, where no clearance was ever installed when the first calls run.
    script = (
        "from verided import _verided as v\n"
        "DC = v.DataClassification\n"
        "assert v.mask_value('s', DC.pii()) == '[REDACTED]'\n"
        "assert v.current_caller_clearance_opt() is None\n"
        "with v.with_caller_clearance(DC.highly_confidential()):\n"
        "    assert v.mask_value('s', DC.pii()) == 's'\n"
        "    assert v.apply_classification_to_record({'f': 's'}, {'f': (DC.pii(), None)}) == {'f': 's'}\n"
        "assert v.mask_value('s', DC.pii()) == '[REDACTED]'\n"
    )
    import subprocess
    import sys
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr


def test_a_field_map_changed_between_calls_is_read_again():
    record = {"a": "secret", "b": "other"}
    fields = {"a": (DC.pii(), None)}
    assert v.apply_classification_to_record(record, fields) == {"a": "[REDACTED]", "b": "other"}
    fields["a"] = (DC.pii(), MS.encrypt())                       # same key, another tuple
    assert v.apply_classification_to_record(record, fields)["a"] == "[ENCRYPTED]"
    fields["b"] = (DC.gdpr(), MS.last_four())                     # one entry more
    assert v.apply_classification_to_record(record, fields) == {"a": "[ENCRYPTED]", "b": "*ther"}
    del fields["a"]                                               # one entry fewer
    assert v.apply_classification_to_record(record, fields) == {"a": "secret", "b": "*ther"}
    fields["a"] = (DC.public(), None)                             # the entries in another order
    assert v.apply_classification_to_record(record, fields) == {"a": "secret", "b": "*ther"}
    fields["b"] = ["not a tuple"]
    with pytest.raises(TypeError, match=r"field_classifications\['b'\] must be a"):
        v.apply_classification_to_record(record, fields)
    assert v.apply_classification_to_record(record, dict(fields, b=(DC.pii(), None)))["b"] == "[REDACTED]"


def test_records_of_one_shape_and_of_others_in_turn():
    shapes = [["b", "a", "c"], ["b", "a", "c"], ["a", "b", "c"], ["b", "a", "d"], ["b", "a"],
              ["b", "a", "c" * 9], ["b", "a", "c" * 8 + "d"], ["b", "a", "c"]]
    for keys in shapes:
        assert list(v.apply_classification_to_record({k: 0 for k in keys}, {})) == sorted(keys)
    for _ in range(2):
        assert v.apply_classification_to_record({"a": 1, OtherHash("a"): 2}, {}) == {"a": 2}
    assert v.apply_classification_to_record({"a": 1, "b": 2}, {}) == {"a": 1, "b": 2}


def keyed(key_name="id", key_type=None, **key_options):
    m = v.ModelDefinition("Doc", "docs")
    m.field(key_name, key_type or FT.text(), **key_options)
    return m


ABC = "sha256:" + hashlib.sha256(b"abc").hexdigest()[:8]


@pytest.mark.parametrize("model, record_id, text", [
    (keyed(primary_key=True), None, "<missing>"),
    (keyed(primary_key=True), 42, "42"),
    (keyed(primary_key=True, classification=DC.pii()), -2**63, "-9223372036854775808"),
    (keyed(primary_key=True), "abc", "abc"),
    (keyed(primary_key=True, classification=DC.public()), "abc", "abc"),
    (keyed(primary_key=True, classification=DC.pii()), "abc", ABC),
    # No flagged key: the field named id decides, and one declared nowhere is classified.
    (keyed(), "abc", ABC),
    (keyed("code", classification=DC.public()), "abc", "abc"),
    (v.ModelDefinition("Empty", "empty"), "abc", "abc"),
    (keyed(primary_key=True), True, "Bool(true)"),
    (keyed(primary_key=True), 1.5, "Float(1.5)"),
    (keyed(primary_key=True), uuid.UUID(int=1), "00000000-0000-0000-0000-000000000001"),
    (keyed(primary_key=True, classification=DC.pii()), datetime.date(2026, 12, 27),
     "sha256:" + hashlib.sha256(b"2026-12-27").hexdigest()[:8]),
])
def test_format_record_id_for_event(model, record_id, text):
    assert v.format_record_id_for_event(model, record_id) == text
    assert v.format_record_id_for_event(record_id=record_id, model=model) == text


def test_format_record_id_for_event_refuses_what_does_not_convert():
    model = keyed(primary_key=True)
    assert v.format_record_id_for_event(model) == "<missing>"
    with pytest.raises(TypeError, match="model"):
        v.format_record_id_for_event("not a model", 1)
    with pytest.raises(TypeError, match="^cannot convert Python type 'set' to Verided Value$") as raised:
        v.format_record_id_for_event(model, {1})
    assert not getattr(raised.value, "__notes__", None)
    with pytest.raises(OverflowError):
        v.format_record_id_for_event(model, 2**63)


def test_format_record_id_for_event_is_the_text_the_framework_writes(tmp_path):
    # A classified text key that another classification's upsert cannot reach is named in
    # the failure as write events name it.
    m = v.ModelDefinition("Secret", "secrets")
    m.field("code", FT.text(), primary_key=True, classification=DC.pii())
    m.field("title", FT.text(), nullable=True, classification=DC.public())
    m.field("classification_level", FT.integer(), nullable=True, classification=DC.public())
    m.row_classified()
    ex = v.VantorExpress(f"sqlite://{tmp_path}/ids.db")
    try:
        ex.register_model(m)
        pii, public = v.WriteScope(classification=DC.pii()), v.WriteScope(classification=DC.public())
        ex.bulk_create_scoped("Secret", [{"code": "k-2", "title": "x"}], pii)
        with pytest.raises(RuntimeError) as caught:
            ex.upsert_scoped("Secret", {"code": "k-2", "title": "y"}, public)
        text = v.format_record_id_for_event(m, "k-2")
        assert text.startswith("sha256:") and f"with pk={text}" in str(caught.value)
        assert "k-2" not in str(caught.value)
    finally:
        ex.close()
