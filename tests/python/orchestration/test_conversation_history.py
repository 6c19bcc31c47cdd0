"""The conversation history from Python: limits, roles, tool-result truncation on character
boundaries, the compaction triggers and the deterministic fold."""

import pytest

from verided._verided import OrchConversationHistory, OrchHistoryConfig, OrchTurnRole


def test_config_values_and_refusals():
    assert repr(OrchHistoryConfig()) == "OrchHistoryConfig(max_verbatim_turns=50, max_context_tokens=100000)"
    c = OrchHistoryConfig(3, max_context_tokens=7)
    assert (c.max_verbatim_turns, c.max_context_tokens) == (3, 7)
    for bad, error in [(-1, OverflowError), (2**64, OverflowError), (1.5, TypeError), (None, TypeError)]:
        with pytest.raises(error):
            OrchHistoryConfig(max_verbatim_turns=bad)
    with pytest.raises(TypeError):
        OrchConversationHistory(config={"max_verbatim_turns": 1})


def test_roles():
    for text, name in [("Tool", "tool"), ("USER", "user"), ("system", "system"), ("Assistant", "assistant")]:
        role = OrchTurnRole(text)
        assert role.name == str(role) == name and repr(role) == f"OrchTurnRole('{name}')"
    with pytest.raises(ValueError, match="^unknown turn role: 'robot'$"):
        OrchTurnRole("robot")
    history = OrchConversationHistory()
    history.add_turn("Tool", "x")
    history.add_turn("USER", "y")
    with pytest.raises(ValueError, match="^unknown role: 'robot'$"):
        history.add_turn("robot", "z")
    assert history.len() == 2


@pytest.mark.parametrize("role, content, tokens", [
    ("tool", "a" * 10000, 2500),
    ("tool", "a" * 10001, 10015 // 4),
    ("user", "a" * 20000, 5000),
    ("user", "abc", 0),
    ("user", "abcd", 1),
    ("user", "", 0),
    # The cut falls inside a two-byte character: it steps back to the character's start.
    ("tool", "a" * 9999 + "é" + "b", (9999 + 15) // 4),
])
def test_turn_estimates_and_truncation(role, content, tokens):
    history = OrchConversationHistory()
    history.add_turn(role, content)
    assert history.total_token_estimate() == tokens


def test_compaction_triggers_and_folds():
    history = OrchConversationHistory()
    for i in range(50):
        history.add_turn("user", f"t{i}")
    assert not history.needs_compaction()
    history.add_turn("assistant", "t50")
    assert history.needs_compaction()
    before = history.total_token_estimate()
    history.compact()
    assert history.len() == 50 and not history.needs_compaction()
    # "user: t0" (8 bytes) folded into the summary: 2 tokens, the turn's own 0 gone.
    assert history.total_token_estimate() == before + 2
    assert repr(history) == f"OrchConversationHistory(turns=50, tokens={history.total_token_estimate()})"

    big = OrchConversationHistory(OrchHistoryConfig(max_context_tokens=1))
    big.add_turn("user", "a" * 40)
    assert big.needs_compaction()
    big.compact()
    assert big.len() == 1 and big.needs_compaction()


def test_fold_everything_and_fold_twice():
    history = OrchConversationHistory(OrchHistoryConfig(max_verbatim_turns=0))
    history.add_turn("user", "abcdef")  # "user: abcdef": 12 bytes
    history.compact()
    assert history.len() == 0 and history.total_token_estimate() == 3
    history.compact()
    assert history.total_token_estimate() == 3
    history.add_turn("tool", "xyz")  # summary grows by "\ntool: xyz": 10 bytes, 22 in all
    history.compact()
    assert history.total_token_estimate() == 22 // 4
