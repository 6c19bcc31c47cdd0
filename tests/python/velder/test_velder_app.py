"""The Velder application object: construction, registration, the consumed rule, state
and dependency overrides with the override context manager, events, and plugin
registration that calls back into the application."""

import math
import threading
import time

import pytest

from verided._verided import AuthGuard, HandlerParam, Preset, Velder, VelderConfig

from velder_support import loopback_app

CONSUMED = ("Velder.start() has been called; this Velder instance is no longer mutable. "
            "Construct a new Velder() to register additional handlers, plugins, or routes.")


def echo(inputs):
    return inputs


# ---- construction and registration

def test_fresh_application_reads():
    app = Velder()
    assert app.health_check() == {"status": "ok", "handlers": 0}
    assert list(app.health_check()) == ["status", "handlers"]
    assert app.monitoring_config() is None
    app.handler("a", echo)
    app.register("a", echo)  # a second handler of the same name is appended too
    assert app.health_check()["handlers"] == 2
    assert repr(app) == "Velder(handlers=2, bind=0.0.0.0:3000)"


def test_config_is_copied_both_ways():
    cfg = VelderConfig(port=8080)
    app = Velder(cfg, Preset("standard"), state=None)
    assert repr(app) == "Velder(handlers=0, bind=0.0.0.0:8080)"
    got = app.config
    assert got.port == 8080 and got is not app.config


@pytest.mark.parametrize("kwargs, arg", [
    ({"config": {"port": 1}}, "config"),
    ({"preset": "standard"}, "preset"),
])
def test_constructor_argument_types(kwargs, arg):
    with pytest.raises(TypeError) as info:
        Velder(**kwargs)
    assert f"while processing '{arg}'" in info.value.__notes__


@pytest.mark.parametrize("params", ["name", [1], ["x"]])
def test_register_refuses_bad_params(params):
    app = Velder()
    with pytest.raises(TypeError) as info:
        app.register_handler("h", echo, params=params)
    assert "while processing 'params'" in info.value.__notes__
    assert app.health_check()["handlers"] == 0


def test_register_keeps_description_guard_and_takes_any_func():
    app = Velder()
    app.handler("h", echo, [HandlerParam("name", "string")], "says hello", AuthGuard.require_auth())
    app.handler("not_callable", 5)
    assert app.health_check()["handlers"] == 2


def test_consumed_rule_after_failed_start():
    blocker = loopback_app()
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", blocker.config.port))
        s.listen()
        with pytest.raises(RuntimeError, match=r"^server start failed: "):
            blocker.start()
    assert repr(blocker) == "Velder(<consumed by start()>)"
    for call in (lambda: blocker.config, blocker.health_check, blocker.monitoring_config,
                 lambda: blocker.handler("x", echo), lambda: blocker.emit_event("e"),
                 lambda: blocker.subscribe(echo), lambda: blocker.on("e", echo)):
        with pytest.raises(RuntimeError) as info:
            call()
        assert str(info.value) == CONSUMED
    with pytest.raises(RuntimeError, match=r"^Velder.start\(\) has already been called; this Velder instance is "
                                           r"consumed\.$"):
        blocker.start()
    # The shared cells keep working.
    blocker.set_state(1)
    assert blocker.state() == 1
    blocker.shutdown()


# ---- state and dependency overrides

def test_state_binding():
    s = object()
    app = Velder(state=s)
    assert app.state() is s
    app.set_state(None)
    assert app.state() is None


def real_dep():
    return "real"


def test_dependency_override_table():
    app = Velder()
    f1, f2 = (lambda: 1), (lambda: 2)
    assert app.dependency_overrides() == {}
    app.set_dependency_override(real_dep, f1)
    app.set_dependency_override(real_dep, f2)
    table = app.dependency_overrides()
    assert table == {id(real_dep): f2}
    table.clear()
    assert len(app.dependency_overrides()) == 1
    assert app.clear_dependency_override(real_dep) is True
    assert app.clear_dependency_override(real_dep) is False
    app.set_dependency_override(real_dep, f1)
    app.set_dependency_override(echo, f1)
    app.clear_dependency_overrides()
    assert app.dependency_overrides() == {}


def test_override_context_manager_restores_and_refuses_reentry():
    app = Velder()
    a, b, c = (lambda: "A"), (lambda: "B"), (lambda: "C")
    app.set_dependency_override(real_dep, a)
    with app.override(real_dep, b) as mgr:
        assert app.dependency_overrides()[id(real_dep)] is b
        with app.override(real_dep, c):
            assert app.dependency_overrides()[id(real_dep)] is c
        assert app.dependency_overrides()[id(real_dep)] is b
    assert app.dependency_overrides()[id(real_dep)] is a
    with pytest.raises(RuntimeError, match="already entered; construct a fresh override"):
        mgr.__enter__()
    assert app.dependency_overrides()[id(real_dep)] is a
    app.clear_dependency_overrides()
    with app.override(real_dep, b):
        pass
    assert app.dependency_overrides() == {}
    with pytest.raises(ZeroDivisionError):
        with app.override(real_dep, b):
            1 / 0


def test_override_keeps_the_real_dependable_alive():
    # A dependable dropped while overridden must not let a new object with a recycled id()
    # pick up its replacement: the table holds it, so its id cannot be reused meanwhile.
    app = Velder()

    def make():
        def dep():
            return None
        return dep

    d = make()
    key = id(d)
    app.set_dependency_override(d, echo)
    del d
    others = [make() for _ in range(2000)]
    assert all(id(o) != key for o in others)
    assert app.dependency_overrides() == {key: echo}


# ---- events

class Recorder:
    def __init__(self, fail_first=False):
        self.events, self.fail_first, self.lock = [], fail_first, threading.Lock()

    def __call__(self, event):
        with self.lock:
            self.events.append(event)
            if self.fail_first and len(self.events) == 1:
                raise RuntimeError("first one fails")

    def wait(self, n, deadline=5.0):
        end = time.monotonic() + deadline
        while time.monotonic() < end:
            with self.lock:
                if len(self.events) >= n:
                    return list(self.events)
            time.sleep(0.01)
        return list(self.events)


def test_emit_subscribe_and_on():
    app = Velder()
    app.emit_event("nobody")  # no subscriber: dropped, not delivered later
    every, raising, named, capitals = Recorder(), Recorder(fail_first=True), Recorder(), Recorder()
    app.subscribe(every)
    app.subscribe(raising)
    app.on("handler_registered", named)
    app.on("HANDLER_REGISTERED", capitals)
    app.emit_event("custom.one")
    app.emit_event("custom.two", {"x": [1, 2], "y": None})
    # A payload JSON cannot carry is refused naming the field, never delivered as None.
    with pytest.raises(ValueError, match=r"^field 'v' is NaN or an infinity"):
        app.emit_event("custom.nan", {"v": math.nan, "id": 7})
    app.handler("h", echo)
    got = every.wait(3)
    assert got[0] == {"type": "custom.one", "payload": None}
    assert got[1] == {"type": "custom.two", "payload": {"x": [1, 2], "y": None}}
    assert got[2]["type"] == "handler_registered" and got[2]["name"] == "h" and "timestamp" in got[2]
    assert len(raising.wait(3)) == 3  # a raising callback keeps receiving
    assert [e["name"] for e in named.wait(1)] == ["h"]
    time.sleep(0.1)
    assert capitals.events == []


def test_emit_event_payload_checks():
    app = Velder()
    seen = Recorder()
    app.subscribe(seen)
    with pytest.raises(TypeError) as info:
        app.emit_event("e", [1])
    assert "while processing 'payload'" in info.value.__notes__
    with pytest.raises(TypeError, match="^field 's' is of Python type 'set'"):
        app.emit_event("e", {"s": {1}})
    time.sleep(0.1)
    assert seen.events == []


# ---- plugins

def test_plugin_calling_back_into_the_application_is_refused():
    app = Velder()
    seen = []

    class Plugin:
        def name(self):
            return "reentrant"

        def on_register(self):
            try:
                app.handler("from_plugin", echo)
            except RuntimeError as e:
                seen.append(str(e))
                raise

    done = []
    t = threading.Thread(target=lambda: done.append(pytest.raises(RuntimeError, app.add_plugin, Plugin())))
    t.start()
    t.join(10)
    assert not t.is_alive(), "add_plugin deadlocked"
    assert "on_register failed: " in str(done[0].value)
    assert seen and "busy" in seen[0]
    assert app.health_check()["handlers"] == 0


def test_plugin_registration_and_failure_text():
    app = Velder()

    class Good:
        def name(self):
            return "good"

        def on_register(self):
            pass

    class Bad(Good):
        def name(self):
            return "bad"

        def on_register(self):
            raise ValueError("bad")

    app.add_plugin(Good())
    with pytest.raises(RuntimeError) as info:
        app.add_plugin(Bad())
    assert str(info.value).startswith("plugin registration failed: ")
    assert str(info.value).endswith("on_register failed: bad")
    with pytest.raises(TypeError, match="must implement on_register"):
        app.add_plugin(type("P", (), {"name": lambda self: "p"})())


def test_plugin_on_register_while_another_thread_registers():
    # on_register runs Python under the application lock; another thread registering
    # meanwhile must wait without holding the interpreter lock.
    app = Velder()
    entered, release = threading.Event(), threading.Event()

    class Slow:
        def name(self):
            return "slow"

        def on_register(self):
            entered.set()
            release.wait(5)

    t = threading.Thread(target=app.add_plugin, args=(Slow(),))
    t.start()
    assert entered.wait(5)
    other = threading.Thread(target=app.handler, args=("h", echo))
    other.start()
    time.sleep(0.2)
    release.set()
    t.join(10)
    other.join(10)
    assert not t.is_alive() and not other.is_alive()
    assert app.health_check()["handlers"] == 1


# ---- the EventBus handed out by the application

def test_event_bus_publish_on_and_sse_url():
    app = Velder()
    bus = app.event_bus()
    custom, registered, raising = Recorder(), Recorder(), Recorder(fail_first=True)
    bus.publish("before")  # published before the subscription: not delivered
    bus.on("deployment_started", custom)
    bus.on("handler_registered", registered)
    bus.subscribe(raising)
    bus.publish("deployment_started", {"version": "1.0.0"})
    bus.publish("heartbeat")
    app.emit_event("deployment_started")
    app.handler("h", echo)
    assert custom.wait(2) == [{"type": "deployment_started", "payload": {"version": "1.0.0"}},
                              {"type": "deployment_started", "payload": None}]
    event = registered.wait(1)[0]
    assert event["name"] == "h" and event["timestamp"].endswith("+00:00")
    assert len(raising.wait(4)) == 4
    with pytest.raises(TypeError) as info:
        bus.publish("e", [1])
    assert "while processing 'payload'" in info.value.__notes__
    assert bus.sse_url() == "http://localhost:3000/events/stream"
    assert bus.sse_url(port=8080, event_type="handler_completed") == \
        "http://localhost:8080/events/stream?event_type=handler_completed"
    with pytest.raises(OverflowError):
        bus.sse_url(port=70000)
    with pytest.raises(TypeError):
        type(bus)()


def test_lagging_subscriber_is_warned_and_keeps_receiving():
    app = Velder(VelderConfig(event_bus_capacity=4))
    gate = threading.Event()
    seen = []

    def slow(event):
        gate.wait(5)
        seen.append(event["payload"]["n"])

    app.subscribe(slow)
    for n in range(20):
        app.emit_event("tick", {"n": n})
    gate.set()
    end = time.monotonic() + 60  # only a hang reaches this limit
    while time.monotonic() < end and (not seen or seen[-1] != 19):
        time.sleep(0.01)
    assert seen[-1] == 19 and len(seen) < 20
    assert seen == sorted(seen)
