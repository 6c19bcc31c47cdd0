"""Python side of the server application: extractor markers and the coroutine bridge."""
