"""The registration walk: what the topics provide is added in the order of the module's
list, a listed name nobody provides keeps its place and is skipped, and an entry the list
does not place under its own kind is refused."""

import pytest

import _frametest as ft

LIST = [("exception", "FrameSubError"), ("class", "NotBuiltYet"), ("class", "Token"), ("function", "take_str")]


def test_entries_follow_the_list_and_unprovided_names_are_skipped():
    module = ft.fill_module(LIST, False)
    assert module.__all__ == ["FrameSubError", "Token", "take_str"]
    assert module.Token is ft.Token and module.FrameSubError is ft.FrameSubError
    assert module.take_str.__self__ is module and module.take_str("x") == "x"


@pytest.mark.parametrize("lines, twice, message", [
    (LIST[:3], False, "function take_str has no place in the registration list"),
    ([("class", "FrameSubError")] + LIST[1:], False, "FrameSubError: listed as class, provided as exception"),
    (LIST, True, "exception FrameSubError is provided twice"),
])
def test_an_entry_without_its_place_is_refused(lines, twice, message):
    with pytest.raises(SystemError) as info:
        ft.fill_module(lines, twice)
    assert str(info.value) == message
