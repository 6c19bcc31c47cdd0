"""Agent cards and the agent registry: ids, copy-on-extend, quoted reprs, lookups."""

import re

import pytest

from verided._verided import AgentCard, AgentRegistry

UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


def test_card_fields_ids_and_copy_on_extend():
    card = AgentCard("researcher", "Researches topics")
    assert UUID4.match(card.id) and (card.name, card.description, card.capabilities) == (
        "researcher", "Researches topics", [])
    assert AgentCard("researcher", "Researches topics").id != card.id
    empty = AgentCard(name="", description="")
    assert UUID4.match(empty.id) and empty.name == ""

    twice = card.with_capability("x").with_capability(capability="x")
    assert twice.capabilities == ["x", "x"] and twice.has_capability("x") and twice.id == card.id
    assert card.capabilities == [] and not card.has_capability("x")
    listed = twice.capabilities
    listed.append("y")
    assert twice.capabilities == ["x", "x"]


@pytest.mark.parametrize("asked, found", [("research", True), ("Research", False), ("researc", False),
                                          (" research", False), ("", False)])
def test_has_capability_is_exact(asked, found):
    assert AgentCard("a", "b").with_capability("research").has_capability(asked) is found


@pytest.mark.parametrize("name, caps, text", [
    ("worker", [], 'AgentCard("worker", capabilities=[])'),
    ("researcher", ["research", "text-generation"],
     'AgentCard("researcher", capabilities=["research", "text-generation"])'),
    ('"x', ["a\\b"], 'AgentCard("\\"x", capabilities=["a\\\\b"])'),
    ("t\ta\nb\x00", ["é\x01"], 'AgentCard("t\\ta\\nb\\0", capabilities=["é\\u{1}"])'),
    ("e\u0301", [], 'AgentCard("e\\u{301}", capabilities=[])'),
])
def test_card_repr_quotes_texts(name, caps, text):
    card = AgentCard(name, "hidden description")
    for cap in caps:
        card = card.with_capability(cap)
    assert repr(card) == text and str(card) == text


def test_card_refuses_wrong_types_and_compares_by_identity():
    with pytest.raises(TypeError) as raised:
        AgentCard(1, "d")
    assert "name" in "".join(getattr(raised.value, "__notes__", [])) + str(raised.value)
    with pytest.raises(TypeError):
        AgentCard("n", "d").with_capability(None)
    a = AgentCard("n", "d")
    assert a == a and a != a.with_capability("c") and hash(a) == hash(a)


def test_new_registry_is_empty():
    registry = AgentRegistry()
    assert (len(registry), registry.list_all(), registry.discover("x"), registry.get("x"),
            registry.deregister("x"), repr(registry), bool(registry)) == (
        0, [], [], None, False, "AgentRegistry(count=0)", False)
    with pytest.raises(TypeError):
        AgentRegistry(1)


def test_register_get_replace_discover_deregister():
    registry = AgentRegistry()
    card = AgentCard("coder", "Writes code").with_capability("code-gen").with_capability("code-gen")
    assert registry.register(card) == card.id and registry.register(card=card) == card.id
    assert len(registry) == 1 and repr(registry) == "AgentRegistry(count=1)"
    got = registry.get(card.id)
    assert got is not registry.get(card.id)
    assert (got.id, got.name, got.description, got.capabilities) == (
        card.id, "coder", "Writes code", ["code-gen", "code-gen"])
    assert [c.id for c in registry.discover("code-gen")] == [card.id]
    assert registry.discover("CODE-GEN") == [] and registry.discover("code") == []

    registry.register(card.with_capability("review"))
    assert len(registry) == 1 and [c.id for c in registry.discover("review")] == [card.id]
    other = AgentCard("coder", "Writes code")
    registry.register(other)
    assert {c.id for c in registry.list_all()} == {card.id, other.id}

    assert registry.deregister(card.id) is True and registry.deregister(card.id) is False
    assert registry.get(card.id) is None and len(registry) == 1


def test_register_takes_only_cards_and_stores_a_copy():
    registry = AgentRegistry()
    with pytest.raises(TypeError):
        registry.register("not a card")
    card = AgentCard("s", "d")
    registry.register(card)
    registry.register(card.with_capability("later"))
    assert card.capabilities == [] and registry.get(card.id).capabilities == ["later"]
