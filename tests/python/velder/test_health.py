"""Probe flags, health statuses, the health monitor with its bounded history and background
passes, its reports, and the background-service registry."""

import time

import pytest

import verided._verided as native
from verided._verided import (BackgroundServiceRegistry, ComponentHealth, HealthMonitor, HealthReport,
                              HealthStatus, K8sProbeState)



def test_probe_state_flags():
    s = K8sProbeState()
    assert (s.is_alive(), s.is_ready(), s.is_started()) == (True, True, True)
    starting = K8sProbeState.starting()
    assert repr(starting) == "K8sProbeState(alive=true, ready=false, started=false)"
    starting.set_ready(True)
    assert (starting.is_alive(), starting.is_ready(), starting.is_started()) == (True, True, False)
    with pytest.raises(TypeError) as info:
        starting.set_ready(1)
    assert info.value.__notes__ == ["while processing 'ready'"]
    assert K8sProbeState.starting.__doc__.startswith("Creates a probe state for a service that has not yet started.")
    assert K8sProbeState.__doc__.startswith("Shared state for Kubernetes health probes.")


def test_health_status_values():
    h = HealthStatus.healthy()
    assert (h.is_healthy, h.status, h.reason, repr(h), str(h)) == (True, "healthy", None, "HealthStatus.healthy",
                                                                    "healthy")
    d = HealthStatus.degraded('a "q"\n')
    assert (d.is_degraded, d.status, d.reason) == (True, "degraded", 'a "q"\n')
    assert repr(d) == 'HealthStatus.degraded("a \\"q\\"\\n")'
    assert str(d) == 'degraded: a "q"\n'
    assert str(HealthStatus.unhealthy("x")) == "unhealthy: x"
    assert HealthStatus.degraded("x") == HealthStatus.degraded("x")
    assert HealthStatus.degraded("x") != HealthStatus.unhealthy("x")
    with pytest.raises(TypeError):
        HealthStatus.degraded("x") < HealthStatus.degraded("y")
    with pytest.raises(TypeError):
        HealthStatus()
    with pytest.raises(TypeError):
        HealthStatus.degraded(3)


def test_new_monitor_and_check_pass():
    m = HealthMonitor()
    assert (m.latest(), m.history(), m.is_running) == (None, [], False)
    assert repr(m) == "HealthMonitor(running=false, history=0)"
    report = m.check_now()
    assert isinstance(report, HealthReport)
    assert report.overall.is_healthy and report.components() == {} and report.component_count() == 0
    assert 0 <= report.uptime_secs < 5
    assert repr(report) == 'HealthReport(overall="healthy", components=0, uptime=0.0s)'
    assert m.latest() is not None and repr(m) == "HealthMonitor(running=false, history=1)"
    with pytest.raises(TypeError):
        HealthReport()
    with pytest.raises(TypeError):
        ComponentHealth()
    with pytest.raises(TypeError) as info:
        HealthMonitor(config=5)
    assert info.value.__notes__ == ["while processing 'config'"]


def test_background_passes_fill_the_history_until_stopped():
    m = HealthMonitor()
    m.stop()  # never started: nothing to stop
    assert not m.is_running
    m.start()
    m.start()  # a second start changes nothing
    assert m.is_running
    for _ in range(200):
        if m.history():
            break
        time.sleep(0.01)
    assert len(m.history()) == 1  # the first pass runs at once, the next after 30 s
    m.stop()
    assert not m.is_running and repr(m) == "HealthMonitor(running=false, history=1)"


def test_history_is_bounded_by_the_config():
    m = HealthMonitor(native.HealthMonitorConfig(check_interval_secs=10, history_size=2))
    reports = [m.check_now() for _ in range(3)]
    history = m.history()
    assert len(history) == 2
    assert history[0].uptime_secs == reports[1].uptime_secs
    cfg = m.config
    assert (cfg.check_interval_secs, cfg.history_size) == (10, 2)
    assert m.config is not cfg
    none_kept = HealthMonitor(native.HealthMonitorConfig(history_size=0))
    none_kept.check_now()
    assert none_kept.latest() is None


def test_background_service_registry():
    r = BackgroundServiceRegistry()
    assert (r.len(), r.is_empty(), len(r), bool(r), r.health_check()) == (0, True, 0, False, {})
    assert repr(r) == "BackgroundServiceRegistry(services=0)"
