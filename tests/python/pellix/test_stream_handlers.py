"""StreamEvent, StreamHandler and the two native collectors from Python: the records and
their reprs, the no-op base, collecting, and the class hierarchy."""

import pytest

from verided._verided import ChannelStreamHandler, StreamEvent, StreamHandler, TokenCollector


def flags(event):
    return (event.is_start, event.is_token, event.is_end, event.is_error)


@pytest.mark.parametrize("event, text, expected_flags, text_repr", [
    (StreamEvent.start(), "", (True, False, False, False), "StreamEvent.Start"),
    (StreamEvent.token("a\nb"), "a\nb", (False, True, False, False), 'StreamEvent.Token("a\\nb")'),
    (StreamEvent.token('"hi"'), '"hi"', (False, True, False, False), 'StreamEvent.Token("\\"hi\\"")'),
    (StreamEvent.end(""), "", (False, False, True, False), 'StreamEvent.End("")'),
    (StreamEvent.error("boom"), "boom", (False, False, False, True), 'StreamEvent.Error("boom")'),
])
def test_events(event, text, expected_flags, text_repr):
    assert event.text == text and flags(event) == expected_flags and repr(event) == text_repr


def test_event_refusals():
    with pytest.raises(TypeError):
        StreamEvent()
    with pytest.raises(TypeError) as info:
        StreamEvent.token(5)
    assert "text" in " ".join(getattr(info.value, "__notes__", []))


def test_the_base_handler_does_nothing_but_checks_its_arguments():
    handler = StreamHandler()
    assert handler.on_start() is None and handler.on_token("t") is None
    assert handler.on_end("x") is None and handler.on_error("e") is None
    with pytest.raises(TypeError):
        handler.on_token(5)
    with pytest.raises(TypeError):
        StreamHandler(1)

    class Mine(StreamHandler):
        def __init__(self):
            super().__init__()
            self.tokens = []

        def on_token(self, token):
            self.tokens.append(token)

    mine = Mine()
    mine.on_token("a")
    mine.on_end("ignored")
    assert mine.tokens == ["a"]


def test_token_collector():
    collector = TokenCollector()
    for token in ["ab", "", "\u00e9"]:
        collector.on_token(token)
    collector.on_end("something else")
    collector.on_error("oops")
    collector.on_start()
    assert collector.full_text == "ab\u00e9" and collector.token_count == 3
    assert repr(collector) == "TokenCollector(token_count=3, text_len=4)"
    with pytest.raises(TypeError):
        collector.on_end(5)
    collector.reset()
    assert (collector.full_text, collector.token_count) == ("", 0)


def test_channel_handler():
    handler = ChannelStreamHandler()
    handler.on_start()
    handler.on_token("tok")
    handler.on_end("full")
    handler.on_error("plain text")
    assert handler.event_count == 4 and repr(handler) == "ChannelStreamHandler(event_count=4)"
    events = handler.events
    assert [flags(e) for e in events] == [(True, False, False, False), (False, True, False, False),
                                          (False, False, True, False), (False, False, False, True)]
    assert [e.text for e in events] == ["", "tok", "full", "plain text"]
    again = handler.events
    assert all(a is not b for a, b in zip(events, again))
    assert [repr(e) for e in again] == [repr(e) for e in events]
    with pytest.raises(TypeError):
        handler.on_error(None)


def test_the_hierarchy():
    assert isinstance(TokenCollector(), StreamHandler) and isinstance(ChannelStreamHandler(), StreamHandler)
    for final in (TokenCollector, ChannelStreamHandler, StreamEvent):
        with pytest.raises(TypeError):
            type("Sub", (final,), {})
