"""The trust protocol's module functions: the authentication challenge, the four trust
score parts, the EU AI Act suggestions, and the observation-tier parser of the
retrieval-provenance area."""

import datetime
import re

import pytest

from verided import _verided as v


def test_challenge_is_fresh_and_shaped():
    first, second = v.vrix_create_challenge("verifier-1"), v.vrix_create_challenge(verifier_id="")
    assert list(first) == ["nonce", "timestamp", "verifier_id"]
    assert first["verifier_id"] == "verifier-1" and second["verifier_id"] == ""
    assert re.fullmatch(r"[0-9a-f]{64}", first["nonce"]) and first["nonce"] != second["nonce"]
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00", first["timestamp"])
    made = datetime.datetime.fromisoformat(first["timestamp"][:19] + "+00:00")
    assert abs((datetime.datetime.now(datetime.timezone.utc) - made).total_seconds()) < 60
    with pytest.raises(TypeError):
        v.vrix_create_challenge(1)


@pytest.mark.parametrize("posture,score", [
    ("pseudo", 0), ("pseudo_agent", 0), ("supervised", 25), ("shared_planning", 50),
    ("continuous_insight", 75), ("delegated", 100)])
def test_posture_scores(posture, score):
    assert v.vrix_posture_score(posture) == score


@pytest.mark.parametrize("posture", ["Delegated", " delegated", "", "PseudoAgent", "autonomous"])
def test_unknown_postures(posture):
    with pytest.raises(ValueError) as raised:
        v.vrix_posture_score(posture)
    assert str(raised.value) == f"unknown VRIX posture: '{posture}'"


def test_depth_and_coverage_scores():
    assert [v.vrix_chain_depth_score(d) for d in (0, 1, 2, 3, 4, 1000, 2 ** 64 - 1)] == [0, 100, 80, 60, 40, 40, 40]
    assert [v.vrix_constraint_coverage_score(n) for n in (0, 1, 3, 5, 9)] == [0, 20, 60, 100, 100]
    for call in (v.vrix_chain_depth_score, v.vrix_constraint_coverage_score):
        with pytest.raises(OverflowError):
            call(-1)
        with pytest.raises(OverflowError):
            call(2 ** 64)


@pytest.mark.parametrize("anchors,days,score", [
    (0, 10000, 0), (1, 0, 25), (9, 0, 25), (10, 0, 50), (49, 9999, 50), (50, 0, 75), (99, 10000, 75),
    (100, 29, 75), (100, 30, 80), (100, 149, 95), (100, 150, 100), (10 ** 6, 2 ** 64 - 1, 100)])
def test_track_record_scores(anchors, days, score):
    assert v.vrix_track_record_score(anchors, days) == score
    assert v.vrix_track_record_score(chain_age_days=days, anchor_count=anchors) == score


def test_track_record_reads_the_age_in_every_band():
    with pytest.raises(OverflowError):
        v.vrix_track_record_score(0, -1)


A = v.VrixEuAiActArticle


@pytest.mark.parametrize("flags,expected", [
    ({}, [A.article69()]),
    ({"has_data_access": True}, [A.article15(), A.article69()]),
    ({"has_human_oversight": True}, [A.article14(), A.article69()]),
    ({"has_financial": True, "has_transparency_log": True},
     [A.article6(), A.article9(), A.article13(), A.article52(), A.article69()]),
    ({"has_financial": True, "has_human_oversight": True, "has_data_access": True, "has_transparency_log": True},
     [A.article6(), A.article9(), A.article13(), A.article52(), A.article14(), A.article15(), A.article69()]),
])
def test_eu_ai_act_suggestions(flags, expected):
    got = v.vrix_suggest_eu_ai_act_articles(**flags)
    assert got == expected and all(type(a) is A for a in got)
    assert A.article11() not in got


def test_eu_ai_act_flags_are_bools():
    assert v.vrix_suggest_eu_ai_act_articles(True, False, True, False) == [
        A.article6(), A.article9(), A.article15(), A.article69()]
    with pytest.raises(TypeError):
        v.vrix_suggest_eu_ai_act_articles(has_financial=1)


@pytest.mark.parametrize("tier,expected", [
    ("observed", "observed"), ("availability", "availability"), ("self-reported", "self-reported"),
    ("Observed", None), (" observed", None), ("self_reported", None), ("", None)])
def test_observation_tier_parse(tier, expected):
    assert v.observation_tier_parse(tier) == expected
