"""The config dicts of the ML engine's classes (InferenceServer, DriftMonitor, AutoMl) are read
against their declared keys: each key spelt right is taken, a misspelt, mis-cased or
space-padded key is refused naming it and the key meant, a value of another kind is refused
(a bool is never a count), and a limit that is NaN, infinite or negative is refused naming it."""

import decimal
import math

import numpy as np
import pytest

import verided.ml as vml

RNG = np.random.default_rng(3)
REF = RNG.normal(size=(200, 2))
NAMES = ["a", "b"]
X = np.vstack([RNG.normal(loc=c, size=(30, 3)) for c in ([0, 0, 0], [4, 0, 0], [0, 4, 0])])
Y = np.repeat([0.0, 1.0, 2.0], 30)


def server(config):
    return vml.InferenceServer(config).config()


def drift(config):
    return vml.DriftMonitor(REF, NAMES, config).config()


def automl(config):
    result = vml.AutoMl.classify(X, Y, {"cv_folds": 3, "random_state": 1, **config})
    return {"rankings": len(result["rankings"]), "scoring": result["scoring"]}


# owner, reader, each key with a value other than its default, and what reading it shows.
FAMILIES = {
    "InferenceServer": (server, {
        "batch_size": (8, lambda got: got["batch_size"] == 8),
        "cache_ttl_secs": (0, lambda got: got["cache_ttl_secs"] == 0),
        "max_models": (1, lambda got: got["max_models"] == 1),
    }),
    "DriftMonitor": (drift, {
        "psi_threshold": (0.3, lambda got: got["psi_threshold"] == 0.3),
        "ks_threshold": (0.1, lambda got: got["ks_threshold"] == 0.1),
        "num_bins": (5, lambda got: got["num_bins"] == 5),
        "window_size": (3, lambda got: got["window_size"] == 3),
    }),
    "AutoMl": (automl, {
        "max_estimators": (1, lambda got: got["rankings"] == 1),
        "scoring": ("r2", lambda got: got["scoring"] == "r2"),
    }),
}

KEYS = [(owner, key) for owner, (_, keys) in FAMILIES.items() for key in keys]


def misspellings(key):
    return {"misspelt": key[:-1], "mis-cased": key.title(), "trailing space": key + " ",
            "leading space": " " + key}


@pytest.mark.parametrize("owner, key", KEYS)
def test_each_key_spelt_right_is_taken(owner, key):
    reader, keys = FAMILIES[owner]
    value, shows = keys[key]
    assert shows(reader({key: value}))


@pytest.mark.parametrize("form", ["misspelt", "mis-cased", "trailing space", "leading space"])
@pytest.mark.parametrize("owner, key", KEYS)
def test_a_key_spelt_otherwise_is_refused_naming_it_and_the_key_meant(owner, key, form):
    reader, keys = FAMILIES[owner]
    spelt = misspellings(key)[form]
    with pytest.raises(ValueError) as refused:
        reader({spelt: keys[key][0]})
    text = str(refused.value)
    assert text.startswith(f'unknown key(s) for {owner} config: ["{spelt}"]'), text
    assert text.endswith(f'(did you mean "{key}"?)'), text


# The cases: each was read as no key at all, the default left in force.
@pytest.mark.parametrize("reader, config, key, meant", [
    (server, {"max_model": 1}, "max_model", "max_models"),
    (server, {"cache_ttl": 0}, "cache_ttl", "cache_ttl_secs"),
    (drift, {"ks_treshold": 0.1}, "ks_treshold", "ks_threshold"),
    (automl, {"max_estimator": 1}, "max_estimator", "max_estimators"),
])
def test_the_reported_misspellings(reader, config, key, meant):
    with pytest.raises(ValueError, match=f'\\["{key}"\\].*\\(did you mean "{meant}"\\?\\)$'):
        reader(config)


COUNTS = [("InferenceServer", "batch_size"), ("InferenceServer", "cache_ttl_secs"), ("InferenceServer", "max_models"),
          ("DriftMonitor", "num_bins"), ("DriftMonitor", "window_size"), ("AutoMl", "cv_folds"),
          ("AutoMl", "max_estimators"), ("AutoMl", "max_trials"), ("AutoMl", "random_state")]
NUMBERS = [("DriftMonitor", "psi_threshold"), ("DriftMonitor", "ks_threshold"), ("AutoMl", "time_budget_secs")]


@pytest.mark.parametrize("value", [True, False, 1.0, "1", [1]], ids=["True", "False", "float", "str", "list"])
@pytest.mark.parametrize("owner, key", COUNTS)
def test_a_count_of_another_kind_is_refused(owner, key, value):
    reader = FAMILIES[owner][0]
    with pytest.raises(TypeError, match=f'^{owner} config: "{key}" must be '):
        reader({key: value})


@pytest.mark.parametrize("owner, key", COUNTS)
def test_a_negative_count_is_refused(owner, key):
    with pytest.raises(ValueError, match=f'^{owner} config: "{key}" must be .*, got -1$'):
        FAMILIES[owner][0]({key: -1})


@pytest.mark.parametrize("value, shown", [(True, None), ("0.1", None), (math.nan, "nan"), (math.inf, "inf"),
                                          (-math.inf, "-inf")], ids=["True", "str", "NaN", "inf", "-inf"])
@pytest.mark.parametrize("owner, key", NUMBERS)
def test_a_number_that_is_no_finite_number_is_refused(owner, key, value, shown):
    error = TypeError if shown is None else ValueError
    with pytest.raises(error, match=f'^{owner} config: "{key}" must be a finite number') as refused:
        FAMILIES[owner][0]({key: value})
    if shown:
        assert str(refused.value).endswith(f"got {shown}")


def test_a_negative_time_budget_is_refused():
    with pytest.raises(ValueError, match='"time_budget_secs" must be a finite number of at least 0, got -1.5$'):
        automl({"time_budget_secs": -1.5})


def test_everyday_values_read_as_they_stand_for():
    assert vml.InferenceServer({"batch_size": np.int64(8)}).config()["batch_size"] == 8
    assert drift({"ks_threshold": np.float64(0.1)})["ks_threshold"] == 0.1
    with pytest.raises(TypeError, match='"batch_size" must be a non-negative integer, got a boolean'):
        vml.InferenceServer({"batch_size": np.bool_(True)})
    with pytest.raises(TypeError, match='"batch_size" must be a non-negative integer, got a float'):
        vml.InferenceServer({"batch_size": 8.0})
    # The converter's refusal carries the key it was reading.
    for given in (2 ** 64, decimal.Decimal("0.1")):
        with pytest.raises((OverflowError, TypeError)) as refused:
            vml.InferenceServer({"max_models": given})
        assert refused.value.__notes__ == ["while processing InferenceServer config key 'max_models'"]


def test_a_key_that_is_not_text_is_refused():
    with pytest.raises(TypeError, match="^InferenceServer config key: 'int' object is not an instance of 'str'$"):
        vml.InferenceServer({1: 2})


def test_the_taken_keys_do_what_they_name():
    estimator_x = RNG.normal(size=(40, 3))
    estimator_y = estimator_x @ np.array([1.0, 2.0, 3.0])
    capped = vml.InferenceServer({"max_models": 1, "cache_ttl_secs": 0})
    capped.load_model("one", vml.BayesianRidge(), estimator_x, estimator_y)
    with pytest.raises(RuntimeError, match="max 1"):
        capped.load_model("two", vml.BayesianRidge(), estimator_x, estimator_y)
    capped.predict("one", estimator_x)
    capped.predict("one", estimator_x)
    assert capped.cache_size() == 0  # 0 means no cache at all
    # A KS p-value between the two thresholds (about 0.074): drifted under 0.1, not under the
    # default 0.05.
    rng = np.random.default_rng(11)
    reference = rng.normal(size=(400, 1))
    shifted = rng.normal(loc=0.15, size=(400, 1))
    report = vml.DriftMonitor(reference, ["x"]).check(shifted)
    assert 0.05 < report["features"]["x"]["ks_p_value"] < 0.1 and not report["overall_drifted"]
    assert vml.DriftMonitor(reference, ["x"], {"ks_threshold": 0.1}).check(shifted)["overall_drifted"]
