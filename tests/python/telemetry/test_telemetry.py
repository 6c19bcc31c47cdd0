import threading

import pytest

from verided._verided import ExporterType, TelemetryMetrics, TracingConfig

DEFAULT_ENDPOINT = "http://localhost:4317"


@pytest.mark.parametrize("name", ["otlp", "jaeger", "stdout"])
def test_exporter_type_variants(name):
    e = ExporterType(name)
    assert (str(e), e.name, repr(e)) == (name, name, f"ExporterType({name})")
    assert e == ExporterType(name=name) and not (e != ExporterType(name))
    assert e != name and not (e == name)
    others = {"otlp", "jaeger", "stdout"} - {name}
    assert all(e != ExporterType(o) for o in others)
    with pytest.raises(TypeError):
        e < ExporterType(name)


@pytest.mark.parametrize("name, message", [
    ("OTLP", 'got "OTLP"'), ("zipkin", 'got "zipkin"'), ("", 'got ""'), ('a"b', 'got "a\\"b"'),
])
def test_exporter_type_refuses_other_names(name, message):
    with pytest.raises(ValueError) as info:
        ExporterType(name)
    assert str(info.value) == "exporter type must be 'otlp', 'jaeger', or 'stdout', " + message


def test_tracing_config_defaults_and_text():
    c = TracingConfig()
    assert (c.service_name, c.endpoint, c.enable_metrics, c.sampling_ratio) == ("verided", DEFAULT_ENDPOINT, False, 1.0)
    assert c.is_valid_sampling_ratio() and str(c.exporter_type) == "otlp"
    assert isinstance(c.exporter_type, ExporterType) and c.exporter_type == ExporterType("otlp")
    assert repr(c) == f"TracingConfig(service_name=verided, endpoint={DEFAULT_ENDPOINT}, exporter=otlp, sampling=1)"
    assert TracingConfig.__text_signature__ == (
        '(service_name="verided", endpoint="http://localhost:4317", exporter_type="otlp", '
        "enable_metrics=False, sampling_ratio=1.0)")
    s = TracingConfig.with_service_name("svc")
    assert repr(s) == repr(TracingConfig(service_name="svc"))
    assert (s.endpoint, s.enable_metrics, s.sampling_ratio, str(s.exporter_type)) == (DEFAULT_ENDPOINT, False, 1.0, "otlp")
    c = TracingConfig("my-service", "http://collector:4317", "jaeger", True, 0.5)
    assert repr(c) == "TracingConfig(service_name=my-service, endpoint=http://collector:4317, exporter=jaeger, sampling=0.5)"
    assert c.enable_metrics is True


@pytest.mark.parametrize("kwargs, exc, text", [
    ({"exporter_type": "zipkin"}, ValueError, "exporter_type must be 'otlp', 'jaeger', or 'stdout', got \"zipkin\""),
    ({"exporter_type": ExporterType("otlp")}, TypeError, "exporter_type"),
    ({"service_name": None}, TypeError, "service_name"),
    ({"endpoint": 4317}, TypeError, "endpoint"),
    ({"enable_metrics": 1}, TypeError, "enable_metrics"),
    ({"sampling_ratio": None}, TypeError, "sampling_ratio"),
    # The ratio is converted before the exporter name is checked.
    ({"sampling_ratio": "x", "exporter_type": "zipkin"}, TypeError, "sampling_ratio"),
])
def test_tracing_config_refuses(kwargs, exc, text):
    with pytest.raises(exc) as info:
        TracingConfig(**kwargs)
    assert text == str(info.value) or f"while processing '{text}'" in getattr(info.value, "__notes__", [])


def test_sampling_ratio_checks_on_set_only():
    c = TracingConfig(sampling_ratio=1.5)
    assert not c.is_valid_sampling_ratio() and c.sampling_ratio == 1.5
    for bad, shown in ((1.5, "1.5"), (-0.1, "-0.1"), (float("nan"), "NaN"), (float("inf"), "inf"), (2, "2")):
        with pytest.raises(ValueError) as info:
            c.sampling_ratio = bad
        assert str(info.value) == f"invalid sampling ratio {shown}: must be between 0.0 and 1.0"
        assert c.sampling_ratio == 1.5
    c.sampling_ratio = 0.25
    assert c.sampling_ratio == 0.25 and c.is_valid_sampling_ratio()
    c.sampling_ratio = 0
    assert c.sampling_ratio == 0.0 and type(c.sampling_ratio) is float
    with pytest.raises(TypeError):
        c.sampling_ratio = "0.5"
    assert not TracingConfig(sampling_ratio=float("nan")).is_valid_sampling_ratio()
    assert repr(TracingConfig(sampling_ratio=2)).endswith("sampling=2)")


def test_tracing_config_setters():
    c = TracingConfig()
    c.service_name, c.endpoint, c.enable_metrics = "svc", "http://127.0.0.1:4318", True
    assert (c.service_name, c.endpoint, c.enable_metrics) == ("svc", "http://127.0.0.1:4318", True)
    for name, value in (("service_name", 1), ("endpoint", None), ("enable_metrics", "yes")):
        with pytest.raises(TypeError):
            setattr(c, name, value)
    with pytest.raises(AttributeError):
        c.exporter_type = "jaeger"


def test_telemetry_metrics_counts():
    m = TelemetryMetrics()
    assert repr(m) == "TelemetryMetrics(started=0, completed=0, failed=0, nodes=0)"
    m.record_workflow_started()
    m.record_workflow_completed()
    m.record_workflow_failed()
    m.record_node_executed()
    m.record_node_executed()
    assert (m.get_workflows_started(), m.get_workflows_completed(), m.get_workflows_failed(),
            m.get_nodes_executed()) == (1, 1, 1, 2)
    assert repr(m) == "TelemetryMetrics(started=1, completed=1, failed=1, nodes=2)"
    m.reset()
    assert repr(m) == "TelemetryMetrics(started=0, completed=0, failed=0, nodes=0)"
    assert TelemetryMetrics().get_workflows_started() == 0


def test_telemetry_metrics_from_many_threads():
    m = TelemetryMetrics()

    def work():
        for _ in range(2000):
            m.record_node_executed()
            m.record_workflow_started()

    threads = [threading.Thread(target=work) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert m.get_nodes_executed() == m.get_workflows_started() == 16000
