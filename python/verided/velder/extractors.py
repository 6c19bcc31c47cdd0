"""Parameter markers of typed handlers.

A typed handler declares what it needs through its parameter annotations::

    def show(user_id: Path[int], q: Query, token: TypedHeader, db=Depends(get_db)):
        ...

The server recognises the markers by their class name; subscripting ``Path``, ``Query``
and ``TypedHeader`` gives a marker carrying the conversion type in ``__type_arg__``.
"""

try:  # the native classes share the marker's name, so either may annotate a parameter
    from verided._verided import Multipart, UploadFile  # noqa: F401
except ImportError:  # pragma: no cover - the package without its native module
    class Multipart:  # noqa: D101
        pass

    UploadFile = None

__all__ = [
    "Path",
    "Query",
    "TypedHeader",
    "Headers",
    "Bytes",
    "State",
    "Request",
    "Multipart",
    "UploadFile",
    "Depends",
    "VelderHandlerError",
]


class _Subscripted:
    """``Marker[T]``: the marker's name with its conversion type."""

    def __init__(self, name, type_arg):
        self.__name__ = name
        self.__qualname__ = name
        self.__type_arg__ = type_arg

    def __repr__(self):
        return f"{self.__name__}[{getattr(self.__type_arg__, '__name__', self.__type_arg__)!s}]"

    def __eq__(self, other):
        return (isinstance(other, _Subscripted) and other.__name__ == self.__name__
                and other.__type_arg__ is self.__type_arg__)

    def __hash__(self):
        return hash((self.__name__, id(self.__type_arg__)))


class _TypedMarker:
    __type_arg__ = None

    def __class_getitem__(cls, type_arg):
        return _Subscripted(cls.__name__, type_arg)


class Path(_TypedMarker):
    """One route capture, raw text or converted by ``Path[T]``."""


class Query(_TypedMarker):
    """The query parameters as a dict, or ``Query[Model]`` built from them."""


class TypedHeader(_TypedMarker):
    """The header named after the parameter (``_`` read as ``-``), raw or converted."""


class Headers:
    """All request headers as a case-insensitive multi-dictionary."""


class Bytes:
    """The raw request body."""


class State:
    """The application state bound when the handler was registered."""


class Request:
    """What a typed handler sees of its request (the body is not part of it)."""

    __slots__ = ("method", "path", "raw_query", "query", "headers", "cookies", "path_params")

    def __init__(self, *, method, path, raw_query=None, query=None, headers=None, cookies=None, path_params=None):
        self.method = method
        self.path = path
        self.raw_query = raw_query
        self.query = dict(query or {})
        self.headers = headers
        self.cookies = dict(cookies or {})
        self.path_params = dict(path_params or {})

    def __repr__(self):
        return f"Request(method={self.method!r}, path={self.path!r})"


class Depends:
    """A dependency: ``dependable()`` is called per request and its result passed in.

    With ``use_cache`` (the default) one request calls a dependable at most once, however
    many parameters name it.
    """

    __slots__ = ("dependable", "use_cache")

    def __init__(self, dependable, *, use_cache=True):
        self.dependable = dependable
        self.use_cache = use_cache

    def __repr__(self):
        name = getattr(self.dependable, "__qualname__", repr(self.dependable))
        return f"Depends({name}, use_cache={self.use_cache})"


class VelderHandlerError(Exception):
    """Raised by a handler or dependency to answer with ``status_code`` and ``body``."""

    def __init__(self, status_code, body=None):
        super().__init__(status_code, body)
        self.status_code = status_code
        self.body = body
