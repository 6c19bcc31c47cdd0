import pytest

# The frame's test module is built only with the tests (VERIDED_BUILD_TESTS).
frametest = pytest.importorskip("_frametest")
