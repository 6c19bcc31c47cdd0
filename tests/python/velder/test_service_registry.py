"""ServiceRegistry, LoadBalancer and HttpMethod from Python."""

import pytest

import verided._verided as native


def test_registry_lifecycle():
    registry = native.ServiceRegistry()
    assert (registry.service_count(), registry.service_names(), repr(registry)) == (0, [], "ServiceRegistry(service_count=0)")
    assert registry.resolve("x") is None and registry.deregister("x") is None
    registry.register("users", ["http://u1", "not a url at all", "http://u1"])
    registry.register("empty", [])
    assert registry.resolve("users") == ["http://u1", "not a url at all", "http://u1"]
    assert registry.resolve("empty") == [] and registry.service_count() == 2
    registry.register("users", ("http://u2",))
    assert registry.resolve("users") == ["http://u2"] and registry.service_count() == 2
    for name in ("b", "A", "a"):
        registry.register(name, [])
    assert registry.service_names() == ["A", "a", "b", "empty", "users"]
    assert registry.deregister("users") == ["http://u2"] and registry.deregister("users") is None
    assert repr(registry) == "ServiceRegistry(service_count=4)"


@pytest.mark.parametrize("base_urls", ["http://one", {"http://one"}, iter(["http://one"])])
def test_register_refuses_non_sequences(base_urls):
    registry = native.ServiceRegistry()
    with pytest.raises(TypeError) as caught:
        registry.register("users", base_urls)
    assert caught.value.__notes__ == ["while processing 'base_urls'"]
    assert registry.service_count() == 0


def test_round_robin_shares_one_counter():
    registry = native.ServiceRegistry()
    balancer = native.LoadBalancer(registry)
    assert balancer.pick("users") is None
    registry.register("users", ["U1", "U2"])
    assert [balancer.pick("users") for _ in range(4)] == ["U1", "U2", "U1", "U2"]
    registry.register("a", ["A1", "A2"])
    registry.register("b", ["B1", "B2"])
    fresh = native.LoadBalancer(registry, strategy="round_robin")
    assert [fresh.pick(n) for n in ("a", "b", "a", "b")] == ["A1", "B2", "A1", "B2"]
    registry.register("empty", [])
    assert fresh.pick("empty") is None and fresh.pick("nope") is None
    assert fresh.pick("a") == "A1", "misses leave the counter alone"
    registry.register("one", ["O"])
    del registry
    assert [fresh.pick("one") for _ in range(3)] == ["O"] * 3


def test_balancer_argument_checks():
    with pytest.raises(ValueError) as caught:
        native.LoadBalancer(native.ServiceRegistry(), strategy="ROUND_ROBIN")
    assert str(caught.value) == "unknown strategy 'ROUND_ROBIN'; supported: 'round_robin'"
    with pytest.raises(TypeError) as caught:
        native.LoadBalancer(native.ServiceRegistry(), strategy=None)
    assert (str(caught.value), caught.value.__notes__) == ("'None' is not an instance of 'str'",
                                                            ["while processing 'strategy'"])
    with pytest.raises(TypeError) as caught:
        native.LoadBalancer({})
    assert (str(caught.value), caught.value.__notes__) == ("'dict' object is not an instance of 'ServiceRegistry'",
                                                            ["while processing 'registry'"])

    class Sub(native.ServiceRegistry):
        pass

    sub = Sub()
    sub.register("s", ["S"])
    assert native.LoadBalancer(sub).pick("s") == "S"


def test_http_method():
    names = ["get", "post", "put", "delete", "patch", "head", "options"]
    assert [repr(getattr(native.HttpMethod, n)()) for n in names] == ["HttpMethod." + n.upper() for n in names]
    assert native.HttpMethod.get() != native.HttpMethod.get()
    assert native.HttpMethod.options.__doc__ == "HTTP OPTIONS."
    with pytest.raises(TypeError):
        native.HttpMethod()
