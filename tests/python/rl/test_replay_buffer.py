import pytest

import verided._verided as v


def t(i):
    return v.Transition(i, 0, float(i), i + 1, False)


def test_ring_evicts_the_oldest_and_reports_its_state():
    buf = v.ReplayBuffer(3, seed=1)
    assert buf.is_empty() and not buf.is_full() and len(buf) == 0
    for i in range(1, 5):
        buf.push(t(i))
    assert len(buf) == 3 and buf.is_full() and repr(buf) == "ReplayBuffer(len=3, capacity=3)"
    assert sorted({x.state for _ in range(30) for x in buf.sample(3)}) == [2, 3, 4]
    buf.clear()
    assert buf.is_empty() and buf.capacity() == 3


def test_sampling_sizes_copies_and_seeds():
    buf = v.ReplayBuffer(10, seed=7)
    assert buf.sample(0) == []
    with pytest.raises(RuntimeError, match=r"^buffer error: requested batch_size=1 but buffer only has 0 transitions$"):
        buf.sample(1)
    pushed = v.Transition([0.5, 1.0], 1, 2.5, [1.5, 2.0], True)
    buf.push(pushed)
    a, b = buf.sample(1)[0], buf.sample(1)[0]
    with pytest.raises(RuntimeError, match="batch_size=2 but buffer only has 1 transitions"):
        buf.sample(2)
    assert a is not b and a is not pushed
    assert (a.state, a.action, a.reward, a.next_state, a.done) == ([0.5, 1.0], 1, 2.5, [1.5, 2.0], True)

    def run(buf):
        for i in range(5):
            buf.push(t(i))
        return [x.state for _ in range(4) for x in buf.sample(5)]

    one, two = v.ReplayBuffer(5, seed=3), v.ReplayBuffer(5, seed=3)
    first = run(one)
    assert first == run(two)
    one.clear()
    assert run(one) != first  # the generator continues after clear


def test_refusals_and_large_capacity():
    with pytest.raises(RuntimeError, match=r"^buffer error: replay buffer capacity must be > 0$"):
        v.ReplayBuffer(0)
    with pytest.raises(OverflowError):
        v.ReplayBuffer(-1)
    with pytest.raises(TypeError):
        v.ReplayBuffer(3).push("x")
    with pytest.raises(ValueError, match="^expected int \\(discrete\\) or list\\[float\\] \\(box\\), got str$"):
        v.Transition("s", 0, 0.0, 1, False)
    with pytest.raises(TypeError):
        v.Transition(0, 0, 0.0, 1, 1)
    big = v.ReplayBuffer(2**62)  # storage grows as used
    big.push(t(1))
    assert len(big) == 1 and big.capacity() == 2**62
