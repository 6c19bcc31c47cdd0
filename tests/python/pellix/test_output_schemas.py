"""RetryConfig, OutputSchema, ResponseFormat and ResponseSchema from Python: defaults and
refusals, path-qualified violations, sorted renderings, the cut repr and the prompt hint."""

import json

import pytest

from verided._verided import OutputSchema, ResponseFormat, ResponseSchema, RetryConfig

DEFAULT_TEMPLATE = (
    "Your response did not match the required JSON schema.\n\nErrors:\n{errors}\n\nExpected schema:\n{schema}\n\n"
    "Please respond with ONLY valid JSON matching the schema above. Do not include any other text.")
PERSON = {"type": "object", "properties": {"name": {"type": "string"}}, "required": ["name"]}
PLACEHOLDERS = "template must contain both {errors} and {schema} placeholders"


def test_retry_config_defaults_templates_and_refusals():
    config = RetryConfig()
    assert config.max_retries == 3 and config.template == DEFAULT_TEMPLATE and len(DEFAULT_TEMPLATE) == 193
    assert repr(config) == "RetryConfig(max_retries=3)"
    assert RetryConfig(0).max_retries == 0 and RetryConfig(template=None).template == DEFAULT_TEMPLATE
    assert RetryConfig(template="fix {schema} now {errors}!").template == "fix {schema} now {errors}!"
    for bad in ("only {errors}", "only {schema}", "{ERRORS} {schema}"):
        with pytest.raises(ValueError, match="^" + PLACEHOLDERS.replace("{", r"\{").replace("}", r"\}") + "$"):
            RetryConfig(template=bad)
    with pytest.raises(OverflowError):
        RetryConfig(-1)
    with pytest.raises(TypeError):
        RetryConfig(template=5)


@pytest.mark.parametrize("data, message", [
    ({"name": 5}, "schema validation failed: .name: "),
    ({}, "schema validation failed: .name: "),
    ([], "schema validation failed: (root): "),
])
def test_violations_are_path_qualified(data, message):
    with pytest.raises(ValueError) as info:
        OutputSchema(PERSON).validate(data)
    assert str(info.value).startswith(message)


def test_validation_and_conversion():
    schema = OutputSchema(PERSON)
    assert schema.validate({"name": "Ada"}) is True
    # A tuple is the array it holds, and an array is no person.
    with pytest.raises(ValueError, match='expected type "object", got "array"'):
        schema.validate(("a",))
    with pytest.raises(TypeError, match="^the value is of Python type 'set', which JSON cannot carry"):
        schema.validate({"a"})
    with pytest.raises(TypeError, match="^the value: dict keys must be strings, not 'int'$"):
        OutputSchema({1: "x"})
    with pytest.raises(ValueError, match="^the value is NaN or an infinity, which JSON cannot carry"):
        OutputSchema(float("nan"))
    anything = OutputSchema(None)
    assert anything.validate([1, {"a": None}]) is True and anything.to_dict() is None
    assert repr(anything) == "OutputSchema(null)"
    assert list(OutputSchema({"b": 1, "a": 2}).to_dict()) == ["a", "b"]


def test_from_json_accepts_any_value_and_reports_bad_text():
    assert OutputSchema.from_json("[1, 2]").to_dict() == [1, 2]
    for bad in ("", "{"):
        with pytest.raises(ValueError, match="^invalid JSON schema: .*line"):
            OutputSchema.from_json(bad)


def test_the_repr_cuts_long_schemas_at_a_character():
    def schema_of_length(n, filler="x"):
        base = json.dumps({"k": ""}, separators=(",", ":"))
        return {"k": filler * (n - len(base))}
    assert repr(OutputSchema(schema_of_length(60))) == "OutputSchema(" + '{"k":"' + "x" * 52 + '"})'
    long = repr(OutputSchema(schema_of_length(61)))
    assert long == "OutputSchema(" + '{"k":"' + "x" * 53 + '"' + "...)"
    # Byte 60 inside a two-byte character: the cut moves back before it.
    cut = repr(OutputSchema({"k": "x" * 53 + "é" + "yy"}))
    assert cut == "OutputSchema(" + '{"k":"' + "x" * 53 + "...)"


def test_response_formats_and_schemas():
    assert repr(ResponseFormat.json_object()) == "ResponseFormat.json_object()"
    assert repr(ResponseFormat.json_schema("p\"1", {}, strict=True)) == 'ResponseFormat.json_schema(name="p\\"1", strict=true)'
    assert repr(ResponseFormat.json_schema("p", {})).endswith("strict=false)")
    with pytest.raises(TypeError):
        ResponseFormat.json_schema("p", (), strict="yes")
    with pytest.raises(TypeError):
        ResponseFormat()
    with pytest.raises(TypeError):
        ResponseSchema()
    schema = ResponseSchema.from_schema("obj", {"type": "object"})
    assert repr(schema) == 'ResponseSchema(name="obj")'
    first, second = schema.into_response_format(), schema.into_response_format(strict=True)
    assert first is not second
    assert repr(first).endswith("strict=false)") and repr(second).endswith("strict=true)")
    assert schema.system_prompt_hint() == (
        "You must respond with valid JSON matching this schema:\n```json\n{\n  \"type\": \"object\"\n}\n```")
