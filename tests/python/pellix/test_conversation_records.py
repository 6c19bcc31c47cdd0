"""Token usage that adds up field by field, conversation turns from their three static
constructors with RFC 3339 "+00:00" timestamps, and the record classes without a
constructor."""

import datetime
import re

import pytest

from verided._verided import ConversationTurn, LlmResponse, TokenUsage


@pytest.mark.parametrize("args, kwargs, counts", [
    ((), {}, (0, 0, 0)),
    ((100, 50), {}, (100, 50, 150)),
    ((100, 50, None), {}, (100, 50, 150)),
    ((1, 2), {"total_tokens": 10}, (1, 2, 10)),
    ((), {"prompt_tokens": 2**64 - 1}, (2**64 - 1, 0, 2**64 - 1)),
])
def test_token_usage_counts(args, kwargs, counts):
    usage = TokenUsage(*args, **kwargs)
    assert (usage.prompt_tokens, usage.completion_tokens, usage.total_tokens) == counts
    assert repr(usage) == "TokenUsage(prompt={}, completion={}, total={})".format(*counts)
    assert str(usage) == repr(usage)


def test_token_usage_adds_field_by_field():
    a, b = TokenUsage(1, 2, total_tokens=10), TokenUsage(3, 4, total_tokens=7)
    total = a + b
    assert (total.prompt_tokens, total.completion_tokens, total.total_tokens) == (4, 6, 17)
    assert repr(a) == "TokenUsage(prompt=1, completion=2, total=10)"
    assert total is not a and total is not b
    # Sums wrap at 64 bits rather than failing.
    assert (TokenUsage(2**64 - 1) + TokenUsage(1)).prompt_tokens == 0


@pytest.mark.parametrize("other", [1, 1.5, "x", None])
def test_adding_anything_else_is_the_interpreters_type_error(other):
    with pytest.raises(TypeError):
        TokenUsage(1) + other
    with pytest.raises(TypeError):
        other + TokenUsage(1)


def test_token_usage_arguments_and_identity():
    with pytest.raises(OverflowError):
        TokenUsage(prompt_tokens=-1)
    with pytest.raises(OverflowError):
        TokenUsage(2**64)
    with pytest.raises(TypeError, match="completion_tokens"):
        TokenUsage(1, "2")
    assert TokenUsage(1, 2) != TokenUsage(1, 2)
    assert TokenUsage.__text_signature__ == "(prompt_tokens=0, completion_tokens=0, total_tokens=None)"
    assert TokenUsage.__doc__.startswith("Token usage information from an LLM completion.")
    with pytest.raises(AttributeError):
        TokenUsage().prompt_tokens = 3


class Usage(TokenUsage):
    pass


def test_a_subclass_adds_too():
    assert (Usage(1) + TokenUsage(2)).prompt_tokens == 3


RFC3339 = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.(\d{3}|\d{6}|\d{9}))?\+00:00$")


@pytest.mark.parametrize("make, role", [
    (ConversationTurn.user, "user"),
    (ConversationTurn.system, "system"),
    (ConversationTurn.assistant, "assistant"),
])
def test_turns_from_their_constructors(make, role):
    before = datetime.datetime.now(datetime.timezone.utc)
    turn = make(content="hi")
    after = datetime.datetime.now(datetime.timezone.utc)
    assert (turn.role, turn.content, turn.has_tool_calls, turn.has_tool_results) == (role, "hi", False, False)
    assert repr(turn) == f"ConversationTurn(role='{role}', content='hi')"
    assert RFC3339.match(turn.timestamp), turn.timestamp
    stamped = datetime.datetime.fromisoformat(turn.timestamp[:26] + "+00:00" if "." in turn.timestamp
                                              else turn.timestamp)
    assert before - datetime.timedelta(seconds=1) <= stamped <= after + datetime.timedelta(seconds=1)


@pytest.mark.parametrize("content, shown", [
    ("x" * 40, "x" * 40),
    ("x" * 41, "x" * 40 + "..."),
    ("é" * 41, "é" * 40 + "..."),
    ("😀" * 40, "😀" * 40),
    ("it's\n\"quoted\"", "it's\n\"quoted\""),
])
def test_turn_reprs_cut_at_forty_characters(content, shown):
    assert repr(ConversationTurn.user(content)) == f"ConversationTurn(role='user', content='{shown}')"


def test_turns_and_responses_have_no_constructor():
    with pytest.raises(TypeError):
        ConversationTurn()
    with pytest.raises(TypeError):
        LlmResponse()
    with pytest.raises(TypeError, match="content"):
        ConversationTurn.user(5)
    assert ConversationTurn.user.__text_signature__ == "(content)"
    assert ConversationTurn.__doc__.startswith("A single turn in a conversation between user, assistant, and tools.")
    assert LlmResponse.__doc__.startswith("A response from an LLM provider.")
    turn = ConversationTurn.user("a")
    with pytest.raises(AttributeError):
        turn.content = "b"
