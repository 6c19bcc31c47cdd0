"""ValidationLayer (rules per model and field, custom rules over Python callables),
LengthValidator and PatternValidator."""

import pytest

from verided import _verided as v


def failures(layer, record, model="User"):
    return [(f["field"], f["rule"], f["message"]) for f in layer.validate(model, record)]


def test_an_empty_layer_and_unruled_models_validate_everything():
    layer = v.ValidationLayer()
    assert repr(layer) == "ValidationLayer()"
    assert layer.validate("User", {}) == []
    layer.add_rule("User", "name", "min_length", 2)
    assert layer.validate("Other", {"name": "A"}) == []
    assert layer.has_rules("User") and not layer.has_rules("Other")


@pytest.mark.parametrize("rule, value, record, expected", [
    ("min_length", 2, {"f": "A"}, ["value length 1 is less than minimum 2"]),
    ("min_length", 2, {"f": "é"}, []),  # two bytes
    ("min_length", 2, {"f": None}, []),
    ("min_length", 2, {}, []),
    ("max_length", 3, {"f": "abcd"}, ["value length 4 exceeds maximum 3"]),
    ("range", [0, 100], {"f": 150}, ["value 150 is outside range [0, 100]"]),
    ("range", [0.5, 100], {"f": 0.25}, ["value 0.25 is outside range [0.5, 100]"]),
    ("range", [0, 100], {"f": float("nan")}, []),
    ("range", [0, 100], {"f": "150"}, ["rule 'range' cannot be evaluated: expected a number, got string"]),
    ("one_of", ["active", "inactive"], {"f": "deleted"}, ["value 'deleted' is not one of: [active, inactive]"]),
    ("one_of", ["active"], {"f": 3}, ["rule 'one_of' cannot be evaluated: expected a string, got integer"]),
    ("pattern", "^ab", {"f": "abc"}, []),
    ("pattern", "^ab", {"f": "cab"}, ["value 'cab' does not match pattern '^ab'"]),
    ("pattern", "a*c", {"f": "xaybzc"}, []),
    ("pattern", "b$", {"f": "ab"}, []),
    ("pattern", "^ab$", {"f": "abc"}, ["value 'abc' does not match pattern '^ab$'"]),
    ("pattern", "", {"f": "anything"}, []),
])
def test_rule_kinds_and_their_messages(rule, value, record, expected):
    layer = v.ValidationLayer()
    layer.add_rule("User", "f", rule, value)
    assert failures(layer, record) == [("f", rule, m) for m in expected]


def test_failures_keep_the_order_of_the_rules_and_the_dict_keys():
    layer = v.ValidationLayer()
    layer.add_rule("User", "name", "min_length", 5)
    layer.add_rule("User", "name", "one_of", ["Alice"])
    found = layer.validate("User", {"name": "Bob"})
    assert [list(f) for f in found] == [["field", "rule", "message"]] * 2
    assert [f["rule"] for f in found] == ["min_length", "one_of"]


@pytest.mark.parametrize("rule, value, exc, message", [
    ("custom", 1, ValueError,
     "unknown rule type: 'custom'. Valid types: min_length, max_length, pattern, range, one_of"),
    ("range", (0, 1), TypeError, "range rule value must be a list [min, max]"),
    ("range", [0, 1, 2], ValueError, "range rule value must be a list [min, max] with exactly 2 elements"),
    ("range", [0, "x"], TypeError, "must be real number, not str"),
    ("one_of", "ab", TypeError, "one_of rule value must be a list of strings"),
    ("one_of", ["a", 2], TypeError, "'int' object is not an instance of 'str'"),
    ("min_length", -1, OverflowError, None),
    ("max_length", 1.5, TypeError, None),
    ("pattern", 5, TypeError, "'int' object is not an instance of 'str'"),
])
def test_add_rule_refusals_leave_the_layer_unchanged(rule, value, exc, message):
    layer = v.ValidationLayer()
    with pytest.raises(exc) as caught:
        layer.add_rule("User", "f", rule, value)
    if message is not None:
        assert str(caught.value) == message
    assert getattr(caught.value, "__notes__", None) is None, "the rule parameter carries no note"
    assert layer.rule_count("User") == 0


def test_argument_notes():
    layer = v.ValidationLayer()
    with pytest.raises(TypeError) as caught:
        layer.add_rule("User", None, "min_length", 1)
    assert caught.value.__notes__ == ["while processing 'field'"]
    with pytest.raises(TypeError) as caught:
        layer.validate("User", [("a", 1)])
    assert caught.value.__notes__ == ["while processing 'data'"]
    with pytest.raises(TypeError) as caught:
        layer.add_custom_rule("User", "f", bool, error_message=None)
    assert caught.value.__notes__ == ["while processing 'error_message'"]


def test_custom_rules_fail_closed():
    layer = v.ValidationLayer()
    seen = []

    def check(value):
        seen.append(value)
        return value > 0

    def boom(value):
        raise ValueError("no good")

    layer.add_custom_rule("User", "a", check)
    layer.add_custom_rule("User", "b", check, "b must be positive")
    layer.add_custom_rule("User", "c", lambda value: 1)
    layer.add_custom_rule("User", "d", boom)
    layer.add_rule("User", "a", "range", [0, 10])
    assert layer.rule_count("User") == 5
    found = failures(layer, {"a": -1, "b": -2, "c": "x", "d": "y", "e": None})
    assert sorted(found) == sorted([
        ("a", "custom", "custom validation failed"),
        ("a", "range", "value -1 is outside range [0, 10]"),
        ("b", "custom", "b must be positive"),
        ("c", "custom", "custom rule on 'c' returned <class 'int'>, expected bool"),
        ("d", "custom", "custom rule on 'd' raised: ValueError: no good"),
    ])
    assert failures(layer, {"a": 3, "b": None}) == []
    assert seen == [-1, -2, 3], "absent and None values never reach the callable"
    with pytest.raises(TypeError) as caught:
        layer.add_custom_rule("User", "a", 5)
    assert str(caught.value) == "add_custom_rule: `callable` must be callable, got <class 'int'>"
    assert layer.rule_count("User") == 5


def test_a_callable_that_adds_a_rule_during_validation_is_reported_not_raised():
    layer = v.ValidationLayer()
    layer.add_custom_rule("User", "a", lambda value: layer.add_rule("User", "a", "min_length", 1) or True)
    assert failures(layer, {"a": "x"}) == [
        ("a", "custom", "custom rule on 'a' raised: RuntimeError: Already borrowed")]
    assert layer.rule_count("User") == 1


def test_length_validator_counts_characters():
    unbounded = v.LengthValidator()
    assert repr(unbounded) == "LengthValidator(min=None, max=None)"
    assert unbounded.validate("name", "x" * 1000) is None
    bounded = v.LengthValidator(min=2, max=3)
    assert (bounded.name, bounded.min, bounded.max) == ("length", 2, 3)
    assert repr(bounded) == "LengthValidator(min=2, max=3)"
    assert bounded.validate("name", "Al") is None
    short = bounded.validate("name", "é")
    assert (short.field, short.message, short.validator) == ("name", "length 1 is less than minimum 2", "length")
    assert bounded.validate("name", "abcd").message == "length 4 exceeds maximum 3"
    with pytest.raises(OverflowError) as caught:
        v.LengthValidator(min=-1)
    assert caught.value.__notes__ == ["while processing 'min'"]
    with pytest.raises(TypeError) as caught:
        bounded.validate("name", 5)
    assert caught.value.__notes__ == ["while processing 'value'"]


def test_pattern_validator_searches_and_refuses_what_it_cannot_run():
    phone = v.PatternValidator(r"^\d{3}-\d{4}$")
    assert (phone.name, phone.pattern) == ("pattern", r"^\d{3}-\d{4}$")
    assert repr(phone) == 'PatternValidator(pattern="^\\\\d{3}-\\\\d{4}$")'
    assert phone.validate("phone", "123-4567") is None
    bad = phone.validate("phone", "abc-defg")
    assert (bad.field, bad.validator) == ("phone", "pattern")
    assert bad.message == r"'abc-defg' does not match pattern '^\d{3}-\d{4}$'"
    assert v.PatternValidator("a+").validate("f", "xaay") is None
    for pattern in ("(", r"(?=a)b", r"(a)\1", r"(?<!a)b"):
        with pytest.raises(ValueError) as caught:
            v.PatternValidator(pattern)
        assert str(caught.value) == f"invalid regular expression: '{pattern}'"
    assert repr(v.PatternValidator('"\t')) == 'PatternValidator(pattern="\\"\\t")'
