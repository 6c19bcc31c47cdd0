"""Runs a typed handler's coroutine to completion from the server thread that called it.

With the event loop that serves the request (the ASGI engine's), the coroutine is
scheduled onto that loop and the calling thread waits for its result; without one it runs
on a new loop of this thread. Handlers run on worker threads while the loop keeps serving.
"""

import asyncio
import concurrent.futures

__all__ = ["run_coroutine"]

# How often a waiting thread checks that the loop still runs.
_LIVENESS_INTERVAL_S = 0.25

_NOT_RUNNING = "event loop is not running; the coroutine handler cannot complete"


def _loop_of_this_thread():
    try:
        return asyncio.get_running_loop()
    except RuntimeError:
        return None


def _refuse(coro, message):
    coro.close()
    raise RuntimeError(message)


def run_coroutine(coro, loop=None):
    """Run ``coro`` to completion and return its result (or raise its exception).

    With ``loop`` the coroutine runs on that loop, which must be running in another thread:
    a loop that is closed, not running, or stops before the coroutine ends cannot finish
    it, so RuntimeError is raised rather than waiting for ever; so is a call made on the
    loop's own thread, which would wait for itself. Without a loop it runs on a new loop of
    this thread.
    """
    if loop is None:
        return asyncio.run(coro)
    if _loop_of_this_thread() is loop:
        _refuse(coro, "a coroutine handler cannot be run from the thread of its own serving loop")
    if loop.is_closed() or not loop.is_running():
        _refuse(coro, _NOT_RUNNING)
    try:
        future = asyncio.run_coroutine_threadsafe(coro, loop)
    except RuntimeError:
        # The loop closed between the check and the scheduling.
        _refuse(coro, _NOT_RUNNING)
    while True:
        done, _ = concurrent.futures.wait([future], timeout=_LIVENESS_INTERVAL_S)
        if done:
            try:
                return future.result()
            except concurrent.futures.CancelledError:
                raise RuntimeError("coroutine handler was cancelled") from None
        if loop.is_closed() or not loop.is_running():
            future.cancel()
            raise RuntimeError(_NOT_RUNNING)
