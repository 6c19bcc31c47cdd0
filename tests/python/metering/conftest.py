import pytest

from pg_support import fresh_schema_url


@pytest.fixture
def pg_url():
    """A PostgreSQL URL whose search path is a fresh schema of its own, dropped afterwards."""
    yield from fresh_schema_url()
