"""Python side of the server application: extractor markers, the coroutine bridge and the
ASGI wrapper (`verided.velder.asgi`)."""
