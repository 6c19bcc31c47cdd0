import gc

import pytest

import verided


@pytest.fixture(autouse=True)
def collect_runtimes():
    # Runtimes kept alive by tracebacks and cycles would hold their workers into later tests.
    yield
    gc.collect()


@pytest.fixture
def registry():
    return verided.NodeRegistry()
