"""Per-agent circuit breakers: the transition table, defaults, reprs and racing threads."""

import threading
import time

import pytest

from verided._verided import CircuitBreakerConfig, CircuitBreakerRegistry


def registry(**settings):
    return CircuitBreakerRegistry(CircuitBreakerConfig(**settings))


def test_config_defaults_and_repr():
    for config in (CircuitBreakerConfig(), CircuitBreakerConfig(None, None, None, None)):
        assert (config.failure_threshold, config.success_threshold, config.open_duration_secs,
                config.half_open_max_calls) == (5, 2, 30, 1)
        assert repr(config) == ("CircuitBreakerConfig(failure_threshold=5, success_threshold=2, "
                                "open_duration_secs=30, half_open_max_calls=1)")
    assert CircuitBreakerConfig(open_duration_secs=2**64 - 1).failure_threshold == 5
    for kwargs, error in (({"failure_threshold": -1}, OverflowError), ({"success_threshold": 2**32}, OverflowError),
                          ({"half_open_max_calls": "1"}, TypeError), ({"open_duration_secs": 1.5}, TypeError)):
        with pytest.raises(error):
            CircuitBreakerConfig(**kwargs)
    assert repr(registry()) == "CircuitBreakerRegistry(...)"


def test_failures_open_and_a_success_resets_the_count():
    reg = registry(failure_threshold=3)
    reg.record_failure("a")
    reg.record_failure("a")
    assert (reg.state("a"), reg.can_execute("a")) == ("Closed", True)
    reg.record_success("a")
    reg.record_failure("a")
    reg.record_failure(agent_id="a")
    assert reg.state("a") == "Closed"
    reg.record_failure("a")
    assert (reg.state("a"), reg.can_execute("a")) == ("Open", False)
    reg.record_success("a")
    reg.record_failure("a")
    assert reg.state("a") == "Open"  # outcomes while Open change nothing


@pytest.mark.parametrize("threshold", [0, 1])
def test_low_thresholds_act_on_the_first_outcome(threshold):
    reg = registry(failure_threshold=threshold, success_threshold=threshold, open_duration_secs=0)
    reg.record_failure("a")
    assert reg.state("a") == "Open"
    assert reg.can_execute("a") and reg.state("a") == "HalfOpen"
    reg.record_success("a")
    assert reg.state("a") == "Closed"


def test_half_open_probe_admission_with_the_defaults():
    # An unreported probe frees its slot after the open duration, so the cool-down is real.
    reg = registry(failure_threshold=1, open_duration_secs=1)
    reg.record_failure("a")
    assert reg.can_execute("a") is False
    time.sleep(1.05)
    assert reg.state("a") == "Open"  # the time rule runs only in can_execute
    assert reg.can_execute("a") is True and reg.state("a") == "HalfOpen"  # the probe
    assert reg.can_execute("a") is False  # while it is out
    reg.record_success("a")
    assert reg.can_execute("a") is True and reg.state("a") == "HalfOpen"
    reg.record_success("a")
    assert reg.state("a") == "Closed"
    reg.record_failure("a")
    time.sleep(1.05)
    assert reg.can_execute("a")
    reg.record_failure("a")  # a failed probe reopens at once
    assert (reg.state("a"), reg.can_execute("a")) == ("Open", False)


def test_no_probe_slots_admit_only_the_half_opening_call():
    reg = registry(failure_threshold=1, open_duration_secs=0, half_open_max_calls=0)
    reg.record_failure("a")
    assert reg.can_execute("a") and not reg.can_execute("a")
    reg.record_success("a")
    reg.record_success("a")
    assert reg.state("a") == "Closed"


def test_register_reset_and_reset_all():
    reg = registry(failure_threshold=1)
    reg.reset("ghost")  # creates nothing
    reg.record_failure("a")
    reg.record_failure("b")
    reg.register("a", CircuitBreakerConfig(failure_threshold=2))
    assert reg.state("a") == "Closed"
    reg.record_failure("a")
    assert reg.state("a") == "Closed"  # the new configuration counts two
    reg.reset_all()
    assert (reg.state("b"), reg.state("ghost")) == ("Closed", "Closed")
    reg.record_failure("b")
    assert reg.state("b") == "Open"  # its configuration is kept
    reg.reset("b")
    assert reg.state("b") == "Closed"


def test_agent_id_refusals():
    reg = registry()
    for call in (reg.can_execute, reg.state, reg.record_success, reg.record_failure, reg.reset,
                 lambda a: reg.register(a, CircuitBreakerConfig())):
        with pytest.raises(ValueError) as info:
            call("")
        assert str(info.value) == "invalid agent ID: agent ID must not be empty"
    with pytest.raises(TypeError):
        reg.register("", "not a config")  # the config type is checked before the id
    with pytest.raises(TypeError):
        reg.can_execute(1)
    with pytest.raises(TypeError):
        CircuitBreakerRegistry(None)
    assert " " and reg.can_execute(" ")


def test_eight_threads_lose_no_count_and_open_once():
    reg = registry(failure_threshold=800, open_duration_secs=3600)
    barrier = threading.Barrier(8)

    def worker():
        barrier.wait()
        for _ in range(100):
            reg.record_failure("shared")
            reg.can_execute("other")

    threads = [threading.Thread(target=worker) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert reg.state("shared") == "Open"  # exactly 800 failures reached the threshold
    fresh = registry(failure_threshold=801, open_duration_secs=3600)
    threads = [threading.Thread(target=lambda: [fresh.record_failure("s") for _ in range(100)]) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert fresh.state("s") == "Closed"  # and no more than 800 were counted
