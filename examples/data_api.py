"""The data API: a model registered with VantorExpress (its table created), then writes,
reads, filters and counts, first on a SQLite file and then, unchanged, on PostgreSQL; only
the URL differs. PG_URL names the server (default postgres://postgres@127.0.0.1:5432/test).

Each field but the primary key declares how sensitive it is: one that declares nothing
counts as the most sensitive level and reads back as "[REDACTED]", as the last part shows.

    make build && PYTHONPATH=build/release/python python3 examples/data_api.py
"""

import os
import tempfile

import verided
from verided import DataClassification, FieldType, FilterCondition

PUBLIC = DataClassification.public()


def task_model():
    model = verided.ModelDefinition("Task", "example_tasks")
    model.field("id", FieldType.integer(), primary_key=True)
    model.field("title", FieldType.text(), required=True, classification=PUBLIC)
    model.field("done", FieldType.boolean(), nullable=True, classification=PUBLIC)
    # Personal data: masked unless the caller holds PII clearance.
    model.field("owner_email", FieldType.text(), nullable=True,
                classification=DataClassification.pii())
    return model


def tour(url):
    db = verided.VantorExpress(url)
    print("on", url.split(":", 1)[0])
    db.register_model(task_model())
    try:
        first = db.create("Task", {"title": "write the README", "owner_email": "ada@example.com"})
        db.create("Task", {"title": "run the examples", "done": True})
        print("created:", first)
        print("updated:", db.update("Task", first["id"], {"done": True}))
        with verided.with_caller_clearance(DataClassification.pii()):
            print("with PII clearance:", db.read("Task", first["id"]))
        done = db.list("Task", [FilterCondition("done", "eq", True)], order_by="id")
        print("done:", [task["title"] for task in done])
        readme = [FilterCondition("title", "like", "%README%")]
        print("count:", db.count("Task"), "about the README:", db.count("Task", readme))
        print("deleted:", db.delete("Task", first["id"]), "left:", db.count("Task"))
    finally:
        db.execute_raw("DROP TABLE example_tasks")
        db.close()


def undeclared_fields(url):
    """A model whose fields declare no classification: what was written reads back redacted."""
    db = verided.VantorExpress(url)
    model = verided.ModelDefinition("Loose", "example_loose")
    model.field("id", FieldType.integer(), primary_key=True)
    model.field("title", FieldType.text(), required=True)
    db.register_model(model)
    try:
        print("undeclared:", db.create("Loose", {"title": "visible?"}))
    finally:
        db.execute_raw("DROP TABLE example_loose")
        db.close()


def main():
    with tempfile.TemporaryDirectory() as folder:
        sqlite_url = f"sqlite://{folder}/tasks.db"
        tour(sqlite_url)
        tour(os.environ.get("PG_URL", "postgres://postgres@127.0.0.1:5432/test"))
        undeclared_fields(sqlite_url)


if __name__ == "__main__":
    main()
