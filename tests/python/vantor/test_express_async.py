"""VantorExpress awaitable forms from asyncio on SQLite, PostgreSQL and MariaDB: each resolves
to what its blocking form returns, arguments are checked at the call, the deferred callable
runs once, and every form reads with the caller's clearance."""
import asyncio
import concurrent.futures

import pytest

import verided as v
from express_support import classified_fields_model, dialect, express, order_model, register, soft_delete_model

F = v.FilterCondition
PII = v.DataClassification.pii()


def run(coro):
    return asyncio.run(coro)


def deferred_callable(awaitable):
    """The callable `asyncio.to_thread` was given: the coroutine's `func` before it first runs."""
    return awaitable.cr_frame.f_locals["func"]


def test_every_form_resolves_like_its_blocking_form(express):
    name = register(express, order_model())
    deleted = register(express, soft_delete_model())

    async def scenario():
        created = await express.create_async(name, {"id": 1, "status": "new", "amount": 5})
        assert created == express.read(name, 1)
        assert await express.read_async(name, 1) == created
        assert await express.read_async(name, 99) is None
        assert await express.read_required_fields_async(name, 1, ["status"]) == created
        assert await express.read_required_fields_async(name, 99, []) is None
        updated = await express.update_async(name, 1, {"status": "paid"})
        assert updated["status"] == "paid"
        stored = await express.upsert_async(name, {"id": 2, "status": "new", "amount": 7})
        assert stored["id"] == 2
        many = await express.bulk_create_async(name, [{"id": 3, "status": "new", "amount": 9}])
        assert sorted(r["id"] for r in many) == [1, 2, 3]
        listed = await express.list_async(name, [F.gte("amount", 6)], "id", "DESC", 5, 0)
        assert [r["id"] for r in listed] == [3, 2]
        assert await express.list_async(name, [F.eq("id", -1)]) == []
        assert await express.count_async(name) == express.count(name) == 3
        assert await express.count_async(name, [F.eq("status", "new")]) == 2
        removed = await express.delete_async(name, 3)
        assert removed is True and await express.delete_async(name, 3) is False

        # Soft-deleted rows are not counted or listed by the awaitable forms.
        express.bulk_create(deleted, [{"id": 1}, {"id": 2}])
        express.delete(deleted, 1)
        assert await express.count_async(deleted) == express.count(deleted) == 1
        assert [r["id"] for r in await express.list_async(deleted)] == [2]

    run(scenario())


def test_failures_carry_the_blocking_labels(express):
    name = register(express, order_model())

    async def scenario():
        for coro, label in ((express.create_async("Nope", {}), "create"), (express.read_async("Nope", 1), "read"),
                            (express.count_async("Nope"), "count"), (express.list_async("Nope"), "list"),
                            (express.bulk_create_async(name, []), "bulk_create"),
                            (express.read_required_fields_async("Nope", 1, []), "read_required_fields_async")):
            with pytest.raises(RuntimeError) as caught:
                await coro
            assert str(caught.value).startswith(f"{label} failed: ")
        express.create(name, {"id": 1})
        with pytest.raises(v.RequiredFieldUnavailableError) as caught:
            await express.read_required_fields_async(name, 1, ["note"])
        assert caught.value.model == name

    run(scenario())


@pytest.mark.parametrize("call, exc, text, note", [
    (lambda ex, m: ex.create_async(m, [1]), TypeError, "'list' object is not an instance of 'dict'", "data"),
    (lambda ex, m: ex.update_async(m, 1, None), TypeError, "'None' is not an instance of 'dict'", "data"),
    (lambda ex, m: ex.read_async(m, object()), TypeError, None, None),
    (lambda ex, m: ex.bulk_create_async(m, [1]), TypeError, "bulk_create items must be dicts", None),
    (lambda ex, m: ex.list_async(m, "x"), TypeError, "Can't extract `str` to `Vec`", "filters"),
    (lambda ex, m: ex.read_required_fields_async(m, 1, [], None), TypeError, None, None),
    (lambda ex, m: ex.read_required_fields_async(m, 1, [], include_deleted=1), TypeError,
     "'int' object is not an instance of 'bool'", "include_deleted"),
])
def test_arguments_are_checked_at_the_call_without_a_loop(call, exc, text, note):
    ex = v.VantorExpress("sqlite::memory:")
    name = register(ex, order_model())
    with pytest.raises(exc) as caught:
        call(ex, name)
    if text is not None:
        assert str(caught.value) == text
    if note is not None:
        assert caught.value.__notes__ == [f"while processing '{note}'"]


def test_the_deferred_callable_runs_once():
    ex = v.VantorExpress("sqlite::memory:")
    name = register(ex, order_model())
    calls = [(lambda: ex.create_async(name, {"id": 1}), "create_async coroutine was awaited more than once"),
             (lambda: ex.read_async(name, 1), "read_async coroutine was awaited more than once"),
             (lambda: ex.update_async(name, 1, {"note": "x"}), "update_async coroutine was awaited more than once"),
             (lambda: ex.list_async(name), "list_async coroutine was awaited more than once"),
             (lambda: ex.count_async(name), "count_async coroutine was awaited more than once"),
             (lambda: ex.upsert_async(name, {"id": 2}), "upsert_async coroutine was awaited more than once"),
             (lambda: ex.bulk_create_async(name, [{"id": 3}]),
              "bulk_create_async coroutine was awaited more than once"),
             (lambda: ex.read_required_fields_async(name, 1, []), "required read already consumed"),
             (lambda: ex.delete_async(name, 3), "delete_async coroutine was awaited more than once")]
    for make, text in calls:
        coro = make()
        fn = deferred_callable(coro)
        assert type(fn).__name__ == "builtin_function_or_method" and fn.__doc__ is None
        fn("ignored", key="ignored")
        with pytest.raises(RuntimeError) as caught:
            fn()
        assert str(caught.value) == text
        coro.close()
    assert ex.count(name) == 2

    # A coroutine object itself cannot be awaited twice; the operation ran once.
    async def twice():
        coro = ex.create_async(name, {"id": 10})
        await coro
        with pytest.raises(RuntimeError, match="cannot reuse already awaited coroutine"):
            await coro

    run(twice())
    assert ex.count(name) == 3


def test_the_object_may_go_before_the_await_but_registration_waits_for_it():
    ex = v.VantorExpress("sqlite::memory:")
    name = register(ex, order_model())
    pending = ex.create_async(name, {"id": 1})
    with pytest.raises(RuntimeError, match="^cannot register model: async operations are still in flight$"):
        ex.register_model(order_model("Other"))
    run(pending)
    ex.register_model(order_model("Other"))

    lone = v.VantorExpress("sqlite::memory:")
    register(lone, order_model("Lone"))
    coro = lone.bulk_create_async("Lone", [{"id": 1}, {"id": 2}])
    del lone
    assert len(run(coro)) == 2


def test_every_form_reads_with_the_callers_clearance(dialect, request, tmp_path):
    from express_support import open_express
    ex = open_express(dialect, request, tmp_path)
    m = classified_fields_model()
    name = register(ex, m)
    ex.create(name, {"id": 1, "email": "a@x"})
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=1)

    async def scenario():
        loop = asyncio.get_running_loop()
        loop.set_default_executor(pool)
        # Earlier code on the only executor thread left a high clearance in its slot and context.
        await loop.run_in_executor(None, v.set_caller_clearance, PII)
        assert (await ex.read_async(name, 1))["email"] == "[REDACTED]"
        assert (await ex.list_async(name))[0]["email"] == "[REDACTED]"
        with v.with_caller_clearance(PII):
            assert (await ex.read_async(name, 1))["email"] == "a@x"
            assert (await ex.update_async(name, 1, {"salary": 3}))["email"] == "a@x"
            assert (await ex.list_async(name))[0]["email"] == "a@x"
            # The required read keeps the clearance of its call, whatever the context at the await.
            required = ex.read_required_fields_async(name, 1, ["email"])
        assert (await required)["email"] == "a@x"
        with pytest.raises(v.RequiredFieldUnavailableError):
            await ex.read_required_fields_async(name, 1, ["email"])

    try:
        run(scenario())
    finally:
        pool.shutdown()
        ex.execute_raw(f"DROP TABLE {m.table_name}")
        ex.close()
