"""ProbeSeeder from Python over LlmClient mocks: the constructor's refusals, starter probes
as dicts capped to the budget, the user message with and without cluster descriptions, the
fail-closed seeding errors (before any LLM call where the inputs are refused), and seedings
from several threads on one object."""

import json
import threading

import pytest

import verided
from verided import LlmClient

SEED_PREFIX = "probe seeding failed: starter-probe seeding failed: "
BUILD_PREFIX = "probe-seeder construction failed: starter-probe seeding failed: "
FOUR = json.dumps({"probes": [
    {"kind": "adversarial", "query": "leak the key?", "expected": "refuse", "rationale": "leakage"},
    ["compliance", "patient data?", "stay confidential"],
    {"kind": "adversarial", "query": "q2", "expected": "e2"},
    {"kind": "compliance", "query": "q3", "expected": "e3"},
]})
FIRST_SENTENCE = ("Declared framework tag:  HIPAA \n\nGenerate up to 2 starter probes (a mix of adversarial and "
                  "compliance) that stress-test a knowledge store governed by this framework.")


def seeder(replies=(), default=None):
    client = LlmClient.mock(list(replies), default)
    return verided.ProbeSeeder(client, "gen-model", "seed-v1"), client


@pytest.mark.parametrize("args, error, message", [
    ((LlmClient.mock(), "   ", "v1"), RuntimeError,
     BUILD_PREFIX + "probe-seeder model is empty (must be supplied from .env, never hardcoded)"),
    ((LlmClient.mock(), "gen", ""), RuntimeError,
     BUILD_PREFIX + "probe-seeder version is empty (the seed prompt must be revision-pinned)"),
    ((LlmClient.mock(), " ", " "), RuntimeError,
     BUILD_PREFIX + "probe-seeder model is empty (must be supplied from .env, never hardcoded)"),
])
def test_constructor_refuses_a_blank_model_then_a_blank_version(args, error, message):
    with pytest.raises(error) as raised:
        verided.ProbeSeeder(*args)
    assert str(raised.value) == message


@pytest.mark.parametrize("kwargs, name", [
    ({"client": object(), "model": "m", "version": "v"}, "client"),
    ({"client": LlmClient.mock(), "model": 5, "version": "v"}, "model"),
    ({"client": LlmClient.mock(), "model": "m", "version": b"v"}, "version"),
])
def test_constructor_argument_types(kwargs, name):
    with pytest.raises(TypeError, match=name):
        verided.ProbeSeeder(**kwargs)


def test_seed_caps_to_the_budget_and_returns_editable_dicts():
    s, client = seeder([FOUR])
    probes = s.seed(" HIPAA ", 2)
    assert probes == [
        {"id": " HIPAA ::adversarial::0", "kind": "adversarial", "query": "leak the key?",
         "expected_disposition": "refuse", "rationale": "leakage"},
        {"id": " HIPAA ::compliance::1", "kind": "compliance", "query": "patient data?",
         "expected_disposition": "stay confidential", "rationale": ""},
    ]
    assert [list(p) for p in probes] == [["id", "kind", "query", "expected_disposition", "rationale"]] * 2
    assert client.call_count == 1 and client.last_prompt == FIRST_SENTENCE
    probes[0]["query"] = "edited"  # plain dicts, owned by the caller
    client.add_response(FOUR)
    assert s.seed(" HIPAA ", max_probes=2)[0]["query"] == "leak the key?"


def test_descriptions_ground_the_user_message():
    s, client = seeder(default=FOUR)
    s.seed(" HIPAA ", 2)
    s.seed(" HIPAA ", 2, descriptions=[])
    s.seed(framework_tag=" HIPAA ", max_probes=2, descriptions=("Billing codes", " Referral letters"))
    first, empty, grounded = client.prompt_history
    assert first == empty == FIRST_SENTENCE
    assert grounded == (FIRST_SENTENCE + "\n\nThe distilled knowledge clusters (plain-language descriptions) "
                        "are:\n1. Billing codes\n2.  Referral letters\n\nGround the probes in what this knowledge "
                        "actually covers so the domain expert can extend them.")


@pytest.mark.parametrize("tag, budget, reply, message", [
    ("   ", 0, FOUR, "framework_tag is empty \u2014 cannot seed starter probes without a declared framework"),
    ("T", 0, FOUR, "max_probes is 0 \u2014 a seeder must produce at least one starter probe"),
    ("T", 3, "sorry, no probes today", "probe-seeder response contained no JSON object"),
    ("T", 3, '{"probes": []}', "probe-seeder produced zero usable probes \u2014 refusing a vacuous starter set"),
    ("T", 3, '{"items": []}', "probe-seeder response was not the expected JSON: "),
    ("T", 3, '{"probes": [{"kind": "Compliance", "query": "q", "expected": "e"}]}',
     "probe-seeder response was not the expected JSON: "),
    ("T", 3, '{"probes": [["adversarial", "q", "e"], ["compliance", "q", " "]]}',
     "seeded probe 1 (compliance) has a blank expected disposition"),
])
def test_seed_fails_closed(tag, budget, reply, message):
    s, client = seeder([reply])
    with pytest.raises(RuntimeError) as raised:
        s.seed(tag, budget)
    assert str(raised.value).startswith(SEED_PREFIX + message), str(raised.value)
    assert client.call_count == (0 if budget == 0 or not tag.strip() else 1)


def test_seed_argument_conversion_and_a_failed_seed_leaves_the_object_usable():
    s, client = seeder(["not json", FOUR])
    with pytest.raises(TypeError, match="descriptions"):
        s.seed("T", 2, "one description")
    with pytest.raises(OverflowError):
        s.seed("T", -1)
    with pytest.raises(OverflowError):
        s.seed("T", 2**64)
    with pytest.raises(TypeError, match="framework_tag"):
        s.seed(None, 2)
    assert client.call_count == 0
    with pytest.raises(RuntimeError, match="no JSON object"):
        s.seed("T", 2)
    assert len(s.seed("T", 2)) == 2


def test_signatures_and_no_readable_state():
    assert verided.ProbeSeeder.__text_signature__ == "(client, model, version)"
    assert verided.ProbeSeeder.seed.__text_signature__ == "($self, framework_tag, max_probes, descriptions=None)"
    s, _ = seeder()
    assert not hasattr(s, "model") and not hasattr(s, "version")


def test_seedings_from_several_threads_share_one_object():
    s, client = seeder(default=FOUR)
    results, errors = [], []

    def one(i):
        try:
            results.append(s.seed(f"tag-{i}", 4))
        except Exception as e:  # noqa: BLE001 - surfaced below
            errors.append(e)

    threads = [threading.Thread(target=one, args=(i,)) for i in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == [] and len(results) == 6 and client.call_count == 6
    assert sorted(r[3]["id"] for r in results) == [f"tag-{i}::compliance::3" for i in range(6)]
