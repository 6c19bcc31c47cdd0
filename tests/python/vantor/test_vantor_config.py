"""VantorConfig and PoolSize from Python: defaults, argument rules, deprecated aliases, the
credential refresh interval, the test preset, redaction and representations."""
import math
import warnings

import pytest

import verided

VC = verided.VantorConfig
PS = verided.PoolSize


def test_url_alone_gives_the_documented_defaults():
    c = VC("sqlite::memory:")
    assert (c.database_url, c.min_connections, c.connect_timeout_secs) == ("sqlite::memory:", 1, 30)
    assert (c.idle_timeout_secs, c.max_lifetime_secs, repr(c.pool_size)) == (None, 1800, "PoolSize.Auto")
    assert (c.auto_migrate, c.test_mode, c.enable_pool_monitor) == (False, False, True)
    assert (c.leak_detection_threshold_secs, c.enable_query_cache) == (30, False)
    assert (c.query_cache_ttl_secs, c.query_cache_max_entries, c.enable_lightweight_pool) == (60, 10000, True)
    assert repr(c) == "VantorConfig(url=[REDACTED], pool_size=PoolSize.Auto, min=1)"


def test_text_signature_lists_every_parameter_in_order():
    assert VC.__text_signature__ == (
        "(database_url, min_connections=1, connect_timeout_secs=30, idle_timeout_secs=None, "
        "max_lifetime_secs=None, auto_migrate=False, test_mode=False, pool_size=None, enable_pool_monitor=True, "
        "leak_detection_threshold_secs=30, enable_query_cache=False, query_cache_ttl_secs=60, "
        "query_cache_max_entries=10000, enable_lightweight_pool=True, pool_timeout=None, pool_recycle=None, "
        "max_overflow=None, credential_provider=None, credential_refresh_interval_secs=None, "
        'pg_type_mode="any_compat", classification_migration_window=None)')


def test_credentials_never_show_in_repr_but_the_url_reads_back_whole():
    url = "postgresql://alice:s3cret@db.example:5432/app"
    c = VC(url, pool_size=PS.fixed(20), min_connections=2)
    assert repr(c) == "VantorConfig(url=[REDACTED], pool_size=PoolSize.fixed(20), min=2)"
    assert c.database_url == url
    assert c.database_url_redacted() == "postgresql://***@db.example:5432/app"
    assert VC("sqlite::memory:").database_url_redacted() == "sqlite::memory:"


@pytest.mark.parametrize("given, expected", [
    (None, "PoolSize.Auto"), ("auto", "PoolSize.Auto"), (20, "PoolSize.fixed(20)"), (0, "PoolSize.fixed(0)"),
    (PS.per_worker(3), "PoolSize.per_worker(3)"), (PS.Auto, "PoolSize.Auto"),
])
def test_pool_size_forms(given, expected):
    assert repr(VC("sqlite::memory:", pool_size=given).pool_size) == expected


@pytest.mark.parametrize("given, message", [
    ("AUTO", 'invalid pool_size string: "AUTO" (expected "auto")'),
    (-1, 'pool_size must be a PoolSize, int, or "auto"'),
    (2 ** 32, 'pool_size must be a PoolSize, int, or "auto"'),
    (2.5, 'pool_size must be a PoolSize, int, or "auto"'),
    ([1], 'pool_size must be a PoolSize, int, or "auto"'),
])
def test_pool_size_refusals(given, message):
    with pytest.raises(ValueError) as info:
        VC("sqlite::memory:", pool_size=given)
    assert str(info.value) == message


@pytest.mark.parametrize("mode", ["Native", "native ", "ANY_COMPAT", ""])
def test_pg_type_mode_is_exact(mode):
    with pytest.raises(ValueError, match=r'^invalid pg_type_mode: ".*" \(expected "any_compat" or "native"\)$'):
        VC("sqlite::memory:", pg_type_mode=mode)
    VC("sqlite::memory:", pg_type_mode="native")


def test_deprecated_aliases_warn_and_replace():
    with pytest.warns(DeprecationWarning, match="pool_recycle is deprecated, use max_lifetime_secs instead"):
        assert VC("sqlite::memory:", pool_recycle=600).max_lifetime_secs == 600
    with pytest.warns(DeprecationWarning, match="pool_timeout is deprecated, use connect_timeout_secs instead"):
        assert VC("sqlite::memory:", connect_timeout_secs=5, pool_timeout=9).connect_timeout_secs == 9
    with pytest.warns(DeprecationWarning, match="max_overflow") as caught:
        c = VC("sqlite::memory:", max_overflow=3)
    assert len(caught) == 1 and (c.connect_timeout_secs, c.max_lifetime_secs) == (30, 1800)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(DeprecationWarning):
            VC("sqlite::memory:", pool_timeout=1)
        VC("sqlite::memory:", max_lifetime_secs=None)  # no alias, no warning


def test_refresh_interval_is_examined_only_with_a_provider():
    VC("sqlite::memory:", credential_refresh_interval_secs=-1.0)
    provider = lambda: "sqlite::memory:"  # noqa: E731
    VC("sqlite::memory:", credential_provider=provider, credential_refresh_interval_secs=0.5)
    for bad in (-1.0, math.nan, math.inf):
        with pytest.raises(ValueError, match=r"^credential_refresh_interval_secs must be a finite, non-negative "
                                             r"duration value representable as a Duration \(got "):
            VC("sqlite::memory:", credential_provider=provider, credential_refresh_interval_secs=bad)


@pytest.mark.parametrize("name, value", [
    ("min_connections", -1), ("min_connections", 2 ** 32), ("connect_timeout_secs", -5), ("max_overflow", 2 ** 32),
])
def test_integers_out_of_range_overflow(name, value):
    with pytest.raises(OverflowError):
        VC("sqlite::memory:", **{name: value})


def test_wrong_types_name_the_argument():
    with pytest.raises(TypeError) as info:
        VC("sqlite::memory:", auto_migrate=1)
    assert "while processing 'auto_migrate'" in info.value.__notes__
    with pytest.raises(TypeError) as info:
        VC("sqlite::memory:", classification_migration_window=3)
    assert "while processing 'classification_migration_window'" in info.value.__notes__


def test_test_preset():
    c = VC.test()
    assert (c.database_url, repr(c.pool_size), c.min_connections) == ("sqlite::memory:", "PoolSize.fixed(1)", 1)
    assert (c.auto_migrate, c.test_mode, c.enable_pool_monitor, c.enable_lightweight_pool) == (True, True, False, False)
    assert (c.leak_detection_threshold_secs, c.max_lifetime_secs, c.idle_timeout_secs) == (0, 1800, None)


def test_pool_size_class():
    assert PS.Auto is PS.Auto and repr(PS.auto_()) == "PoolSize.Auto"
    assert str(PS.fixed(4)) == repr(PS.fixed(4)) == "PoolSize.fixed(4)"
    assert repr(PS.per_worker(0)) == "PoolSize.per_worker(0)"
    with pytest.raises(OverflowError):
        PS.fixed(4294967296)
    with pytest.raises(TypeError) as info:
        PS.fixed("4")
    assert "while processing 'n'" in info.value.__notes__


def test_credential_provider_is_fail_closed_and_never_leaks_its_error():
    def raising():
        raise ValueError("token-abc123")

    for provider, text in [(raising, "credential provider callback failed"),
                           (lambda: 5, "credential provider callback returned a non-string value"),
                           (lambda: "sqlite:\x00x", "credential provider callback returned a DSN containing a null byte")]:
        with pytest.raises(RuntimeError) as info:
            verided.Vantor("x", config=VC("sqlite::memory:", credential_provider=provider))
        assert str(info.value) == f"Vantor connection failed: configuration error: {text}"
        assert "token-abc123" not in str(info.value)
    calls = []

    def provider():
        calls.append(1)
        return "sqlite::memory:"
    db = verided.Vantor("x", config=VC("sqlite::memory:", credential_provider=provider))
    assert db.execute_raw("SELECT 1 AS x") == [{"x": 1}] and calls
