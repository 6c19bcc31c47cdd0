"""Runs a typed handler's coroutine to completion from a server thread."""

import asyncio
import concurrent.futures

__all__ = ["run_coroutine"]


def run_coroutine(coro, loop=None):
    """Run ``coro`` to completion and return its result (or raise its exception).

    With ``loop`` the coroutine runs on that loop, which must be running in another thread:
    a loop that is closed or not running cannot finish it, so the coroutine is closed and
    RuntimeError is raised rather than waiting for ever. Without a loop it runs on a new
    loop of this thread.
    """
    if loop is None:
        return asyncio.run(coro)
    if loop.is_closed() or not loop.is_running():
        coro.close()
        raise RuntimeError("event loop is not running; the coroutine handler cannot complete")
    future = asyncio.run_coroutine_threadsafe(coro, loop)
    try:
        return future.result()
    except concurrent.futures.CancelledError:
        raise RuntimeError("coroutine handler was cancelled") from None
