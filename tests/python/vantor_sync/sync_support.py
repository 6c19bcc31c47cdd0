"""What the blocking express and transaction tests share: the field types and
classifications they name, unique table names, the MariaDB URL without TLS and the model
set the fixtures register. A module of its own name, so that a test imports it by that name
whichever other folders' conftest modules pytest loaded first."""

import uuid

from verided import _verided as v
from pg_support import MYSQL_URL

MARIADB_URL = MYSQL_URL + ("&" if "?" in MYSQL_URL else "?") + "ssl-mode=disabled"
FT = v.FieldType
DC = v.DataClassification
PUBLIC = DC.public()


def unique(prefix):
    return f"{prefix}_{uuid.uuid4().hex[:10]}"


def model_set():
    """Item (soft delete, public fields), Person (classified fields), Doc (row-classified,
    with a revision column)."""
    items = v.ModelDefinition("Item", unique("sitems"))
    items.field("id", FT.integer(), primary_key=True)
    items.field("title", FT.text(), required=True, classification=PUBLIC)
    items.field("status", FT.text(), nullable=True, classification=PUBLIC)
    items.field("qty", FT.integer(), nullable=True, classification=PUBLIC)
    items.soft_delete()

    people = v.ModelDefinition("Person", unique("speople"))
    people.field("id", FT.integer(), primary_key=True)
    people.field("label", FT.text(), required=True, classification=PUBLIC)
    people.field("email", FT.text(), nullable=True, classification=DC.pii(), masking=v.MaskingStrategy.redact())

    docs = v.ModelDefinition("Doc", unique("sdocs"))
    docs.field("id", FT.integer(), primary_key=True)
    docs.field("title", FT.text(), required=True, classification=PUBLIC)
    docs.field("rev", FT.integer(), required=True, classification=PUBLIC)
    docs.field("classification_level", FT.integer(), nullable=True, classification=PUBLIC)
    docs.row_classified()
    return [items, people, docs]
