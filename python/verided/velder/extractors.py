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


class _TypedMarker:
    """A marker that ``Marker[T]`` subscripts: a subclass of the same name carrying ``T``
    in ``__type_arg__`` (a class, so ``Marker[T] | None`` and ``Optional`` accept it)."""

    __type_arg__ = None
    _subscripted = {}

    def __class_getitem__(cls, type_arg):
        key = (cls, id(type_arg))
        made = cls._subscripted.get(key)
        if made is None or made.__type_arg__ is not type_arg:
            made = type(cls.__name__, (cls,), {"__type_arg__": type_arg, "__module__": cls.__module__,
                                               "__qualname__": cls.__qualname__})
            cls._subscripted[key] = made
        return made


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
