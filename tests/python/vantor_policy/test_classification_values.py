"""The classification value classes: levels, the read-side policy, the migration window with
its deprecation warning, and the refusal reasons."""

import uuid
import warnings

import pytest

import verided as v

D = v.DataClassification
P = v.DataClassificationPolicy
W = v.ClassificationMigrationWindow
R = v.RequiredFieldUnavailableReason

LEVELS = [D.public, D.internal, D.sensitive, D.pii, D.gdpr, D.highly_confidential]


def widen(window, model):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        return window.disclose_undeclared_fields_until_4_49_0(model)


# ---- DataClassification

def test_levels_compare_by_value_and_never_by_order():
    assert D.pii() == D.pii() and D.pii() is not D.pii()
    assert D.pii() != D.gdpr() and D.pii() != 3
    assert len({D.pii(), D.pii()}) == 1
    with pytest.raises(TypeError):
        D.pii() < D.gdpr()
    assert str(D.highly_confidential()) == "HighlyConfidential"
    assert repr(D.highly_confidential()) == "DataClassification.HighlyConfidential"
    assert [make().sensitivity_level for make in LEVELS] == [0, 1, 2, 3, 4, 5]
    with pytest.raises(TypeError):
        D()


# ---- DataClassificationPolicy

@pytest.mark.parametrize("threshold, masked", [
    (0, [True] * 6),
    (2, [False, False, True, True, True, True]),
    (5, [False] * 5 + [True]),
])
def test_policy_masks_levels_at_or_above_its_threshold(threshold, masked):
    policy = P(LEVELS[threshold]())
    assert [policy.sensitivity_requires_masking(make()) for make in LEVELS] == masked


def test_policy_fields_and_representation():
    plain = P(D.pii())
    assert plain.audit_access is False
    assert repr(plain) == "DataClassificationPolicy(mask_threshold=PII, audit_access=False)"
    audited = P(D.sensitive(), audit_access=True)
    assert repr(audited) == "DataClassificationPolicy(mask_threshold=Sensitive, audit_access=True)"
    assert audited.mask_threshold == D.sensitive() and audited.mask_threshold is not audited.mask_threshold
    assert P.__text_signature__ == "(mask_threshold, audit_access=False)"
    assert P.__doc__.startswith("Policy engine that decides masking and export rules based on field\n"
                                "classification level.")


@pytest.mark.parametrize("args, kwargs, name", [
    ((3,), {}, "mask_threshold"),
    ((None,), {}, "mask_threshold"),
    ((D.pii(), 1), {}, "audit_access"),
    ((D.pii(),), {"audit_access": None}, "audit_access"),
])
def test_policy_refuses_other_types(args, kwargs, name):
    with pytest.raises(TypeError) as caught:
        P(*args, **kwargs)
    assert caught.value.__notes__ == [f"while processing '{name}'"]
    with pytest.raises(TypeError) as caught:
        P(D.pii()).sensitivity_requires_masking(2)
    assert caught.value.__notes__ == ["while processing 'classification'"]


# ---- ClassificationMigrationWindow

def test_closed_window_and_exact_membership():
    closed = W.closed()
    assert closed.is_closed() and closed.models() == [] and not closed.covers("Order")
    order = widen(closed, "Order")
    assert closed.is_closed()  # widening makes a new window
    assert order.covers("Order") and not order.covers("order") and not order.covers(" Order")
    spaced = widen(closed, "  Order  ")
    assert spaced.models() == ["  Order  "] and not spaced.covers("Order")
    assert widen(widen(closed, "Order"), "Order").models() == ["Order"]
    assert widen(widen(widen(closed, "b"), "a"), "Z").models() == ["Z", "a", "b"]
    with pytest.raises(TypeError):
        W()
    with pytest.raises(TypeError):
        closed.covers(1)


@pytest.mark.parametrize("name", ["", "   ", "\u2003\t", "Or\0der"])
def test_widening_refuses_blank_and_nul_names_before_warning(name):
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        with pytest.raises(ValueError, match="^model must be nonempty and contain no NUL$"):
            W.closed().disclose_undeclared_fields_until_4_49_0(name)
    assert [w for w in seen if issubclass(w.category, DeprecationWarning)] == []


def test_widening_warns_and_warnings_as_errors_leave_the_window_closed():
    window = W.closed()
    with pytest.warns(DeprecationWarning, match="^ClassificationMigrationWindow discloses undeclared fields in "
                                                "plaintext; to be removed in a later release. Declare intended field "
                                                "classifications before removing the window.$"):
        window.disclose_undeclared_fields_until_4_49_0("Order")
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        with pytest.raises(DeprecationWarning):
            window.disclose_undeclared_fields_until_4_49_0("Order")
    assert window.is_closed()
    with pytest.raises(TypeError) as caught:
        window.disclose_undeclared_fields_until_4_49_0(None)
    assert caught.value.__notes__ == ["while processing 'model'"]


# ---- RequiredFieldUnavailableReason

NAMES = ["UnknownField", "MissingValue", "NullValue", "ClearanceAbsent", "ClearanceUnverified",
         "InsufficientClearance"]


@pytest.mark.parametrize("value, name", list(enumerate(NAMES)))
def test_reason_members_are_shared_and_equal_their_numbers(value, name):
    member = getattr(R, name)
    assert member is getattr(R, name)
    assert int(member) == value and member == value and member != value + 1
    assert repr(member) == str(member) == f"RequiredFieldUnavailableReason.{name}"
    with pytest.raises(TypeError):
        hash(member)
    with pytest.raises(TypeError):
        member < value + 1
    assert member != str(value)


def test_reason_has_no_constructor():
    with pytest.raises(TypeError):
        R()


def test_a_refusal_carries_the_shared_member(tmp_path):
    model = v.ModelDefinition("Patient", f"pat_{uuid.uuid4().hex[:10]}")
    model.field("id", v.FieldType.integer(), primary_key=True)
    model.field("email", v.FieldType.text(), nullable=True, classification=D.pii())
    express = v.VantorExpress(f"sqlite://{tmp_path}/reasons.db")
    try:
        express.register_model(model)
        express.create("Patient", {"id": 1, "email": "a@example.com"})
        cases = [(["nope"], R.UnknownField), (["email"], R.ClearanceAbsent)]
        for required, reason in cases:
            with pytest.raises(v.RequiredFieldUnavailableError) as caught:
                express.read_required_fields("Patient", 1, required)
            assert caught.value.reason is reason and caught.value.reason == int(reason)
    finally:
        express.close()
