"""ModelDefinition: the builder methods, identifier checks before any change, properties,
validate, the docstrings; FieldDef and FieldType as its fields show them."""

import datetime

import pytest

from verided import _verided as v

M, FT = v.ModelDefinition, v.FieldType


def user():
    return M("User", "users")


def snapshot(m):
    return (repr(m), [repr(f) for f in m.fields], m.is_multi_tenant, m.tenant_column, m.is_row_classified,
            m.row_classification_column, m.has_soft_delete, m.has_auto_timestamps)


def test_new_model():
    m = user()
    assert repr(m) == 'ModelDefinition(name="User", table="users", fields=0)'
    assert (m.name, m.table_name, m.fields, m.primary_key) == ("User", "users", [], "id")
    assert (m.tenant_column, m.row_classification_column) == ("tenant_id", "classification_level")
    assert not any((m.is_multi_tenant, m.is_row_classified, m.has_soft_delete, m.has_auto_timestamps))
    assert M.__text_signature__ == "(name, table)"
    assert M.__doc__.startswith("Runtime model definition (schema) for a database table.\n\nRaises:\n"
                                "    ValueError: If ``table`` is not a valid SQL identifier of at most\n"
                                "        63 bytes, or if ``name`` is empty.")
    assert M.field.__text_signature__ == (
        "($self, name, field_type, primary_key=False, nullable=False, required=False, soft_delete=False, "
        "default_value=None, unique=False, index=False, references=None, classification=None, masking=None, "
        "allow_query_reference=False)")
    assert M.field.__doc__.startswith("Add a field to the model definition.\n\nArgs:\n    name: The field/column name.")


TABLE_ERROR = ("invalid SQL identifier: table name must be a valid SQL identifier (len={}+h=", 
               ", must match [a-zA-Z_][a-zA-Z0-9_]* and be <= 63 chars)")


@pytest.mark.parametrize("table", ["", "1users", "user-s", "t" * 64, "has space"])
def test_bad_table_names(table):
    with pytest.raises(ValueError) as caught:
        M("" if table == "has space" else "User", table)
    text = str(caught.value)
    assert text.startswith(TABLE_ERROR[0].format(len(table.encode()))) and text.endswith(TABLE_ERROR[1])
    if table:
        assert table not in text


def test_empty_model_name_and_accepted_limits():
    with pytest.raises(ValueError, match="^model definition error: model name must not be empty$"):
        M("", "users")
    m = M("x", "t" * 63)
    m.field("f" * 63, FT.text())
    assert len(m.fields) == 1


@pytest.mark.parametrize("name", ["", "1a", "a-b", "f" * 64, "caf\u00e9"])
def test_refused_field_names_leave_the_model_unchanged(name):
    m = user()
    m.field("id", FT.integer(), primary_key=True)
    before = snapshot(m)
    with pytest.raises(ValueError) as caught:
        m.field(name, FT.text())
    assert str(caught.value).startswith(
        f"invalid SQL identifier: field name must be a valid SQL identifier (len={len(name.encode())}+h=")
    assert snapshot(m) == before


def test_field_flags_and_values():
    m = user()
    assert m.field("id", FT.integer(), primary_key=True) is None
    m.field("email", FT.text(), nullable=True, required=True, unique=True, index=True,
            references=("accounts", "email"), allow_query_reference=True)
    m.field("nick", FT.text(), nullable=True)
    m.field("key2", FT.uuid(), primary_key=True, nullable=True)
    ident, email, nick, key2 = m.fields
    assert (ident.is_primary_key, ident.is_required, ident.is_nullable) == (True, True, False)
    assert (email.is_required, email.is_nullable, email.is_unique, email.is_indexed) == (True, False, True, True)
    assert email.allows_query_reference and not ident.allows_query_reference
    assert email.references == {"table": "accounts", "column": "email"} and email.references is not email.references
    assert list(email.references) == ["table", "column"] and ident.references is None
    assert (nick.is_nullable, nick.is_required) == (True, False)
    assert (key2.is_primary_key, key2.is_nullable, key2.is_required) == (True, True, False)
    assert repr(ident) == 'FieldDef(name="id", type="Integer", pk=true)'
    assert repr(key2.field_type) == str(key2.field_type) == "FieldType.uuid"
    assert ident.field_type is not ident.field_type and FT.text() != FT.text()
    assert repr(FT.real()) == repr(FT.float()) == "FieldType.float" and FT.__module__ == "builtins"
    with pytest.raises(TypeError):
        FT()
    assert m.primary_key == "id"


def test_defaults_that_cannot_convert_are_dropped():
    m = user()
    m.field("a", FT.text(), default_value=object())
    m.field("b", FT.timestamp(), default_value=datetime.date(2024, 1, 2))
    m.field("c", FT.text(), default_value=None)
    assert len(m.fields) == 3


@pytest.mark.parametrize("kwargs, exc, note", [
    ({"field_type": "text"}, TypeError, "field_type"),
    ({"primary_key": 1}, TypeError, "primary_key"),
    ({"references": ["t", "c"]}, TypeError, "references"),
    ({"references": ("t",)}, ValueError, "references"),
    ({"references": ("t", 1)}, TypeError, "references"),
    ({"classification": "pii"}, TypeError, "classification"),
    ({"masking": "redact"}, TypeError, "masking"),
    ({"allow_query_reference": None}, TypeError, "allow_query_reference"),
])
def test_argument_errors_leave_the_model_unchanged(kwargs, exc, note):
    m = user()
    args = {"name": "x", "field_type": FT.text(), **kwargs}
    with pytest.raises(exc) as caught:
        m.field(**args)
    assert caught.value.__notes__ == [f"while processing '{note}'"]
    assert m.fields == []
    if kwargs.get("references") == ("t",):
        assert str(caught.value) == "expected tuple of length 2, but got tuple of length 1"


def test_classification_and_masking_are_stored():
    m = user()
    m.field("email", FT.text(), classification=v.DataClassification.pii(), masking=v.MaskingStrategy.hash())
    assert len(m.fields) == 1


def test_auto_timestamps_and_soft_delete():
    m = user()
    m.field("created_at", FT.text())
    m.auto_timestamps()
    m.auto_timestamps()
    names = [f.name for f in m.fields]
    assert names == ["created_at", "updated_at"] and m.has_auto_timestamps
    created, updated = m.fields
    assert repr(created) == 'FieldDef(name="created_at", type="Text", pk=false)' and created.is_auto_managed
    assert repr(updated) == 'FieldDef(name="updated_at", type="Timestamp", pk=false)' and not updated.is_nullable

    s = user()
    s.soft_delete(False)
    assert s.fields == [] and not s.has_soft_delete
    s.field("deleted_at", FT.text())
    s.soft_delete()
    s.soft_delete()
    assert len(s.fields) == 1 and s.has_soft_delete
    marker = s.fields[0]
    assert (marker.is_soft_delete, marker.is_nullable, marker.is_required) == (True, True, False)
    fresh = user()
    fresh.soft_delete()
    assert repr(fresh.fields[0]) == 'FieldDef(name="deleted_at", type="Timestamp", pk=false)'


def test_pg_type_mode():
    m = user()
    m.pg_type_mode("native")
    m.pg_type_mode("native")
    m.pg_type_mode("any_compat")
    for bad in ("NATIVE", " native", "", 'na"tive'):
        with pytest.raises(ValueError) as caught:
            m.pg_type_mode(bad)
        quoted = '"' + bad.replace('"', '\\"') + '"'
        assert str(caught.value) == f'invalid pg_type_mode: {quoted} (expected "any_compat" or "native")'


def test_tenant_and_row_classification_columns():
    m = user()
    m.multi_tenant_on("org_id")
    m.multi_tenant()
    assert (m.is_multi_tenant, m.tenant_column) == (True, "org_id")
    r = user()
    with pytest.raises(ValueError) as caught:
        r.multi_tenant_on("org-id")
    assert str(caught.value).startswith(
        "tenant column must be a valid SQL identifier of at most 63 bytes (invalid SQL identifier: field name must be "
        "a valid SQL identifier (len=6+h=")
    assert str(caught.value).endswith(", must match [a-zA-Z_][a-zA-Z0-9_]* and be <= 63 chars))")
    assert "org-id" not in str(caught.value) and not r.is_multi_tenant
    with pytest.raises(ValueError, match="^row classification column must be a valid SQL identifier"):
        r.row_classified_on("")
    assert not r.is_row_classified
    r.row_classified()
    assert (r.is_row_classified, r.row_classification_column) == (True, "classification_level")
    r.row_classified_on("rank")
    assert r.row_classification_column == "rank"


def test_validate():
    m = user()
    with pytest.raises(RuntimeError) as caught:
        m.validate()
    assert type(caught.value) is RuntimeError
    assert str(caught.value) == "model validation failed: model definition error: model has no fields"
    m.field("id", FT.integer(), primary_key=True)
    assert m.validate() is None
    m.field("id2", FT.integer(), primary_key=True)
    assert m.primary_key == "id"
    with pytest.raises(RuntimeError, match="^model validation failed: model definition error: model must have "
                                           "exactly one primary key$"):
        m.validate()
    t = user()
    t.field("id", FT.integer(), primary_key=True)
    t.multi_tenant_on("org_id")
    with pytest.raises(RuntimeError, match="org_id"):
        t.validate()


def test_a_default_that_reads_the_model_meets_the_exclusive_borrow():
    m = user()
    seen = []

    class Peek(datetime.date):
        def isoformat(self):
            try:
                repr(m)
            except RuntimeError as e:
                seen.append(str(e))
            return "2024-01-01"

    m.field("d", FT.text(), default_value=Peek(2024, 1, 1))
    assert seen == ["Already mutably borrowed"] and len(m.fields) == 1
