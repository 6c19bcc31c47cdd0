"""libpq through ctypes, for the Python benchmarks' raw PostgreSQL loops (imported by name: a
script's folder is on the path)."""
import ctypes
import ctypes.util


class LibPq:
    """The few libpq calls the loops need, through ctypes."""

    def __init__(self, url):
        lib = ctypes.CDLL(ctypes.util.find_library("pq") or "libpq.so.5")
        lib.PQconnectdb.restype = ctypes.c_void_p
        lib.PQconnectdb.argtypes = [ctypes.c_char_p]
        lib.PQstatus.argtypes = [ctypes.c_void_p]
        lib.PQexec.restype = ctypes.c_void_p
        lib.PQexec.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
        lib.PQprepare.restype = ctypes.c_void_p
        lib.PQprepare.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p]
        lib.PQexecPrepared.restype = ctypes.c_void_p
        lib.PQexecPrepared.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int,
                                       ctypes.POINTER(ctypes.c_char_p), ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int]
        lib.PQresultStatus.argtypes = [ctypes.c_void_p]
        lib.PQntuples.argtypes = [ctypes.c_void_p]
        lib.PQnfields.argtypes = [ctypes.c_void_p]
        lib.PQfname.restype = ctypes.c_char_p
        lib.PQfname.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.PQgetvalue.restype = ctypes.c_char_p
        lib.PQgetvalue.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        lib.PQcmdTuples.restype = ctypes.c_char_p
        lib.PQcmdTuples.argtypes = [ctypes.c_void_p]
        lib.PQerrorMessage.restype = ctypes.c_char_p
        lib.PQerrorMessage.argtypes = [ctypes.c_void_p]
        lib.PQclear.argtypes = [ctypes.c_void_p]
        lib.PQfinish.argtypes = [ctypes.c_void_p]
        self.lib = lib
        self.conn = lib.PQconnectdb(url.encode())
        if lib.PQstatus(self.conn) != 0:
            raise RuntimeError("libpq connection failed")

    def check(self, res):
        """The result of a call, or RuntimeError with the server's message."""
        if self.lib.PQresultStatus(res) not in (1, 2):  # COMMAND_OK, TUPLES_OK
            raise RuntimeError(f"libpq: {self.lib.PQerrorMessage(self.conn).decode()}")
        return res

    def exec(self, sql):
        return self.check(self.lib.PQexec(self.conn, sql.encode()))

    def rows(self, res):
        """Every row of the result as a dict, as the engine hands rows out."""
        lib = self.lib
        fields = [lib.PQfname(res, k).decode() for k in range(lib.PQnfields(res))]
        return [{name: lib.PQgetvalue(res, i, k) for k, name in enumerate(fields)}
                for i in range(lib.PQntuples(res))]

    def close(self):
        self.lib.PQfinish(self.conn)
