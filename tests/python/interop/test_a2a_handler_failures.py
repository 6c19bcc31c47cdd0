"""What a failing verided agent handler gives the reference `a2a-sdk` client, and what the
operator sees of it: a handler that raises, one that returns a coroutine, None or a dict all
answer the client with the same fixed internal error, while the `verided.a2a` logger gets
the traceback or the unsupported result's type, and a returned coroutine is closed."""

import gc
import logging
import warnings

import pytest

from a2a.client import ClientConfig, create_client
from a2a.helpers import new_text_message
from a2a.types import InternalError
from a2a.types import a2a_pb2 as pb

import verided.a2a as va2a
from a2a_support import run, sdk_http, verided_agent

FIXED = "A2A Python handler failed or returned an unsupported result"


def raising(message, context):
    raise RuntimeError("secret detail of the handler")


async def later(message, context):
    return None


def coroutine_returner(message, context):
    return later(message, context)


@pytest.mark.parametrize("handler, logged, traceback", [
    (raising, "A2A Python handler raised", "RuntimeError: secret detail of the handler"),
    (coroutine_returner, "returned a coroutine (coroutine), which is never awaited: it was closed unrun", None),
    (lambda m, c: None, "returned an unsupported result of type NoneType", None),
    (lambda m, c: {"text": "a dict"}, "returned an unsupported result of type dict", None),
], ids=["raises", "coroutine", "none", "dict"])
def test_failing_handler_is_one_fixed_error_for_the_client_and_logged_for_the_operator(
        caplog, handler, logged, traceback):
    async def send(base):
        async with sdk_http() as http:
            client = await create_client(base, client_config=ClientConfig(httpx_client=http))
            request = pb.SendMessageRequest(message=new_text_message("hi", role=pb.Role.ROLE_USER))
            with pytest.raises(InternalError) as caught:
                async for _ in client.send_message(request):
                    pass
            return caught.value

    caplog.set_level(logging.DEBUG, logger="verided.a2a")
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        with verided_agent(handler) as base:
            raised = run(send(base))
        gc.collect()
    assert str(raised) == FIXED and "secret" not in str(raised)
    [record] = [r for r in caplog.records if r.name == "verided.a2a"]
    assert record.levelno == logging.ERROR and logged in record.getMessage()
    if traceback is None:
        assert record.exc_info is None
    else:
        assert traceback in caplog.text and "in raising" in caplog.text
    assert not [w for w in seen if "never awaited" in str(w.message)]


async def async_handler(message, context):
    return message


def test_async_def_handler_is_still_refused_when_the_service_is_built():
    with pytest.raises(ValueError) as caught:
        va2a.Service("a", "b", "http://127.0.0.1:1/rpc", async_handler)
    assert str(caught.value).startswith(
        "handler must be a synchronous `def`, not an `async def` or an async generator: the A2A executor invokes "
        "the callback from a blocking worker")
