"""The FastMCP server that the tests of one module share."""

import pytest

from interop_support import fastmcp_http_server


@pytest.fixture(scope="module")
def fastmcp_url():
    """One FastMCP HTTP server for the tests of a module that leave it running."""
    with fastmcp_http_server() as (url, _process):
        yield url
