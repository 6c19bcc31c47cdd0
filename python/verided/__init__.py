"""verided: workflow engine and its companions, on one native core."""

import os as _os


def _load_native():
    # OpenBLAS starts its thread pool when the native library loads it, sized from
    # OPENBLAS_NUM_THREADS. Loaded with the variable at 1 it starts none; the library grows
    # the pool to the user's count (the variable as it was, else OMP_NUM_THREADS, else the
    # processors) on its first call that needs it, so importing starts no thread.
    saved = _os.environ.get("OPENBLAS_NUM_THREADS")
    _os.environ["OPENBLAS_NUM_THREADS"] = "1"
    try:
        from verided import _verided as native
    finally:
        if saved is None:
            del _os.environ["OPENBLAS_NUM_THREADS"]
        else:
            _os.environ["OPENBLAS_NUM_THREADS"] = saved
    return native


_verided = _load_native()
from verided._verided import *  # noqa: F401,F403,E402

__all__ = list(getattr(_verided, "__all__", ()))
