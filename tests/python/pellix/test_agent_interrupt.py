"""AgentInterrupt: firing once per arming, checkpoints written into a UnifiedMemory, chains
and loops of chains, clear, the delayed shutdown and its duration refusals, the governance
pair and the argument checks."""

import gc
import math
import threading
import time

import pytest

from verided._verided import AgentInterrupt, UnifiedMemory

from .test_workers_and_supervisors import PAIR, native_thread_count

DURATION = "timeout_secs must be a finite, non-negative duration value representable as a Duration (got {})"


def checkpointed(data, interrupt=None):
    interrupt = interrupt or AgentInterrupt()
    memory = UnifiedMemory.session()
    interrupt.checkpoint_on_interrupt(memory, data)
    return interrupt, memory


def test_flag_repr_and_clear():
    interrupt = AgentInterrupt()
    assert (interrupt.is_interrupted, repr(interrupt)) == (False, "AgentInterrupt(interrupted=false)")
    interrupt.request_interrupt()
    assert (interrupt.is_interrupted, repr(interrupt)) == (True, "AgentInterrupt(interrupted=true)")
    interrupt.clear()
    assert interrupt.is_interrupted is False
    assert AgentInterrupt.checkpoint_on_interrupt.__text_signature__ == "($self, memory, data)"


def test_a_checkpoint_is_written_when_the_interrupt_fires():
    interrupt, memory = checkpointed({"state": "active", "step": "3", "count": 3, "": "empty key"})
    assert memory.keys() == []
    interrupt.request_interrupt()
    assert memory.retrieve("_checkpoint.state") == "active"
    assert memory.retrieve("_checkpoint.step") == "3"
    assert memory.retrieve("_checkpoint.") == "empty key"
    # An int stays an integer value, which this text-only reader reports as absent.
    assert "_checkpoint.count" in memory.keys() and memory.retrieve("_checkpoint.count") is None


def test_the_snapshot_is_written_once_per_firing_cycle():
    interrupt, memory = checkpointed({"state": "active"})
    interrupt.request_interrupt()
    memory.clear()
    interrupt.request_interrupt()  # already fired: nothing runs again
    assert memory.keys() == []
    interrupt.clear()
    interrupt.request_interrupt()  # re-armed: the registration runs again
    assert memory.keys() == ["_checkpoint.state"]


def test_a_checkpoint_registered_after_the_firing_is_written_at_once_and_only_then():
    interrupt = AgentInterrupt()
    interrupt.request_interrupt()
    interrupt, memory = checkpointed({"late": "yes"}, interrupt)
    assert memory.retrieve("_checkpoint.late") == "yes"
    memory.clear()
    interrupt.request_interrupt()
    assert memory.keys() == []


def test_chains_fire_one_way_and_loops_end():
    a, b = AgentInterrupt(), AgentInterrupt()
    b, memory = checkpointed({"b": "fired"}, b)
    a.chain(b)
    b.request_interrupt()
    assert (a.is_interrupted, b.is_interrupted) == (False, True)
    b.clear()
    memory.clear()
    a.request_interrupt()
    assert (a.is_interrupted, b.is_interrupted) == (True, True)
    assert memory.retrieve("_checkpoint.b") == "fired"

    x, y = AgentInterrupt(), AgentInterrupt()
    x.chain(y)
    y.chain(x)
    x.chain(x)
    y.request_interrupt()
    assert (x.is_interrupted, y.is_interrupted) == (True, True)


def test_a_graceful_shutdown_fires_after_its_delay():
    interrupt, memory = checkpointed({"state": "stopping"})
    start = time.monotonic()
    # A delay long enough that no stall of this thread outlasts it before the first look.
    interrupt.request_graceful_shutdown(1.0)
    assert interrupt.is_interrupted is False
    while not interrupt.is_interrupted and time.monotonic() - start < 60:
        time.sleep(0.005)
    assert interrupt.is_interrupted and time.monotonic() - start >= 1.0
    deadline = time.monotonic() + 60  # only a hang reaches this limit
    while memory.retrieve("_checkpoint.state") is None and time.monotonic() < deadline:
        time.sleep(0.005)
    assert memory.retrieve("_checkpoint.state") == "stopping"
    AgentInterrupt().request_graceful_shutdown(0)
    AgentInterrupt().request_graceful_shutdown(1e15)  # accepted; the thread just sleeps


@pytest.mark.parametrize("value, shown", [(-1, "-1"), (math.nan, "NaN"), (math.inf, "inf"), (-math.inf, "-inf"),
                                          (1e20, "100000000000000000000"), (-0.5, "-0.5")])
def test_unrepresentable_delays_are_refused(value, shown):
    with pytest.raises(ValueError) as info:
        AgentInterrupt().request_graceful_shutdown(value)
    assert str(info.value) == DURATION.format(shown)


def test_argument_checks():
    interrupt = AgentInterrupt()
    memory = UnifiedMemory.session()
    cases = [
        (lambda: interrupt.chain(object()), TypeError, "other"),
        (lambda: interrupt.checkpoint_on_interrupt(object(), {}), TypeError, "memory"),
        (lambda: interrupt.checkpoint_on_interrupt(memory, [("k", "v")]), TypeError, "data"),
        (lambda: interrupt.request_graceful_shutdown("1"), TypeError, "timeout_secs"),
        (lambda: AgentInterrupt(role_address=5), TypeError, "role_address"),
        (lambda: AgentInterrupt(governance=object(), role_address="D1-R1"), TypeError, "governance"),
    ]
    for call, error, name in cases:
        with pytest.raises(error) as info:
            call()
        assert name in str(info.value) + "".join(getattr(info.value, "__notes__", [])), name
    # A key that is not text, or a value that does not convert, registers nothing.
    for data in [{1: "v"}, {"ok": "v", "bad": object()}]:
        with pytest.raises(TypeError):
            interrupt.checkpoint_on_interrupt(memory, data)
    interrupt.request_interrupt()
    assert memory.keys() == []
    with pytest.raises(ValueError) as info:
        AgentInterrupt(role_address="D1-R1")
    assert str(info.value) == PAIR


def test_concurrent_firings_write_the_snapshot_once():
    interrupt, memory = checkpointed({"state": "active"})
    writes = []
    barrier = threading.Barrier(8)

    def fire():
        barrier.wait()
        interrupt.request_interrupt()

    threads = [threading.Thread(target=fire) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    writes.append(memory.keys())
    assert writes == [["_checkpoint.state"]]


def test_fired_checkpoints_leave_no_thread():
    def fire_one():
        interrupt, memory = checkpointed({"state": "active"})
        interrupt.request_interrupt()
        assert memory.retrieve("_checkpoint.state") == "active"

    fire_one()  # whatever the process keeps for good starts here
    gc.collect()
    time.sleep(0.2)
    before = native_thread_count()
    for _ in range(3):
        fire_one()
    gc.collect()
    deadline = time.monotonic() + 60  # only a hang reaches this limit
    while native_thread_count() > before and time.monotonic() < deadline:
        time.sleep(0.02)
    assert native_thread_count() <= before
