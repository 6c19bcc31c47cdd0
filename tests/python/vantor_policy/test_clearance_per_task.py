"""Blocking and awaited database calls inside a clearance guard read at that task's clearance,
also when another task's guard has since rewritten the loop thread's slot, and when the call
runs on an offload thread (the `_async` forms). SQLite and PostgreSQL."""

import asyncio
import uuid

import pytest

import verided as v
from pg_support import PG_URL

D = v.DataClassification


def patient_model():
    model = v.ModelDefinition("Patient", f"pat_{uuid.uuid4().hex[:10]}")
    model.field("id", v.FieldType.integer(), primary_key=True)
    model.field("email", v.FieldType.text(), nullable=True, classification=D.pii(),
                masking=v.MaskingStrategy.redact())
    model.field("secret", v.FieldType.text(), nullable=True, classification=D.highly_confidential(),
                masking=v.MaskingStrategy.redact())
    return model


@pytest.fixture(params=["sqlite", "postgres"])
def db(request, tmp_path):
    url = f"sqlite://{tmp_path}/clearance.db" if request.param == "sqlite" else PG_URL
    engine = v.Vantor(url)
    model = patient_model()
    engine.register_model(model)
    engine.create_tables()
    with engine.transaction() as tx:
        tx.create("Patient", {"id": 1, "email": "a@example.com", "secret": "s3"})
    yield engine
    if request.param == "postgres":
        engine.execute_raw_blocking(f'DROP TABLE "{model.table_name}"')
    engine.close()


PII_VIEW = {"id": 1, "email": "a@example.com", "secret": "[REDACTED]"}
TOP_VIEW = {"id": 1, "email": "a@example.com", "secret": "s3"}
FLOOR_VIEW = {"id": 1, "email": "[REDACTED]", "secret": "[REDACTED]"}


async def reads_under(db, level, turn, done):
    """Every read form, inside a guard entered before waiting for its turn."""
    with v.with_caller_clearance(level):
        await turn.wait()
        tx = db.transaction()
        try:
            seen = [tx.read_one("Patient", 1), await tx.read_one_async("Patient", 1),
                    tx.list("Patient")[0], (await tx.list_async("Patient"))[0]]
        finally:
            await tx.rollback_async()
        express = db.express
        seen += [express.read("Patient", 1), await express.read_async("Patient", 1)]
    done.set()
    return seen


@pytest.mark.parametrize("first, second", [(D.pii(), D.highly_confidential()), (D.highly_confidential(), D.pii())])
def test_two_tasks_each_read_at_their_own_clearance(db, first, second):
    views = {D.pii().sensitivity_level: PII_VIEW, D.highly_confidential().sensitivity_level: TOP_VIEW}

    async def main():
        go, first_done, second_done = asyncio.Event(), asyncio.Event(), asyncio.Event()
        # Both guards are entered before either reads; the first task's guard ends (restoring
        # the thread slot it found) before the second task reads.
        a = asyncio.create_task(reads_under(db, first, go, first_done))
        b = asyncio.create_task(reads_under(db, second, first_done, second_done))
        await asyncio.sleep(0)
        go.set()
        return await asyncio.gather(a, b)

    seen_first, seen_second = asyncio.run(main())
    assert seen_first == [views[first.sensitivity_level]] * 6
    assert seen_second == [views[second.sensitivity_level]] * 6
    assert v.current_caller_clearance_opt() is None


def test_a_task_without_a_guard_reads_at_the_floor_beside_an_elevated_one(db):
    async def bare(turn):
        await turn.wait()
        tx = db.transaction()
        try:
            return [tx.read_one("Patient", 1), await tx.read_one_async("Patient", 1)]
        finally:
            tx.rollback()

    async def main():
        go, elevated_done, unused = asyncio.Event(), asyncio.Event(), asyncio.Event()
        elevated = asyncio.create_task(reads_under(db, D.highly_confidential(), go, elevated_done))
        plain = asyncio.create_task(bare(go))
        await asyncio.sleep(0)
        go.set()
        return await asyncio.gather(elevated, plain)

    top, floor = asyncio.run(main())
    assert top == [TOP_VIEW] * 6 and floor == [FLOOR_VIEW] * 2
