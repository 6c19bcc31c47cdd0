"""UXHelper: the five static formatters, character-safe truncation and the argument errors."""

import pytest

from verided._verided import UXHelper


@pytest.mark.parametrize("response, limit, expected", [
    ("Hello world", 5, "Hello..."),
    ("Hello world", 8, "Hello..."),
    ("Hello world", 11, "Hello world"),
    ("Hello world", 0, "..."),
    ("", 0, "..."),
    (" leading", 3, " le..."),
    ("tab\tseparated", 5, "tab\ts..."),
    ("\u00e9\u00e9\u00e9", 3, "\u00e9..."),  # never half a character
    ("\u20ac\u20ac", 4, "\u20ac..."),
])
def test_format_response(response, limit, expected):
    assert UXHelper.format_response(response, limit) == expected


@pytest.mark.parametrize("current, total, expected", [
    (50, 100, "[=========>          ] 50% (50/100)"),
    (0, 10, "[                    ] 0% (0/10)"),
    (1, 3, "[=====>              ] 33% (1/3)"),
    (150, 100, "[====================] 100% (150/100)"),
    (5, 0, "[                    ] 0% (0/0)"),
    (99, 100, "[==================> ] 99% (99/100)"),
    (29, 100, "[====>               ] 28% (29/100)"),
])
def test_format_progress(current, total, expected):
    assert UXHelper.format_progress(current, total) == expected


def test_format_agent_card():
    card = UXHelper().format_agent_card("bot", "helps", "m1").split("\n")
    assert card == ["+" + "-" * 40 + "+", "| Agent: bot" + " " * 29 + "|", "| Model: m1" + " " * 30 + "|",
                    "| helps" + " " * 34 + "|", "+" + "-" * 40 + "+"]
    assert len(UXHelper.format_agent_card("n" * 40, "", "").split("\n")[1]) > 42


@pytest.mark.parametrize("text, count, expected", [
    ("One. Two! Three? Four.", 2, "One. Two!"),
    ("One. Two! Three? Four.", 10, "One. Two! Three? Four."),
    ("One. Two.", 0, ""),
    ("Pi is 3.14 today. Next.", 1, "Pi is 3.14 today."),
    ("Done.\tNext.", 1, "Done.\tNext."),
    ("  Lead. Rest.", 1, "Lead."),
])
def test_summarize_long_text(text, count, expected):
    assert UXHelper.summarize_long_text(text, count) == expected


def test_format_error_repr_and_argument_errors():
    assert UXHelper.format_error(error_message="boom") == "Error: boom"
    assert repr(UXHelper()) == "UXHelper()"
    with pytest.raises(OverflowError):
        UXHelper.format_response("x", -1)
    with pytest.raises(OverflowError):
        UXHelper.format_progress(2**32, 1)
    with pytest.raises(TypeError, match="response"):
        UXHelper.format_response(5, 1)
