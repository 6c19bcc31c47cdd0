"""The caller clearance from Python: the DataClassification and ClearanceVerdict values, the
context variable per asyncio task and per thread, set/reset, and the guard's restore (nested,
on exception, across tasks, collected on its thread and on another thread)."""
import asyncio
import gc
import threading

import pytest

from verided import _verided as v

DC = v.DataClassification
LEVELS = [("public", "Public"), ("internal", "Internal"), ("sensitive", "Sensitive"), ("pii", "PII"),
          ("gdpr", "GDPR"), ("highly_confidential", "HighlyConfidential")]


@pytest.fixture(autouse=True)
def clean_clearance():
    v.reset_caller_clearance()
    yield
    v.reset_caller_clearance()


def level(name):
    return getattr(DC, name)()


def state():
    """(context clearance, verdict deciding on this thread)."""
    return v.current_caller_clearance_opt(), v.current_clearance_verdict()


# ---- values

@pytest.mark.parametrize("index, names", list(enumerate(LEVELS)))
def test_data_classification_levels(index, names):
    ctor, name = names
    lvl = level(ctor)
    assert lvl.sensitivity_level == index
    assert str(lvl) == name and repr(lvl) == f"DataClassification.{name}"
    assert lvl == level(ctor) and lvl is not level(ctor)
    assert hash(lvl) == hash(level(ctor))


def test_data_classification_compares_by_level_only_with_its_own_kind():
    assert DC.pii() != DC.gdpr() and not (DC.pii() == DC.gdpr())
    assert DC.pii() != 3 and not (DC.pii() == 3)
    assert len({DC.pii(), DC.pii()}) == 1
    with pytest.raises(TypeError):
        DC.pii() < DC.gdpr()
    with pytest.raises(TypeError):
        DC()
    assert DC.pii.__text_signature__ == "()"
    assert DC.pii.__doc__.endswith("PII -- Personally Identifiable Information.")
    assert DC.__doc__.startswith("Sensitivity level for a database field.")


def test_clearance_verdict_values():
    CV = v.ClearanceVerdict
    assert (CV.absent().state, CV.absent().rank, CV.absent().is_determined(), CV.absent().resolved_rank()) == \
        ("absent", None, False, 0)
    assert (CV.unverified().state, CV.unverified().rank, CV.unverified().resolved_rank()) == ("unverified", None, 0)
    public = CV.verified(0)
    assert (public.state, public.rank, public.is_determined(), public.resolved_rank()) == ("verified", 0, True, 0)
    assert [repr(x) for x in (CV.absent(), CV.unverified(), public)] == \
        ["ClearanceVerdict.absent()", "ClearanceVerdict.unverified()", "ClearanceVerdict.verified(0)"]
    assert [hash(x) for x in (CV.absent(), CV.unverified(), public, CV.verified(3))] == [0, 1, 2, 5]
    assert CV.verified(3) == CV.verified(3) and CV.verified(3) != CV.verified(4)
    assert CV.absent() != CV.unverified() and CV.absent() != 0 and not (CV.absent() == 0)
    with pytest.raises(TypeError):
        CV.verified(1) < CV.verified(2)
    with pytest.raises(TypeError):
        CV()
    assert CV.verified(255).rank == 255
    for bad in (256, -1):
        with pytest.raises(OverflowError, match="out of range integral type conversion attempted") as info:
            CV.verified(bad)
        assert info.value.__notes__ == ["while processing 'rank'"]
    with pytest.raises(TypeError):
        CV.verified("3")
    assert CV.verified.__text_signature__ == "(rank)"
    assert CV.is_determined.__text_signature__ == "($self)"
    assert CV.is_determined.__doc__.startswith("Whether a clearance was actually DETERMINED")


@pytest.mark.parametrize("fn", [v.set_caller_clearance, v.with_caller_clearance])
def test_clearance_arguments_must_be_levels(fn):
    for bad, message in ((3, "'int' object is not an instance of 'DataClassification'"),
                         (None, "'None' is not an instance of 'DataClassification'")):
        with pytest.raises(TypeError, match=message) as info:
            fn(bad)
        assert info.value.__notes__ == ["while processing 'clearance'"]
    assert v.current_caller_clearance_opt() is None


# ---- set, reset and the verdict

def test_nothing_installed_reads_the_floor():
    assert v.current_caller_clearance_opt() is None
    assert v.current_caller_clearance() == DC.public()
    assert v.current_clearance_verdict() == v.ClearanceVerdict.absent()
    v.reset_caller_clearance()
    v.reset_caller_clearance()
    assert state() == (None, v.ClearanceVerdict.absent())


def test_set_caller_clearance_gives_a_verified_verdict_until_reset():
    v.set_caller_clearance(DC.pii())
    assert v.current_caller_clearance() == DC.pii()
    assert v.current_clearance_verdict() == v.ClearanceVerdict.verified(3)
    assert v.current_clearance_verdict().state == "verified"
    v.reset_caller_clearance()
    assert state() == (None, v.ClearanceVerdict.absent())


def test_clearance_is_per_thread():
    v.set_caller_clearance(DC.gdpr())
    seen = []
    t = threading.Thread(target=lambda: seen.append(state()))
    t.start()
    t.join()
    assert seen == [(None, v.ClearanceVerdict.absent())]
    assert state() == (DC.gdpr(), v.ClearanceVerdict.verified(4))


def test_clearance_is_per_asyncio_task():
    async def task(lvl, gate, out):
        if lvl is not None:
            v.set_caller_clearance(lvl)
        await gate.wait()
        out.append(v.current_caller_clearance_opt())

    async def main():
        gate = asyncio.Event()
        high, none = [], []
        tasks = [asyncio.create_task(task(DC.highly_confidential(), gate, high)),
                 asyncio.create_task(task(None, gate, none))]
        await asyncio.sleep(0)
        gate.set()
        await asyncio.gather(*tasks)
        return high, none

    assert asyncio.run(main()) == ([DC.highly_confidential()], [None])
    assert v.current_caller_clearance_opt() is None


# ---- the guard

def test_guard_restores_on_normal_exit_and_on_exception():
    v.set_caller_clearance(DC.internal())
    guard = v.with_caller_clearance(DC.pii())
    assert type(guard).__name__ == "_CallerClearanceGuard"
    with guard as entered:
        assert entered is guard
        assert state() == (DC.pii(), v.ClearanceVerdict.verified(3))
    assert state() == (DC.internal(), v.ClearanceVerdict.verified(1))
    with pytest.raises(KeyError):
        with v.with_caller_clearance(DC.gdpr()):
            raise KeyError("propagates")
    assert state() == (DC.internal(), v.ClearanceVerdict.verified(1))
    assert guard.__exit__(None, None, None) is False  # no entry left: nothing happens
    assert state() == (DC.internal(), v.ClearanceVerdict.verified(1))
    with pytest.raises(TypeError):
        type(guard)()
    assert type(guard).__exit__.__text_signature__ == "($self, _exc_type=None, _exc_val=None, _exc_tb=None)"


def test_guard_nests_and_undoes_a_set_inside_it():
    guard = v.with_caller_clearance(DC.pii())
    with guard:
        with v.with_caller_clearance(DC.public()):
            assert state() == (DC.public(), v.ClearanceVerdict.verified(0))
        assert state() == (DC.pii(), v.ClearanceVerdict.verified(3))
        with guard:  # the same guard, entered again
            v.set_caller_clearance(DC.highly_confidential())
        assert state() == (DC.pii(), v.ClearanceVerdict.verified(3))
    assert state() == (None, v.ClearanceVerdict.absent())


def test_task_created_inside_the_block_loses_the_value_when_the_guard_exits():
    async def main():
        release = asyncio.Event()
        async def child():
            inside = v.current_caller_clearance_opt()
            await release.wait()
            return inside, v.current_caller_clearance_opt()
        with v.with_caller_clearance(DC.pii()):
            task = asyncio.create_task(child())
            await asyncio.sleep(0)
        release.set()
        return await task

    assert asyncio.run(main()) == (DC.pii(), None)


def test_guard_exited_in_another_task_fails_closed_in_the_entering_one():
    async def main():
        guard = v.with_caller_clearance(DC.gdpr())
        entered, exited = asyncio.Event(), asyncio.Event()
        async def enterer():
            guard.__enter__()
            entered.set()
            await exited.wait()
            return v.current_caller_clearance_opt()
        async def exiter():
            await entered.wait()
            guard.__exit__(None, None, None)  # the reset fails in this context and is discarded
            exited.set()
        result, _ = await asyncio.gather(enterer(), exiter())
        return result, v.current_clearance_verdict()

    assert asyncio.run(main()) == (None, v.ClearanceVerdict.absent())


def test_guard_collected_on_its_thread_restores_every_entry():
    v.set_caller_clearance(DC.sensitive())
    guard = v.with_caller_clearance(DC.highly_confidential())
    guard.__enter__()
    guard.__enter__()
    assert v.current_clearance_verdict() == v.ClearanceVerdict.verified(5)
    del guard
    gc.collect()
    assert state() == (DC.sensitive(), v.ClearanceVerdict.verified(2))


def test_guard_collected_on_another_thread_leaves_the_slots_and_kills_the_value():
    guard = v.with_caller_clearance(DC.pii())
    guard.__enter__()
    other = []

    def collect():
        nonlocal guard
        v.set_caller_clearance(DC.internal())
        guard = None
        gc.collect()
        other.append(v.current_clearance_verdict())

    t = threading.Thread(target=collect)
    t.start()
    t.join()
    assert other == [v.ClearanceVerdict.verified(1)]  # the collecting thread's slot is untouched
    # The entering thread's slot keeps the guard's level; its context reads no clearance.
    assert state() == (None, v.ClearanceVerdict.verified(3))
    v.reset_caller_clearance()
    assert v.current_clearance_verdict() == v.ClearanceVerdict.absent()
