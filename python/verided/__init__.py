"""verided: workflow engine and its companions, on one native core."""

from verided import _verided
from verided._verided import *  # noqa: F401,F403

__all__ = list(getattr(_verided, "__all__", ()))
