"""The ml tests compare fits with the reference one comparison at a time: each keeps to one
thread, in BLAS and OpenMP alike, so the suite's time does not grow with the machine's load
(the reference's OpenMP threads would otherwise spin against every busy core). Tests about
thread counts set their own limits in child processes, which this does not reach."""

import pytest

try:
    from threadpoolctl import threadpool_limits
except ImportError:  # the limits are a matter of time, not of outcome
    threadpool_limits = None


@pytest.fixture(autouse=True)
def one_thread_per_comparison():
    if threadpool_limits is None:
        yield
        return
    with threadpool_limits(limits=1):
        yield
