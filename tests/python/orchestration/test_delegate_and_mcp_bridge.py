"""Delegate results and research results, and the MCP tool-policy bridge from Python: default
deny, never-delegated actions, clearance and money verdicts, re-registration that only tightens."""

import json
import math

import pytest

from verided._verided import (OrchAgentContext, OrchDelegateResult, OrchMcpVerdict, OrchResearchResult,
                              OrchToolPolicy, OrchZarnMcpBridge)

from spelling_support import cases


def test_delegate_result_values():
    empty = OrchDelegateResult()
    assert empty.outputs == {} and empty.cost_usd == 0.0 and empty.success is True
    assert repr(empty) == "OrchDelegateResult(success=true, cost_usd=0, outputs_keys=0)"
    r = OrchDelegateResult({"b": 1, "a": {"z": 2, "y": [1.5]}}, 0.05, False)
    assert list(r.outputs) == ["a", "b"] and list(r.outputs["a"]) == ["y", "z"]
    assert repr(r) == "OrchDelegateResult(success=false, cost_usd=0.05, outputs_keys=2)"
    r.outputs["c"] = 3
    assert "c" not in r.outputs
    assert OrchDelegateResult(cost_usd=math.inf).cost_usd == math.inf
    assert OrchDelegateResult(cost_usd=2).cost_usd == 2.0


@pytest.mark.parametrize("kwargs, error", [
    ({"outputs": {"x": math.nan}}, ValueError),
    ({"outputs": [1]}, TypeError),
    ({"success": 1}, TypeError),
    ({"cost_usd": "1"}, TypeError),
    ({"outputs": {"s": {1, 2}}}, TypeError),  # refused naming the field and its type
])
def test_delegate_result_refusals(kwargs, error):
    with pytest.raises(error) as caught:
        OrchDelegateResult(**kwargs)
    if error is ValueError:
        assert str(caught.value).startswith("invalid outputs dict: field 'x' is NaN or an infinity")


def test_research_result_round_trip():
    r = OrchResearchResult(["a"], [], "s")
    assert r.to_json() == '{"sources":["a"],"findings":[],"synthesis":"s"}'
    back = OrchResearchResult.from_json(r.to_json())
    assert (back.sources, back.findings, back.synthesis) == (["a"], [], "s")
    assert repr(back) == "OrchResearchResult(1 sources, 0 findings)"
    assert OrchResearchResult.from_json(' [["x"], ["é"], "z"] ').findings == ["é"]
    assert OrchResearchResult(("x",), ["é"], "ü").to_json() == '{"sources":["x"],"findings":["é"],"synthesis":"ü"}'


def test_research_result_refusals():
    with pytest.raises(TypeError, match="Can't extract `str` to `Vec`"):
        OrchResearchResult("abc", [], "s")
    with pytest.raises(TypeError):
        OrchResearchResult([1], [], "s")
    for text, start in [('{"sources": [], "synthesis": "s"}', "JSON error: missing field `findings`"),
                        ('{"sources": [], "sources": [], "findings": [], "synthesis": "s"}',
                         "JSON error: duplicate field `sources`"),
                        ('{"sources": [], "findings": [], "synthesis": "s"} x', "JSON error: trailing characters")]:
        with pytest.raises(ValueError) as caught:
            OrchResearchResult.from_json(text)
        assert str(caught.value).startswith(start) and " at line 1 column " in str(caught.value)


def ctx(level="secret", daily=0.0):
    return OrchAgentContext(level, daily)


def test_bridge_default_deny_and_never_delegated():
    bridge = OrchZarnMcpBridge()
    assert bridge.registered_tool_count() == 0 and repr(bridge) == "OrchZarnMcpBridge(tools=0)"
    v = bridge.evaluate_tool_call("search", "{}", ctx())
    assert (v.severity, v.is_allowed, v.tool_name) == (3, False, "search")
    assert str(v) == "BLOCKED: tool 'search': tool is not registered (default-deny)"
    assert repr(v) == "OrchMcpVerdict(BLOCKED: tool 'search': tool is not registered (default-deny))"
    assert bridge.evaluate_tool_call("emergency_bypass", "{}", ctx()).severity == 2
    bridge.register_tool_policy("rag_ingest_confirm", "public")
    held = bridge.evaluate_tool_call("rag_ingest_confirm", "{}", ctx())
    assert held.severity == 2 and held.reason == "action 'rag_ingest_confirm' is never-delegated and requires human review"
    bridge.register_tool_policy("open", "PUBLIC")
    ok = bridge.evaluate_tool_call("open", '{"fee": "x"}', ctx())
    assert (ok.severity, ok.reason, str(ok)) == (0, None, "AUTO_APPROVED: tool 'open' within all limits")
    bridge.register_tool_policy("vault", "secret")
    low = bridge.evaluate_tool_call("vault", "{}", ctx("confidential"))
    assert low.reason == "tool requires secret clearance but agent has confidential"
    with pytest.raises(TypeError):
        OrchMcpVerdict()
    with pytest.raises(TypeError):
        bridge.evaluate_tool_call("open", "{}", object())


@pytest.mark.parametrize("args, daily, severity, reason", [
    ({"amount": 150}, 0, 2, "transaction amount $150.00 exceeds financial limit $100.00"),
    ({"amount": 85}, 0, 1, "transaction amount $85.00 is at 85% of financial limit $100.00"),
    ({"amount": 50}, 60, 2, "projected daily spending $110.00 (current $60.00 + $50.00) exceeds limit $100.00"),
    ({"amount": 45}, 40, 1, "projected daily spending $85.00 is at 85% of limit $100.00"),
    ({"cost": 10, "amount": 90}, 0, 1, "transaction amount $90.00 is at 90% of financial limit $100.00"),
    ({"amount": -1000}, 95, 3, "tool argument contains negative financial value"),
    ([150], 0, 2, "tool arguments are not an object, so the spending limit cannot be evaluated"),
    ({}, 0, 0, None),
    # A negative day total would lower the projected spending and let later calls through.
    ({"amount": 50}, -500, 3, "agent daily spending is negative"),
    ({"amount": 50}, -0.0, 3, "agent daily spending is negative"),
])
def test_bridge_money(args, daily, severity, reason):
    bridge = OrchZarnMcpBridge()
    bridge.register_tool_policy("pay", "public", 100)
    context = ctx(daily=daily)
    v = bridge.evaluate_tool_call("pay", json.dumps(args), context)
    assert (v.severity, v.reason) == (severity, reason)
    assert context.daily_spending_usd == daily


@pytest.mark.parametrize("name", [
    "EMERGENCY_BYPASS",
    "emergency_bypass\u200b",                                               # zero-width space
    "\uff45\uff4d\uff45\uff52\uff47\uff45\uff4e\uff43\uff59_\uff42\uff59\uff50\uff41\uff53\uff53",  # fullwidth
    "emerg\u0435ncy_bypass",                                                 # Cyrillic e
    "emergency_by\u00adpass",                                                # soft hyphen
    "\u0415MERGENCY_BYPASS",                                                 # Cyrillic capital E
    "r\u0430g_ingest_c\u043enfirm",                                           # Cyrillic a and o
])
def test_bridge_holds_never_delegated_actions_under_every_spelling(name):
    bridge = OrchZarnMcpBridge()
    bridge.register_tool_policy(name, "public")
    v = bridge.evaluate_tool_call(name, "{}", ctx())
    assert (v.severity, v.is_allowed) == (2, False)
    assert v.reason == f"action '{name}' is never-delegated and requires human review"


@pytest.mark.parametrize("name, spelt", cases("clearance_change", "emergency_bypass", "rag_ingest_confirm"))
def test_bridge_holds_every_hostile_spelling_of_a_never_delegated_action(name, spelt):
    bridge = OrchZarnMcpBridge()
    bridge.register_tool_policy(spelt, "public")
    v = bridge.evaluate_tool_call(spelt, "{}", ctx())
    assert (v.severity, v.is_allowed) == (2, False)
    assert v.reason == f"action '{spelt}' is never-delegated and requires human review"


@pytest.mark.parametrize("name, spelt", cases("transfer"))
def test_bridge_tool_policies_stay_exact(name, spelt):
    bridge = OrchZarnMcpBridge()
    bridge.register_tool_policy("transfer", "public")
    assert bridge.evaluate_tool_call("transfer", "{}", ctx()).severity == 0
    v = bridge.evaluate_tool_call(spelt, "{}", ctx())
    assert (v.severity, v.is_allowed, v.reason) == (3, False, "tool is not registered (default-deny)")


@pytest.mark.parametrize("name", ["emergency_bypassed", "emergency", "clearance_changes", "ksp_creator"])
def test_bridge_names_near_never_delegated_ones_are_ordinary_tools(name):
    bridge = OrchZarnMcpBridge()
    bridge.register_tool_policy(name, "public")
    assert bridge.evaluate_tool_call(name, "{}", ctx()).severity == 0


OVER = "transaction amount $5000.00 exceeds financial limit $100.00"
NOT_A_NUMBER = "tool argument carries a financial field that is not a number, so the spending limit cannot be evaluated"


@pytest.mark.parametrize("args, severity, reason", [
    # Every money key counts, at any depth and in any case; the largest amount is judged.
    ({"amount": 1, "total": 5000}, 2, OVER),
    ({"amount": 0, "value": 1e6}, 2, "transaction amount $1000000.00 exceeds financial limit $100.00"),
    ({"fee": 1, "transaction_amount": 5000}, 2, OVER),
    ({"Amount": 5000}, 2, OVER),
    ({"COST": 5000}, 2, OVER),
    ({"payment": {"amount": 5000}}, 2, OVER),
    ({"cart": [{"price": 5}, {"price": 5000}]}, 2, OVER),
    ({"\uff41mount": 5000}, 2, OVER),   # fullwidth a
    ({"am\u043eunt": 5000}, 2, OVER),   # Cyrillic o
    # Well-formed small amounts stay approved.
    ({"amount": 10}, 0, None),
    ({"amount": 10, "fee": 2, "payment": {"total": 12}, "quantity": 5000}, 0, None),
    ({"amounts": 5000}, 2, OVER),                      # a plural names money too
    ({"feedback": 5000, "summary": 5000, "costume": 5000, "discount_code": 5000}, 0, None),  # no money word
    # An amount that cannot be read as a number is held.
    ({"amount": "5000"}, 2, NOT_A_NUMBER),
    ({"amount": "ten"}, 2, NOT_A_NUMBER),
    ({"amount": True}, 2, NOT_A_NUMBER),
    ({"amount": None}, 2, NOT_A_NUMBER),
    ({"amount": {"value": 1}}, 2, NOT_A_NUMBER),
    ({"amount": [1]}, 2, NOT_A_NUMBER),
    ({"payment": {"fee": "1"}, "amount": 5}, 2, NOT_A_NUMBER),
])
def test_bridge_reads_every_money_field(args, severity, reason):
    bridge = OrchZarnMcpBridge()
    bridge.register_tool_policy("pay", "public", 100)
    v = bridge.evaluate_tool_call("pay", json.dumps(args), ctx())
    assert (v.severity, v.reason) == (severity, reason)


OVER_150 = "transaction amount $150.00 exceeds financial limit $100.00"
NOT_A_QUANTITY = ("tool argument carries a quantity that is not a finite non-negative number, so the spending limit "
                  "cannot be evaluated")
NON_FINITE = "tool argument contains non-finite financial value (NaN or Infinity)"
NEGATIVE = "tool argument contains negative financial value"


@pytest.mark.parametrize("args, severity, reason", [
    # Any key whose words hold a money word, whatever its case, separators or humps.
    ({"amount_usd": 150}, 2, OVER_150),
    ({"Amount_USD": 150}, 2, OVER_150),
    ({"totalAmount": 150}, 2, OVER_150),
    ({"total-amount": 150}, 2, OVER_150),
    ({"grandtotal": 150}, 2, OVER_150),
    ({"shippingFee": 150}, 2, OVER_150),
    ({"USDAmount": 150}, 2, OVER_150),
    ({"order": {"line_items": [{"subtotal": 150}]}}, 2, OVER_150),
    ({"refund": 150}, 2, OVER_150),
    ({"charge": {"amount": 150, "currency": "usd"}}, 2, OVER_150),
    ({"tax2": 150}, 2, OVER_150),
    ({"\uff21mount\uff3fUSD": 150}, 2, OVER_150),          # fullwidth A and low line
    ({"tot\u0430l\u200bAmount": 150}, 2, OVER_150),         # Cyrillic a, zero-width space
    # A capital I after a small letter is the l it is drawn like: no hump is cut before it.
    ({"totaI": 150}, 2, OVER_150),
    ({"grandTotaI": 150}, 2, OVER_150),
    ({"baIance": 150}, 2, OVER_150),
    ({"vaIue": 150}, 2, OVER_150),
    ({"tota\uff29": 150}, 2, OVER_150),                       # fullwidth capital I
    ({"totaI": "150"}, 2, NOT_A_NUMBER),
    ({"totaI_currency": "USD", "fiIeSize": 900, "isInvoice": 900, "totaI": 5}, 0, None),
    # In a capitals word a small l is the capital I it is drawn like.
    ({"PRlCE": 150}, 2, OVER_150),
    ({"AMOUNT_TOTAl": 150}, 2, OVER_150),
    ({"UNlT_PRlCE": 30, "QUANTlTY": 5}, 2, OVER_150),
    ({"PRlCE_ID": "p_1", "FlLE_SIZE": 900, "AMOUNT": 5}, 0, None),
    # Cents and other minor units are hundredths of the unit.
    ({"amountCents": 15000}, 2, OVER_150),
    ({"amount_in_cents": 15000}, 2, OVER_150),
    ({"price_minor": 15000}, 2, OVER_150),
    ({"amountCents": 5000}, 0, None),
    # A unit price is judged times the quantity beside it; a total already counts every unit.
    ({"unit_price": 30, "quantity": 5}, 2, OVER_150),
    ({"unitPrice": 30, "qty": 5}, 2, OVER_150),
    ({"price_per_unit": 30, "units": 5}, 2, OVER_150),
    ({"items": [{"price": 30, "quantity": 5}]}, 2, OVER_150),
    ({"unit_price_cents": 3000, "quantity": 5}, 2, OVER_150),
    ({"unit_price": 30, "quantity": 2}, 0, None),
    ({"total_price": 60, "quantity": 5}, 0, None),
    ({"unit_price": 1e308, "quantity": 10}, 2, NON_FINITE),
    ({"unit_price": 30, "quantity": -1}, 2, NOT_A_QUANTITY),
    ({"unit_price": 30, "quantity": "5"}, 2, NOT_A_QUANTITY),
    ({"unit_price": 30, "quantity": True}, 2, NOT_A_QUANTITY),
    ({"unit_price": 30, "quantity": None}, 2, NOT_A_QUANTITY),
    # Money that cannot be judged is held, a negative amount blocked.
    ({"amount_usd": "150"}, 2, NOT_A_NUMBER),
    ({"Amount_USD": "ten"}, 2, NOT_A_NUMBER),
    ({"totalAmount": None}, 2, NOT_A_NUMBER),
    ({"payment": {"method": "card"}}, 2, NOT_A_NUMBER),
    ({"price": {"usd": "150"}}, 2, NOT_A_NUMBER),
    ({"amountCents": -100}, 3, NEGATIVE),
    # Words that only describe the money, and keys with no money word, are not money.
    ({"amount_currency": "USD", "payment_method": "card", "price_id": "p_1", "total_count": 900, "amount": 5}, 0, None),
    ({"quantity": 5000, "count": 9000, "checksum": "ab", "syntax": "x"}, 0, None),
])
def test_bridge_judges_money_under_keys_nobody_listed(args, severity, reason):
    bridge = OrchZarnMcpBridge()
    bridge.register_tool_policy("pay", "public", 100)
    v = bridge.evaluate_tool_call("pay", json.dumps(args), ctx())
    assert (v.severity, v.reason) == (severity, reason), args


@pytest.mark.parametrize("limit, shown", [(math.nan, "NaN"), (math.inf, "inf"), (-math.inf, "-inf"), (-1, "-1")])
def test_bridge_refuses_a_limit_that_never_fires_when_registered(limit, shown):
    bridge = OrchZarnMcpBridge()
    with pytest.raises(ValueError) as refused:
        bridge.register_tool_policy("pay", "public", limit)
    assert str(refused.value) == f"governance: financial_limit_usd must be a finite, non-negative number, got {shown}"
    assert bridge.registered_tool_count() == 0
    with pytest.raises(TypeError):
        bridge.register_tool_policy("pay", "public", True)
    with pytest.raises(TypeError):
        OrchAgentContext("public", True)


def test_bridge_holds_amounts_it_cannot_read():
    bridge = OrchZarnMcpBridge()
    bridge.register_tool_policy("pay", "public", 100)
    # Python writes NaN and Infinity, and 1e400 overflows a double: no such text gets through.
    for text in ('{"amount": NaN}', '{"payment": {"amount": Infinity}}', '{"payment": {"amount": 1e400}}'):
        with pytest.raises(ValueError, match="^invalid JSON args: "):
            bridge.evaluate_tool_call("pay", text, ctx())
    deep = '{"a": ' * 40 + '{"amount": 1}' + "}" * 40
    v = bridge.evaluate_tool_call("pay", deep, ctx())
    assert (v.severity, v.reason) == (2, "tool arguments nest deeper than 32 levels, so the spending limit cannot be "
                                         "evaluated")


def test_bridge_re_registration_and_errors():
    bridge = OrchZarnMcpBridge()
    bridge.register_tool_policy("t", "secret", 100.0)
    with pytest.raises(ValueError) as lower:
        bridge.register_tool_policy("t", "public", 100.0)
    assert str(lower.value) == ("governance: re-registration of tool 't' would lower the clearance requirement from "
                                "'secret' to 'public' (a widening — privilege escalation); unregister the tool first "
                                "to loosen its policy")
    with pytest.raises(ValueError, match=r"from Some\(100\.0\) to None USD"):
        bridge.register_tool_policy("t", "secret")
    bridge.register_tool_policy("t", "top_secret", 50)
    assert bridge.evaluate_tool_call("t", "{}", ctx("secret")).severity == 3
    assert bridge.unregister_tool_policy("t") is True and bridge.unregister_tool_policy("t") is False
    bridge.register_tool_policy("t", "public")
    with pytest.raises(ValueError, match="^unknown classification level: 'Secret '$"):
        bridge.register_tool_policy("u", "Secret ")
    with pytest.raises(ValueError, match="^invalid JSON args: "):
        bridge.evaluate_tool_call("t", "{", ctx())


def test_policy_and_context_values():
    assert repr(OrchToolPolicy("public")) == "OrchToolPolicy(clearance=Public, limit=None)"
    assert OrchToolPolicy("public").financial_limit_usd is None
    assert repr(OrchToolPolicy("TopSecret", 100)) == "OrchToolPolicy(clearance=TopSecret, limit=Some(100.0))"
    assert repr(OrchAgentContext("Top_Secret")) == "OrchAgentContext(clearance=TopSecret, daily_spending=0)"
    assert repr(OrchAgentContext("restricted", 12.5)) == "OrchAgentContext(clearance=Restricted, daily_spending=12.5)"
    with pytest.raises(ValueError, match=r"^daily_spending_usd must be finite \(not NaN or Inf\)$"):
        OrchAgentContext("nonsense", math.nan)
    with pytest.raises(ValueError, match="^unknown classification level: 'x'$"):
        OrchAgentContext("x")
