"""observation_tier_parse from Python: the three tiers verbatim, None for every other text,
and the binding layer's refusal of a non-str."""

import pytest

from verided import _verided as v


@pytest.mark.parametrize("tier", ["observed", "availability", "self-reported"])
def test_a_known_tier_comes_back_as_it_is(tier):
    assert v.observation_tier_parse(tier) == tier
    assert v.observation_tier_parse(tier=tier) == tier


@pytest.mark.parametrize("text", ["Observed", " observed", "observed ", "self_reported", "SELF-REPORTED", "", "unknown"])
def test_any_other_text_is_no_tier(text):
    assert v.observation_tier_parse(text) is None


def test_signature_doc_and_argument_type():
    assert v.observation_tier_parse.__text_signature__ == "(tier)"
    assert "VERBATIM" in v.observation_tier_parse.__doc__
    with pytest.raises(TypeError) as e:
        v.observation_tier_parse(None)
    assert e.value.__notes__ == ["while processing 'tier'"]
