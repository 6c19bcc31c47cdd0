"""Shared by every test folder below: this folder is on the import path, so the support
modules here (`registration_order`, `event_support`, `pg_support`) can be imported by name;
the PostgreSQL schema fixture of the tests that need a schema of their own; a collection
after each test module; and Ctrl-C restored for the processes the tests start."""

import gc
import signal
import uuid

import pytest

import verided

from pg_support import psql, schema_url

# A shell starts a background job with SIGINT ignored, and an ignored signal stays ignored
# through exec: the children that the interrupt tests signal would then never see it.
# Catching it here makes each child start with the default again.
if signal.getsignal(signal.SIGINT) is signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)


@pytest.fixture
def pg_schema():
    """(url, schema): a schema of its own on the test server, dropped afterwards."""
    schema = "pytest_" + uuid.uuid4().hex[:12]
    psql(f'CREATE SCHEMA "{schema}"')
    try:
        yield schema_url(schema), schema
    finally:
        psql(f'DROP SCHEMA "{schema}" CASCADE')


@pytest.fixture(autouse=True, scope="module")
def release_native_objects():
    yield
    # References dropped on worker threads wait in the module's deferred pool until the next
    # call into the module; one call lets them go, and the collection then frees what they
    # kept in cycles (an event bus and its runtime's workers, say), so that the next test
    # module does not start with their threads.
    verided.is_governance_required()
    gc.collect()
