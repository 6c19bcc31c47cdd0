"""The posture system: one-step transitions along the default map, emergency revocation."""

import threading

import pytest

from verided._verided import Capability, PostureSystem, TrustLevel

from .test_llm_client import run_clean

NAMES = ["untrusted", "restricted", "supervised", "autonomous", "full"]
TEXT = ["Untrusted", "Restricted", "Supervised", "Autonomous", "Full"]
ALLOWED = {0: {1}, 1: {2, 0}, 2: {3, 1}, 3: {4, 2}, 4: {3}}
CAPS = ["llm_call", "tool_call", "external_api_call", "file_read", "file_write", "database_read", "database_write",
        "delegation", "code_execution", "trust_management"]
MINIMUM = [1, 2, 2, 3, 3, 2, 2, 3, 4, 4]


def level(n):
    return getattr(TrustLevel, NAMES[n])()


@pytest.mark.parametrize("start", range(5))
def test_transitions_follow_the_map_only(start):
    for target in range(5):
        system = PostureSystem(level(start))
        if target == start or target in ALLOWED[start]:
            assert system.transition_to(level(target), "why") is None
            assert system.current_level() == level(target)
        else:
            with pytest.raises(RuntimeError) as info:
                system.transition_to(target=level(target))
            a, b = TEXT[start], TEXT[target]
            assert str(info.value) == (f"posture transition denied from {a} to {b}: "
                                       f"transition from {a} to {b} is not in the allowed transitions map")
            assert system.current_level() == level(start)
        assert repr(system) == f"PostureSystem(level={TEXT[system.current_level().as_u8()]})"


def test_walk_up_and_emergency_revoke_from_every_level():
    system = PostureSystem(initial_level=TrustLevel.untrusted())
    with pytest.raises(RuntimeError):
        system.transition_to(TrustLevel.supervised())
    for n in range(1, 5):
        system.transition_to(level(n), reason="earned")
    assert system.current_level() == TrustLevel.full()
    with pytest.raises(RuntimeError):
        system.transition_to(TrustLevel.untrusted())
    for n in range(5):
        system = PostureSystem(level(n))
        assert system.emergency_revoke() is None
        assert system.current_level() == TrustLevel.untrusted()
    system.emergency_revoke(reason="again")
    assert system.current_level() == TrustLevel.untrusted()


@pytest.mark.parametrize("n", range(5))
def test_capabilities_at_each_level(n):
    system = PostureSystem(level(n))
    granted = [getattr(Capability, c)() for c, m in zip(CAPS, MINIMUM) if n > 0 and m <= n]
    assert system.granted_capabilities() == granted
    for cap, minimum in zip(CAPS, MINIMUM):
        assert system.check_capability(getattr(Capability, cap)()) is (n >= minimum)


def test_argument_refusals_change_nothing():
    system = PostureSystem(TrustLevel.restricted())
    for call in (lambda: system.transition_to(TrustLevel.supervised(), None),
                 lambda: system.transition_to(2),
                 lambda: system.check_capability("tool_call"),
                 lambda: system.emergency_revoke(None),
                 lambda: PostureSystem(1),
                 lambda: PostureSystem()):
        with pytest.raises(TypeError):
            call()
    assert system.current_level() == TrustLevel.restricted()


def test_systems_from_one_level_object_are_independent_and_levels_are_new_objects():
    start = TrustLevel.supervised()
    a, b = PostureSystem(start), PostureSystem(start)
    a.transition_to(TrustLevel.autonomous())
    assert (a.current_level(), b.current_level()) == (TrustLevel.autonomous(), TrustLevel.supervised())
    assert a.current_level() is not a.current_level()


def test_many_threads_moving_one_system_keep_it_on_the_map():
    system = PostureSystem(TrustLevel.supervised())
    seen, errors = [], []

    def worker(up):
        for _ in range(200):
            try:
                system.transition_to(TrustLevel.autonomous() if up else TrustLevel.supervised())
            except RuntimeError as e:  # pragma: no cover - both moves are always allowed here
                errors.append(e)
            seen.append(system.current_level().as_u8())

    threads = [threading.Thread(target=worker, args=(i % 2 == 0,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == [] and set(seen) <= {2, 3}


def test_the_runtime_is_built_at_first_construction_not_at_import():
    out = run_clean(
        "import os\n"
        "import verided._verided as v\n"
        "tasks = lambda: len(os.listdir('/proc/self/task'))\n"
        "n0 = tasks()\n"
        "ps = v.PostureSystem(v.TrustLevel.full())\n"
        "n1 = tasks()\n"
        "ps2 = v.PostureSystem(v.TrustLevel.full())\n"
        "n2 = tasks()\n"
        "print(n1 > n0, n2 == n1)\n")
    assert out.stdout.strip() == "True True", out.stderr
