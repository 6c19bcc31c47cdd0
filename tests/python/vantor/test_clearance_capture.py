"""The capture step of the database framework's blocking calls, from Python: the operation
(resumed on a runtime worker) decides by the calling context's clearance, per asyncio task and
per thread, and the thread's slot is back to its earlier value once the call returns.

The blocking call is the frame test module's, which compiles the same clearance sources."""
import asyncio
import contextvars
import threading

import pytest

ft = pytest.importorskip("_frametest")
CV = ft.ClearanceVerdict
DC = ft.DataClassification


@pytest.fixture(autouse=True)
def clean_clearance():
    ft.reset_caller_clearance()
    yield
    ft.reset_caller_clearance()


def test_operation_sees_the_context_clearance_and_the_slot_is_restored():
    assert ft.blocking_clearance_verdict() == (CV.absent(), None)
    with ft.with_caller_clearance(DC.pii()):
        assert ft.blocking_clearance_verdict() == (CV.verified(3), 3)
    ft.set_caller_clearance(DC.public())
    assert ft.blocking_clearance_verdict() == (CV.verified(0), 0)  # Public stays verified


def test_a_failing_operation_raises_panic_and_restores_the_slot():
    ft.set_caller_clearance(DC.internal())
    # From a context holding no clearance, the call runs with the slot cleared...
    bare = contextvars.Context()
    assert bare.run(ft.blocking_clearance_verdict) == (CV.absent(), 1)
    with pytest.raises(ft.PanicException, match="operation failed on purpose"):
        bare.run(ft.blocking_clearance_verdict, True)
    # ...and the slot holds its earlier level again, also after the failure.
    assert ft.current_clearance_verdict() == CV.verified(1)


def test_each_asyncio_task_gets_its_own_clearance_although_they_share_the_slot():
    async def elevated(gate):
        ft.set_caller_clearance(DC.highly_confidential())
        await gate.wait()
        return ft.blocking_clearance_verdict()

    async def plain(gate):
        # Runs while `elevated` is suspended with its level in the shared thread slot.
        seen = ft.blocking_clearance_verdict()
        gate.set()
        return seen, ft.current_clearance_verdict()

    async def main():
        gate = asyncio.Event()
        first = asyncio.create_task(elevated(gate))
        await asyncio.sleep(0)
        return await asyncio.gather(first, plain(gate))

    high, (low, slot_after) = asyncio.run(main())
    assert high == (CV.verified(5), 5)
    assert low == (CV.absent(), 5)  # the call ran at the floor; the slot got the other task's level back
    assert slot_after == CV.verified(5)


def test_each_thread_carries_its_own_clearance():
    levels = [DC.internal(), DC.gdpr(), None, DC.sensitive()]
    seen = [None] * len(levels)

    def caller(i):
        if levels[i] is not None:
            ft.set_caller_clearance(levels[i])
        seen[i] = [ft.blocking_clearance_verdict()[0] for _ in range(20)]

    threads = [threading.Thread(target=caller, args=(i,)) for i in range(len(levels))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    expected = [CV.verified(1), CV.verified(4), CV.absent(), CV.verified(2)]
    for got, want in zip(seen, expected):
        assert got == [want] * 20
