"""What a trust level gives a new delegation, and the id forms revocation accepts, through
the chain and the facade alike."""

import pytest

from verided import _verided as v

UNLIMITED = 2 ** 64 - 1


@pytest.fixture
def chain():
    return v.VrixDelegationChain(v.VrixKeyPair.generate())


def scope():
    return v.VrixDelegationScope("finance", ["read"])


@pytest.mark.parametrize("level, tools, tokens, limits", [
    (1, [], 4096, [5, 0, 8192, 30]),
    (2, None, 16384, [50, 20, 100000, 300]),
    (4, None, 131072, [UNLIMITED] * 4),
])
def test_level_defaults(chain, level, tools, tokens, limits):
    record = chain.delegate_record("a", "b", [], level, scope()).to_dict()
    constraints = record["constraints"]
    assert constraints.get("allowed_tools") == tools
    assert constraints["max_context_tokens"] == tokens
    assert constraints["reasoning_required"] is False
    got = record["resource_limits"]
    assert [got["max_llm_calls"], got["max_tool_calls"], got["max_total_tokens"], got["max_execution_secs"]] == limits
    assert record["capabilities"] == []


@pytest.mark.parametrize("form", [str.upper, lambda s: "{" + s + "}", lambda s: "urn:uuid:" + s,
                                  lambda s: s.replace("-", "")])
def test_revocation_id_forms(chain, form):
    root = chain.delegate("a", "b", ["llm_call"], 3, scope())
    assert chain.revoke_cascade(form(root)) == [root]


def test_facade_revocations_agree(chain):
    ops = v.VrixTrustOperations()
    twin = v.VrixDelegationChain(v.VrixKeyPair.generate())
    results = []
    for target, revoke in ((chain, ops.revoke_delegation), (twin, ops.revoke_cascade)):
        root = target.delegate("a", "b", ["llm_call"], 3, scope())
        done = target.delegate_sub("b", "c", ["llm_call"], 2, scope(), root)
        live = target.delegate_sub("b", "d", ["llm_call"], 2, scope(), root)
        target.revoke_cascade(done)
        results.append((revoke(target, root), [root, live]))
    for got, expected in results:
        assert got == expected
    with pytest.raises(ValueError, match="^invalid UUID: "):
        ops.revoke_delegation(chain, "nope")
