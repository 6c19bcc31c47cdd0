"""Retention records and the enforcer, and the field validation error record."""

import pytest

import verided as v

RP = v.RetentionPolicy
A = v.RetentionAction
M = v.ModelRetentionPolicy
E = v.DataRetentionEnforcer
F = v.FieldValidationError


# ---- ModelRetentionPolicy

@pytest.mark.parametrize("kwargs, text", [
    ({}, "ModelRetentionPolicy(max_age_days=None, max_rows=None, archive_to=None)"),
    ({"max_age_days": 30}, "ModelRetentionPolicy(max_age_days=Some(30), max_rows=None, archive_to=None)"),
    ({"max_age_days": 2**32 - 1, "max_rows": 2**64 - 1, "archive_to": 'old "rows"\n'},
     'ModelRetentionPolicy(max_age_days=Some(4294967295), max_rows=Some(18446744073709551615), '
     'archive_to=Some("old \\"rows\\"\\n"))'),
])
def test_model_retention_policy_reads_back_and_renders(kwargs, text):
    policy = M(**kwargs)
    assert repr(policy) == text
    assert (policy.max_age_days, policy.max_rows, policy.archive_to) == tuple(
        kwargs.get(k) for k in ("max_age_days", "max_rows", "archive_to"))


@pytest.mark.parametrize("kwargs, error, name", [
    ({"max_age_days": -1}, OverflowError, "max_age_days"),
    ({"max_age_days": 2**32}, OverflowError, "max_age_days"),
    ({"max_rows": 2**64}, OverflowError, "max_rows"),
    ({"max_age_days": "30"}, TypeError, "max_age_days"),
    ({"archive_to": 3}, TypeError, "archive_to"),
])
def test_model_retention_policy_refuses_bad_values(kwargs, error, name):
    with pytest.raises(error) as caught:
        M(**kwargs)
    assert caught.value.__notes__ == [f"while processing '{name}'"]


# ---- DataRetentionEnforcer

def test_new_enforcer_retains_everything():
    enforcer = E()
    assert enforcer.check_retention("email", 2**32 - 1) == A.retain()
    assert enforcer.fields_requiring_action(10**6) == []
    assert repr(enforcer) == "DataRetentionEnforcer()" and E.__text_signature__ == "()"


@pytest.mark.parametrize("policy, field, age, action", [
    (RP.days(365), "email", 100, A.retain()),
    (RP.days(365), "email", 365, A.retain()),
    (RP.days(365), "email", 366, A.delete()),
    (RP.days(365), "Email", 400, A.retain()),
    (RP.years(7), "ssn", 2555, A.retain()),
    (RP.years(7), "ssn", 2556, A.delete()),
    (RP.years(11767034), "ssn", 2**32 - 1, A.retain()),
    (RP.until_consent_revoked(), "consent", 0, A.requires_consent()),
    (RP.indefinite(), "notes", 2**32 - 1, A.retain()),
])
def test_check_retention_by_policy_kind(policy, field, age, action):
    enforcer = E()
    enforcer.add_policy(field.lower(), policy)  # "Email" checks that matching is exact
    got = enforcer.check_retention(field, age)
    assert got == action and repr(got) == repr(action)


@pytest.mark.parametrize("first, second, checked", [
    (RP.days(10), RP.indefinite(), A.delete()),
    (RP.indefinite(), RP.days(10), A.retain()),
])
def test_first_entry_wins_for_a_field_while_every_entry_is_listed(first, second, checked):
    enforcer = E()
    enforcer.add_policy("x", first)
    enforcer.add_policy("x", second)
    assert enforcer.check_retention("x", 20) == checked
    listed = enforcer.fields_requiring_action(20)
    assert [(p, repr(a)) for p, a in listed] == [("x", "RetentionAction.Delete")]


def test_fields_requiring_action_keeps_entry_order_and_duplicates():
    enforcer = E()
    for pattern, policy in [("ssn", RP.days(1)), ("email", RP.indefinite()), ("consent", RP.until_consent_revoked()),
                            ("ssn", RP.years(1))]:
        enforcer.add_policy(pattern, policy)
    assert enforcer.fields_requiring_action(400) == [("ssn", A.delete()), ("consent", A.requires_consent()),
                                                     ("ssn", A.delete())]


@pytest.mark.parametrize("call, error, name", [
    (lambda e: e.check_retention("x", -1), OverflowError, "age_days"),
    (lambda e: e.check_retention("x", 2**32), OverflowError, "age_days"),
    (lambda e: e.fields_requiring_action(-1), OverflowError, "age_days"),
    (lambda e: e.check_retention(1, 1), TypeError, "field_name"),
    (lambda e: e.add_policy(1, RP.days(1)), TypeError, "field_pattern"),
    (lambda e: e.add_policy("x", 3), TypeError, "policy"),
])
def test_enforcer_argument_errors_change_nothing(call, error, name):
    enforcer = E()
    with pytest.raises(error) as caught:
        call(enforcer)
    assert caught.value.__notes__ == [f"while processing '{name}'"]
    assert enforcer.fields_requiring_action(0) == []


def test_age_above_32_bits_names_the_conversion():
    with pytest.raises(OverflowError) as caught:
        E().check_retention("x", 2**32)
    assert str(caught.value) == "out of range integral type conversion attempted"


# ---- FieldValidationError

def test_field_validation_error_text_forms():
    error = F("email", "not a valid email", "email")
    assert str(error) == "field 'email': not a valid email (email)"
    assert repr(error) == 'FieldValidationError(field="email", message="not a valid email", validator="email")'
    odd = F("", 'say "hi"\n\t\0\x07', "")
    assert str(odd) == "field '': say \"hi\"\n\t\0\x07 ()"
    assert repr(odd) == 'FieldValidationError(field="", message="say \\"hi\\"\\n\\t\\0\\u{7}", validator="")'
    assert (odd.field, odd.message, odd.validator) == ("", 'say "hi"\n\t\0\x07', "")
    assert error != F("email", "not a valid email", "email") and error == error
    assert F.__text_signature__ == "(field, message, validator)"
    assert F.__doc__.split("\n--\n\n")[-1].startswith("A validation error for a single field.")
    assert not issubclass(F, BaseException)


@pytest.mark.parametrize("args, name", [
    ((1, "m", "v"), "field"),
    (("f", None, "v"), "message"),
    (("f", "m", None), "validator"),
    (("f", "m"), None),
])
def test_field_validation_error_requires_three_texts(args, name):
    with pytest.raises(TypeError) as caught:
        F(*args)
    if name is not None:
        assert caught.value.__notes__ == [f"while processing '{name}'"]


def test_validators_return_the_record():
    failure = v.EmailValidator().validate("contact", "nope")
    assert isinstance(failure, F) and failure.field == "contact" and failure.validator
    assert v.EmailValidator().validate("contact", "a@example.com") is None
