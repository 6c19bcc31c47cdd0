"""RuntimeConfig and ExecuteOpts: defaults, aliases, deprecated no-op settings, durations."""

import math
import os
import warnings

import pytest

import verided

CPUS = os.cpu_count() or 4
DURATION = "{} must be a finite, non-negative duration value representable as a Duration (got {})"


def deprecations(record):
    return [str(w.message) for w in record if issubclass(w.category, DeprecationWarning)]


def test_defaults_and_repr():
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        c = verided.RuntimeConfig()
    assert deprecations(record) == []
    assert (c.debug, c.enable_cycles, c.conditional_execution) == (False, False, "skip")
    assert (c.node_timeout, c.workflow_timeout) == (None, None)
    assert c.max_concurrent_nodes == CPUS
    assert repr(c) == f"RuntimeConfig(debug=false, max_concurrent_nodes={CPUS}, enable_cycles=false)"
    assert verided.RuntimeConfig(max_concurrent_nodes=0).max_concurrent_nodes == CPUS
    assert verided.RuntimeConfig(max_concurrent_nodes=3).max_concurrent_nodes == 3
    assert repr(verided.RuntimeConfig(True, 2, True)) == "RuntimeConfig(debug=true, max_concurrent_nodes=2, enable_cycles=true)"


@pytest.mark.parametrize(
    "given, stored",
    [("skip", "skip"), ("SkipBranches", "skip"), ("evaluate_all", "evaluate_all"), ("EvaluateAll", "evaluate_all")],
)
def test_conditional_execution_aliases(given, stored):
    assert verided.RuntimeConfig(conditional_execution=given).conditional_execution == stored


@pytest.mark.parametrize("bad", ["evaluate-all", "Skip", 'a"b\\c\n'])
def test_conditional_execution_refusal(bad):
    escaped = bad.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
    with pytest.raises(ValueError) as info:
        verided.RuntimeConfig(conditional_execution=bad)
    assert str(info.value) == f'conditional_execution must be one of ["skip", "evaluate_all"], got "{escaped}"'


@pytest.mark.parametrize("field", ["enable_monitoring", "enable_resource_limits", "enable_security", "enable_audit"])
def test_deprecated_flags_warn_on_construction_read_and_write(field):
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        c = verided.RuntimeConfig(**{field: False})
        assert len(deprecations(record)) == 1
        message = deprecations(record)[0]
        assert message.startswith(f"RuntimeConfig.{field} has no effect and never had one: the underlying")
        assert "to be removed in a later release" in message
        assert getattr(c, field) is False
        setattr(c, field, True)
        assert getattr(c, field) is True
        assert len(deprecations(record)) == 4
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        with pytest.raises(DeprecationWarning):
            getattr(c, field)
        with pytest.raises(DeprecationWarning):
            setattr(c, field, False)
        with pytest.raises(DeprecationWarning):
            verided.RuntimeConfig(**{field: True})
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        assert getattr(c, field) is True  # a raising warning kept the old value


def test_connection_validation_is_parsed_and_warns():
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        c = verided.RuntimeConfig(connection_validation="Warn")
        assert len(deprecations(record)) == 1
        assert c.connection_validation == "warn"
        assert len(deprecations(record)) == 2
        c.connection_validation = "Off"
        assert c.connection_validation == "off"
        with pytest.raises(ValueError) as info:
            c.connection_validation = "WARN"
        assert str(info.value) == 'connection_validation must be one of ["strict", "warn", "off"], got "WARN"'
        assert c.connection_validation == "off"
        assert verided.RuntimeConfig().connection_validation == "strict"


@pytest.mark.parametrize(
    "kwargs, exc",
    [
        ({"debug": 1}, TypeError),
        ({"debug": None}, TypeError),
        ({"enable_cycles": "yes"}, TypeError),
        ({"max_concurrent_nodes": -1}, OverflowError),
        ({"max_concurrent_nodes": 1.5}, TypeError),
        ({"node_timeout": "soon"}, TypeError),
    ],
)
def test_wrong_argument_types(kwargs, exc):
    with pytest.raises(exc) as info:
        verided.RuntimeConfig(**kwargs)
    assert f"while processing '{next(iter(kwargs))}'" in getattr(info.value, "__notes__", [])


def test_durations():
    for name in ("node_timeout", "workflow_timeout"):
        assert getattr(verided.RuntimeConfig(**{name: 0}), name) == 0.0
        assert getattr(verided.RuntimeConfig(**{name: 1.5}), name) == 1.5
    for value, shown in [(-1, "-1"), (-0.5, "-0.5"), (math.inf, "inf"), (math.nan, "NaN"), (2.0**64, "18446744073709552000")]:
        with pytest.raises(ValueError) as info:
            verided.RuntimeConfig(node_timeout=value)
        assert str(info.value) == DURATION.format("node_timeout", shown)
    huge = 1e12  # beyond the engine's nanosecond range, still read back as given
    assert verided.RuntimeConfig(workflow_timeout=huge).workflow_timeout == huge


def test_setters():
    c = verided.RuntimeConfig()
    c.debug = True
    c.enable_cycles = True
    c.max_concurrent_nodes = 2
    assert (c.debug, c.enable_cycles, c.max_concurrent_nodes) == (True, True, 2)
    c.max_concurrent_nodes = 0  # auto, as in the constructor
    assert c.max_concurrent_nodes == CPUS
    with pytest.raises(OverflowError):
        c.max_concurrent_nodes = -1
    with pytest.raises(TypeError) as info:
        c.debug = "yes"
    assert "while processing 'v'" in info.value.__notes__
    for read_only in ("conditional_execution", "node_timeout", "workflow_timeout"):
        with pytest.raises(AttributeError):
            setattr(c, read_only, None)


def test_execute_opts():
    o = verided.ExecuteOpts()
    assert (o.soft_time_limit, o.time_limit) == (None, None)
    assert repr(o) == "ExecuteOpts(soft_time_limit=None, time_limit=None)"
    assert type(o).__module__ == "verided" and type(o).__qualname__ == "ExecuteOpts"
    o = verided.ExecuteOpts(soft_time_limit=300, time_limit=0.5)
    assert (o.soft_time_limit, o.time_limit) == (300.0, 0.5)
    assert repr(o) == "ExecuteOpts(soft_time_limit=Some(300.0), time_limit=Some(0.5))"
    assert repr(verided.ExecuteOpts(1e16, 1e-5)) == "ExecuteOpts(soft_time_limit=Some(1e16), time_limit=Some(1e-5))"
    with pytest.raises(ValueError) as info:
        verided.ExecuteOpts(time_limit=math.nan)
    assert str(info.value) == DURATION.format("ExecuteOpts.time_limit", "NaN")
    with pytest.raises(TypeError) as info:
        verided.ExecuteOpts(soft_time_limit="x")
    assert "while processing 'soft_time_limit'" in info.value.__notes__
    with pytest.raises(AttributeError):
        o.time_limit = 1
