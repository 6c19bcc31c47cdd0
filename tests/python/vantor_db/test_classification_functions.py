"""apply_read_classification, mask_value and apply_classification_to_record: masking by the
clearance of the calling Python context."""

import asyncio
import hashlib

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


ROW = {"id": 1, "email": "alice@example.com", "card": "4111111111111111", "nick": "al", "plain": "p", "extra": (1,)}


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
    with pytest.raises(TypeError, match="cannot convert Python type 'tuple'"):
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
    with pytest.raises(TypeError, match="cannot convert Python type 'tuple'"):
        v.apply_classification_to_record({"a": (1,)}, {"a": "not a tuple"})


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
