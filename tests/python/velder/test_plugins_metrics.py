"""PluginManager with Python plugins (load order, dependencies, unload refusal, reload,
health texts) and the metrics store's face."""

import pytest

from verided._verided import MetricsStore, PluginManager


class Plugin:
    def __init__(self, name, deps=None, health=None, log=None):
        self._name, self._deps, self._health, self.log = name, deps, health, log if log is not None else []

    def name(self):
        return self._name

    def on_register(self):
        self.log.append(f"{self._name}.register")


class WithDeps(Plugin):
    def dependencies(self):
        return self._deps


class WithHooks(Plugin):
    def on_unload(self):
        self.log.append(f"{self._name}.unload")

    def health_check(self):
        return self._health


def test_new_manager_is_empty():
    m = PluginManager()
    assert (m.list(), m.plugin_count(), m.health_check_all(), repr(m)) == ([], 0, {}, "PluginManager(plugins=0)")
    assert PluginManager.__text_signature__ == "()"


def test_load_order_duplicates_and_missing_dependencies():
    m = PluginManager()
    log = []
    m.load(Plugin("a", log=log))
    m.load(WithDeps("b", deps=["a"], log=log))
    assert m.list() == ["a", "b"] and repr(m) == "PluginManager(plugins=2)"
    with pytest.raises(RuntimeError, match=r"^plugin error: plugin 'a' is already loaded$"):
        m.load(Plugin("a", log=log))
    with pytest.raises(RuntimeError, match=r"^plugin error: Plugin 'p' requires plugin 'd' which is not loaded$"):
        m.load(WithDeps("p", deps=["d"], log=log))
    assert log == ["a.register", "b.register"]  # the refused plugin never registered
    assert not m.is_loaded("p")


def test_unload_refusal_and_reload_fallback():
    m = PluginManager()
    log = []
    m.load(WithHooks("a", log=log))
    m.load(WithDeps("b", deps=["a"], log=log))
    with pytest.raises(RuntimeError, match="Cannot unload 'a': plugin 'b' depends on it"):
        m.unload("a")
    assert m.list() == ["a", "b"]
    log.clear()
    m.reload("a")
    assert log == ["a.unload", "a.register"]
    m.unload("b")
    m.unload("a")
    with pytest.raises(RuntimeError, match="plugin 'a' is not loaded"):
        m.reload("a")


def test_reload_fast_path_and_failing_register():
    class Fast(Plugin):
        def on_reload(self):
            self.log.append("fast")

    class Bad(Plugin):
        def on_register(self):
            raise ValueError("bad")

    m = PluginManager()
    fast = Fast("fast")
    m.load(fast)
    m.reload("fast")
    assert fast.log == ["fast.register", "fast"]
    with pytest.raises(RuntimeError) as info:
        m.load(Bad("bad"))
    assert str(info.value) == "plugin error: plugin 'bad' failed to register: plugin error: on_register failed: bad"
    assert not m.is_loaded("bad")


@pytest.mark.parametrize("plugin, exc, text", [
    (object(), TypeError, "plugin object must implement name() method"),
    (type("N", (), {"name": lambda self: "n"})(), TypeError, "plugin object must implement on_register() method"),
    (type("E", (Plugin,), {})(""), ValueError, "plugin name() must return a non-empty string"),
    (type("I", (Plugin,), {})(3), TypeError, None),
    (type("S", (WithDeps,), {})("s", deps="a"), TypeError, None),
])
def test_protocol_violations(plugin, exc, text):
    m = PluginManager()
    with pytest.raises(exc) as info:
        m.load(plugin)
    if text:
        assert str(info.value) == text
    assert m.plugin_count() == 0


class RaisingProperty(Plugin):
    @property
    def health_check(self):
        raise KeyError("boom")


class NotCallable(Plugin):
    health_check = 5


@pytest.mark.parametrize("plugin, text", [
    (Plugin("none"), "healthy"),
    (WithHooks("slow", health="degraded:slow disk"), "degraded:slow disk"),
    (WithHooks("empty", health="degraded:"), "degraded:"),
    (WithHooks("down", health="unhealthy:db down"), "unhealthy:db down"),
    (WithHooks("word", health="Healthy"),
     "unhealthy:health check failed: invalid input: invalid plugin health string: \"Healthy\", expected "
     "'healthy', 'degraded:reason', or 'unhealthy:reason'"),
    (WithHooks("nonstr", health=None),
     "unhealthy:health check failed: plugin error: health_check must return a string: "
     "'None' is not an instance of 'str'"),
    # Only a missing attribute means "no check": a lookup that raises is a failed check.
    (RaisingProperty("prop"), "unhealthy:health check failed: plugin error: health_check failed: 'boom'"),
])
def test_health_texts(plugin, text):
    m = PluginManager()
    m.load(plugin)
    assert m.health_check_all() == {plugin.name(): text}


def test_health_check_that_is_not_callable():
    m = PluginManager()
    m.load(NotCallable("five"))
    text = m.health_check_all()["five"]
    assert text.startswith("unhealthy:health check failed: plugin error: health_check failed: ")
    assert text.endswith("not callable")


def test_raising_health_check():
    class Boom(Plugin):
        def health_check(self):
            raise ValueError("boom")

    m = PluginManager()
    m.load(Boom("b"))
    assert m.health_check_all() == {"b": "unhealthy:health check failed: plugin error: health_check failed: boom"}


def test_metrics_store_has_no_constructor():
    with pytest.raises(TypeError):
        MetricsStore()


def test_optional_hooks_fail_soft():
    class Odd(Plugin):
        @property
        def on_unload(self):
            raise KeyError("unreadable")

        def on_reload(self):
            raise RuntimeError("x")

    class NoReload(Plugin):
        on_reload = 5

    m = PluginManager()
    odd = Odd("odd")
    m.load(odd)
    m.reload("odd")  # on_reload raised: unload (unreadable, so skipped) and register again
    assert odd.log == ["odd.register", "odd.register"]
    m.unload("odd")
    assert not m.is_loaded("odd")
    five = NoReload("five")
    m.load(five)
    m.reload("five")
    assert five.log == ["five.register", "five.register"]
