"""Deep-learning training diagnostics (`DLDiagnostics`)."""

from verided import _verided

_NAMES = ("DLDiagnostics",)

__all__ = [name for name in _NAMES if hasattr(_verided, name)]
globals().update({name: getattr(_verided, name) for name in __all__})
