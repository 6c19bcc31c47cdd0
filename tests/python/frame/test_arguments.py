"""Argument binding and conversion: the TypeError texts and the note naming the argument."""

import pytest

import _frametest as ft
from _frametest import Counter


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Floaty:
    def __float__(self):
        return 2.5


class StrSub(str):
    pass


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: ft.three(1), "three() missing 2 required positional arguments: 'b' and 'c'"),
        (lambda: ft.three(), "three() missing 3 required positional arguments: 'a', 'b', and 'c'"),
        (lambda: ft.three(1, 2), "three() missing 1 required positional argument: 'c'"),
        (lambda: ft.three(1, 2, 3), "three() missing 1 required keyword argument: 'e'"),
        (lambda: ft.three(1, 2, 3, 4, 5), "three() takes from 3 to 4 positional arguments but 5 were given"),
        (lambda: ft.take_i64(1, 2), "take_i64() takes 1 positional arguments but 2 were given"),
        (lambda: Counter.zero(1), "Counter.zero() takes 0 positional arguments but 1 was given"),
        (lambda: ft.three(1, 2, 3, e=5, zz=1), "three() got an unexpected keyword argument 'zz'"),
        # A slip in the case of ASCII letters names the keyword; a letter that only looks alike does not.
        (lambda: ft.three(1, 2, 3, E=5), "three() got an unexpected keyword argument 'E'; the keyword here is 'e'"),
        (lambda: ft.three(1, 2, 3, e=5, **{"\uff21": 1}), "three() got an unexpected keyword argument '\uff21'"),
        (lambda: ft.three(1, 2, 3, a=1, e=5), "three() got multiple values for argument 'a'"),
        (lambda: Counter(), "Counter.__new__() missing 1 required positional argument: 'start'"),
        (lambda: Counter(1, 2, 3), "Counter.__new__() takes from 1 to 2 positional arguments but 3 were given"),
        (lambda: Counter(1).describe(), "Counter.describe() missing 1 required positional argument: 'prefix'"),
    ],
)
def test_binding_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message
    assert not getattr(info.value, "__notes__", None)


def test_keywords_and_defaults_bind():
    assert ft.three(1, 2, 3, e=5) == "1 2 3 4 5"
    assert ft.three(c=3, b=2, a=1, d=0, e=9) == "1 2 3 0 9"
    assert Counter(5, label="x").label == "x"
    assert Counter(1).describe("<", suffix=">") == "<1>"


@pytest.mark.parametrize(
    "function, value, expected",
    [
        (ft.take_str, "héllo", "héllo"),
        (ft.take_str, StrSub("sub"), "sub"),
        (ft.take_view, "view", "view"),
        (ft.take_i64, -(2**63), -(2**63)),
        (ft.take_i64, True, 1),
        (ft.take_i64, Index(7), 7),
        (ft.take_u64, 2**64 - 1, 2**64 - 1),
        (ft.take_u64, Index(3), 3),
        (ft.take_f64, 3, 3.0),
        (ft.take_f64, Floaty(), 2.5),
        (ft.take_bool, False, False),
        (ft.take_list, (1, 2, 3), [1, 2, 3]),
        (ft.take_list, [], []),
        (ft.take_opt, None, None),
        (ft.take_opt, "x", "x"),
        (ft.take_counter, Counter(9), 9),
        (ft.take_i32, -(2**31), -(2**31)),
        (ft.take_i32, Index(2**31 - 1), 2**31 - 1),
        (ft.take_u32, 2**32 - 1, 2**32 - 1),
        (ft.take_names, ["a", StrSub("b")], ["a", "b"]),
        (ft.take_dict, {"a": 1}, 1),
        (ft.take_dict_or_none, {}, 0),
        (ft.take_dict_or_none, None, None),
        (ft.take_half, 0.5, 0.5),
    ],
)
def test_conversions_accept(function, value, expected):
    result = function(value)
    assert result == expected and type(result) is type(expected)


@pytest.mark.parametrize(
    "function, value, exc_type, message",
    [
        (ft.take_str, 5, TypeError, "'int' object is not an instance of 'str'"),
        (ft.take_str, None, TypeError, "'None' is not an instance of 'str'"),
        (ft.take_str, "\ud800", UnicodeEncodeError, None),
        (ft.take_i64, 1.5, TypeError, "'float' object cannot be interpreted as an integer"),
        (ft.take_i64, 2**63, OverflowError, None),
        (ft.take_u64, -1, OverflowError, "can't convert negative int to unsigned"),
        (ft.take_u64, 2**64, OverflowError, None),
        (ft.take_u64, "1", TypeError, None),
        (ft.take_f64, "1.0", TypeError, None),
        (ft.take_bool, 1, TypeError, "'int' object is not an instance of 'bool'"),
        (ft.take_list, "abc", TypeError, "Can't extract `str` to `Vec`"),
        (ft.take_list, 5, TypeError, "'int' object is not an instance of 'Sequence'"),
        (ft.take_list, [1, "x"], TypeError, None),
        (ft.take_opt, 3, TypeError, "'int' object is not an instance of 'str'"),
        (ft.take_counter, "c", TypeError, "'str' object is not an instance of 'Counter'"),
        (ft.take_counter, None, TypeError, "'None' is not an instance of 'Counter'"),
        (ft.take_i32, 2**31, OverflowError, "signed integer is greater than maximum"),
        (ft.take_i32, -(2**31) - 1, OverflowError, "signed integer is less than minimum"),
        (ft.take_i32, 2**63, OverflowError, None),
        (ft.take_u32, 2**32, OverflowError, "out of range integral type conversion attempted"),
        (ft.take_u32, -1, OverflowError, "can't convert negative int to unsigned"),
        (ft.take_names, ("a",), TypeError, "'tuple' object is not an instance of 'list'"),
        (ft.take_names, ["a", 1], TypeError, "'int' object is not an instance of 'str'"),
        (ft.take_dict, None, TypeError, "'None' is not an instance of 'dict'"),
        (ft.take_dict, [], TypeError, "'list' object is not an instance of 'dict'"),
        (ft.take_dict_or_none, [], TypeError, "'list' object is not an instance of 'dict'"),
        (ft.take_half, 0.75, ValueError, "above one half"),
        (ft.take_half, "0.25", TypeError, None),
    ],
)
def test_conversion_failures_keep_their_type_and_get_a_note(function, value, exc_type, message):
    with pytest.raises(exc_type) as info:
        function(value)
    if message is not None:
        assert str(info.value) == message
    assert info.value.__notes__ == ["while processing 'x'"]


def test_constructor_and_keyword_conversion_failures_name_the_parameter():
    with pytest.raises(TypeError) as info:
        Counter(1, label=3)
    assert info.value.__notes__ == ["while processing 'label'"]
    with pytest.raises(TypeError) as info:
        Counter(1).add("x")
    assert info.value.__notes__ == ["while processing 'amount'"]
