"""list_estimators and estimator_count from Python: the built-in catalogue as a fresh list
of unique names, its count, what it holds and leaves out, and the functions' place in the
module."""

import pytest

import verided._verided as native
import verided.ml as vml


def test_the_list_is_fresh_unique_and_counted():
    names = vml.list_estimators()
    assert isinstance(names, list) and all(type(n) is str for n in names)
    assert len(names) == len(set(names)) == vml.estimator_count() == 62
    names.clear()
    assert len(vml.list_estimators()) == 62  # each call builds its own list


@pytest.mark.parametrize("name, listed", [
    ("LinearRegression", True),
    ("SpectralClustering", True),
    ("MiniBatchKMeans", True),
    ("OPTICS", True),
    ("Birch", True),
    ("AffinityPropagation", True),
    ("MeanShift", True),
    ("KMeans", False),
    ("DBSCAN", False),
    ("HDBSCAN", False),
    ("AgglomerativeClustering", False),
    ("BernoulliRBM", False),  # a transformer, in the transformer catalogue
    ("GaussianMixture", False),
])
def test_what_the_catalogue_holds(name, listed):
    assert (name in vml.list_estimators()) is listed


def test_later_registrations_come_first():
    names = vml.list_estimators()
    # The clustering family registers SpectralClustering first and MeanShift last.
    assert names.index("MeanShift") < names.index("SpectralClustering")


def test_signatures_docstrings_and_module_order():
    assert vml.list_estimators.__doc__.split("\n\n")[0] == "List all registered estimator names."
    assert vml.estimator_count.__doc__ == "Get the total number of registered estimators."
    for fn in (vml.list_estimators, vml.estimator_count):
        assert fn is getattr(native, fn.__name__)
        with pytest.raises(TypeError):
            fn(1)
    order = native.__all__
    assert order.index("AlertConfig") < order.index("list_estimators") < order.index("estimator_count") \
        < order.index("register_py_estimator")
