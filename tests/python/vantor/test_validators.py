import pytest

from verided import _verided as v

UUID = "550e8400-e29b-41d4-a716-446655440000"


def failure(validator, value, field="f"):
    result = validator.validate(field, value)
    return None if result is None else (result.field, result.message, result.validator)


@pytest.mark.parametrize("validator, value, message", [
    (v.UuidValidator(), UUID, None),
    (v.UuidValidator(), UUID.upper(), None),
    (v.UuidValidator(), "not-a-uuid", "'not-a-uuid' is not a valid UUID (expected 8-4-4-4-12 format)"),
    (v.UuidValidator(), UUID[:-1] + "g", f"'{UUID[:-1]}g' is not a valid UUID (expected 8-4-4-4-12 hex format)"),
    (v.UuidValidator(), "{" + UUID + "}", "'{" + UUID + "}' is not a valid UUID (expected 8-4-4-4-12 hex format)"),
    (v.PhoneValidator(), "+1234567890", None),
    (v.PhoneValidator(), "1234567890", "'1234567890' is not a valid international phone number (must start with +)"),
    (v.PhoneValidator(), "+12ab34cd567", None),
    (v.PhoneValidator(), "+" + "1" * 16, "'+" + "1" * 16 + "' has 16 digits (expected 7-15 for international format)"),
    (v.EmailValidator(), "a@example.com", None),
    (v.EmailValidator(), "not-an-email", "'not-an-email' is not a valid email address"),
    (v.EmailValidator(), "a@example.", "'a@example.' has an invalid email domain"),
    (v.EmailValidator(), "a@b@c.com", "'a@b@c.com' is not a valid email address"),
    (v.UrlValidator(), "https://example.com", None),
    (v.UrlValidator(), "not-a-url", "'not-a-url' is missing a URL scheme (http:// or https://)"),
    (v.UrlValidator(), "https://", "'https://' has no host after the scheme"),
    (v.UrlValidator(), "HTTPS://example.com", "'HTTPS://example.com' is missing a URL scheme (http:// or https://)"),
    (v.RangeValidator(min=0.0, max=100.0), 50, None),
    (v.RangeValidator(min=0.0, max=100.0), 100, None),
    (v.RangeValidator(min=0.0, max=100.0), -1, "value -1 is less than minimum 0"),
    (v.RangeValidator(min=0.0, max=100.0), 100.5, "value 100.5 exceeds maximum 100"),
    (v.RangeValidator(min=0.0, max=100.0), float("nan"), "value is not a finite number"),
    (v.RangeValidator(), 1e300, None),
])
def test_validators(validator, value, message):
    got = failure(validator, value)
    if message is None:
        assert got is None
    else:
        assert got == ("f", message, validator.name)


def test_validator_names_reprs_and_argument_errors():
    assert [c().name for c in (v.UuidValidator, v.PhoneValidator, v.EmailValidator, v.UrlValidator,
                               v.RangeValidator)] == ["uuid", "phone", "email", "url", "range"]
    assert repr(v.UuidValidator()) == "UuidValidator()" and repr(v.UrlValidator()) == "UrlValidator()"
    assert repr(v.RangeValidator(min=10, max=1)) == "RangeValidator(min=10, max=1)"
    assert repr(v.RangeValidator()) == "RangeValidator(min=None, max=None)"
    assert repr(v.RangeValidator(min=0.5)) == "RangeValidator(min=0.5, max=None)"
    assert v.RangeValidator(min=0.5).max is None and v.RangeValidator(min=0.5).min == 0.5
    with pytest.raises(TypeError) as e:
        v.RangeValidator(min="0")
    assert "while processing 'min'" in e.value.__notes__
    with pytest.raises(TypeError) as e:
        v.EmailValidator().validate("f", 5)
    assert "while processing 'value'" in e.value.__notes__
    with pytest.raises(TypeError):
        v.UuidValidator(1)
    assert v.UuidValidator.validate.__text_signature__ == "($self, field_name, value)"
    a, b = v.UrlValidator().validate("f", "x"), v.UrlValidator().validate("f", "x")
    assert a is not b and isinstance(a, v.FieldValidationError)


def test_cross_field_rule_is_a_plain_record():
    rule = v.CrossFieldRule("start", "end", "between", "start must precede end")
    assert repr(rule) == "CrossFieldRule(start between end, message=start must precede end)"
    assert (rule.field_a, rule.field_b, rule.comparison) == ("start", "end", "between")
    with pytest.raises(TypeError) as e:
        v.CrossFieldRule("a", 2, "lt", "m")
    assert "while processing 'field_b'" in e.value.__notes__


def test_strict_mode_switch_changes_nothing_but_itself():
    assert v.StrictMode.is_enabled() is False
    v.StrictMode.enable()
    try:
        assert v.StrictMode.is_enabled() is True
    finally:
        v.StrictMode.disable()
    assert v.StrictMode.is_enabled() is False
    assert "no write" in v.StrictMode.enable.__doc__
    with pytest.raises(TypeError):
        v.StrictMode()


@pytest.mark.parametrize("make, expected", [
    (v.LoggingConfig.production, ("production", False, False, False)),
    (v.LoggingConfig.quiet, ("quiet", False, False, False)),
    (v.LoggingConfig.development, ("development", True, True, True)),
    (v.LoggingConfig.custom, ("custom", True, False, True)),
])
def test_logging_presets(make, expected):
    config = make()
    assert (config.preset_name, config.log_queries, config.log_results, config.log_timing) == expected
    flags = tuple("True" if f else "False" for f in expected[1:])
    assert repr(config) == "LoggingConfig(preset={}, queries={}, results={}, timing={})".format(expected[0], *flags)
    assert config.apply() is None


def test_logging_custom_levels_and_flags():
    v.LoggingConfig.custom(level="warning")
    v.LoggingConfig.custom(level="trace")
    with pytest.raises(ValueError, match=r"^unknown log level: 'DEBUG'\. Valid levels: error, warn, info, debug, trace$"):
        v.LoggingConfig.custom(level="DEBUG")
    with pytest.raises(TypeError) as e:
        v.LoggingConfig.custom(log_queries=1)
    assert "while processing 'log_queries'" in e.value.__notes__
    assert v.LoggingConfig.custom.__text_signature__ == '(log_queries=True, log_results=False, log_timing=True, level="debug")'


def test_write_scope():
    empty = v.WriteScope()
    assert (empty.tenant_id, empty.classification) == (None, None)
    assert repr(empty) == str(empty) == "WriteScope(tenant_id=None, classification=None)"
    pii = v.DataClassification.pii()
    scope = v.WriteScope(tenant_id="acme-001", classification=pii)
    assert repr(scope) == 'WriteScope(tenant_id=Some("acme-001"), classification=Some("PII"))'
    first, second = scope.classification, scope.classification
    assert first is not second and first is not pii and first == pii
    assert repr(v.WriteScope("")) == 'WriteScope(tenant_id=Some(""), classification=None)'
    odd = v.WriteScope('a"b\n')
    assert repr(odd) == 'WriteScope(tenant_id=Some("a\\"b\\n"), classification=None)' and odd.tenant_id == 'a"b\n'
    assert v.WriteScope("t") != v.WriteScope("t")
    with pytest.raises(TypeError) as e:
        v.WriteScope(5)
    assert "while processing 'tenant_id'" in e.value.__notes__
    with pytest.raises(TypeError) as e:
        v.WriteScope(classification="PII")
    assert str(e.value) == "'str' object is not an instance of 'DataClassification'"
    assert v.WriteScope.__text_signature__ == "(tenant_id=None, classification=None)"


def user_model():
    model = v.ModelDefinition("User", "users")
    model.field("id", v.FieldType.integer(), primary_key=True)
    model.field("email", v.FieldType.text(), required=True)
    model.field("age", v.FieldType.integer(), nullable=True)
    return model


def test_strict_checks_report_every_violation_at_once():
    model = user_model()
    assert v.StrictMode.validate_insert(model, {"email": "a@b.c", "age": None}) is None
    assert v.StrictMode.validate_update(model, {}) is None
    with pytest.raises(RuntimeError) as e:
        v.StrictMode.validate_update(model, {"id": 2, "nick": "x"})
    text = str(e.value)
    assert text.startswith("strict validation failed: query build error: strict mode validation failed: ")
    assert "cannot modify primary key field 'id' on model 'User'" in text
    assert "unknown field 'nick' on model 'User' (table 'users')" in text and "; " in text
    with pytest.raises(RuntimeError) as e:
        v.StrictMode.validate_insert(model, {"age": "old"})
    assert "required field 'email' is missing on model 'User'" in str(e.value)
    assert "type mismatch for field 'age': expected" in str(e.value)
    v.StrictMode.enable()
    try:
        with pytest.raises(RuntimeError):
            v.StrictMode.validate_insert(model, {"age": "old"})
    finally:
        v.StrictMode.disable()
    with pytest.raises(TypeError):
        v.StrictMode.validate_insert("User", {})
    with pytest.raises(TypeError):
        v.StrictMode.validate_insert(model, [("email", "x")])
