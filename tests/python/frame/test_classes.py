"""The class builder: signatures, module paths, value equality, properties, borrows."""

import inspect

import pytest

import _frametest as ft
from _frametest import Counter


def test_text_signatures_are_inspectable():
    assert str(inspect.signature(Counter)) == "(start, step=1, *, label='counter')"
    assert str(inspect.signature(Counter.add)) == "(self, /, amount=None)"
    assert str(inspect.signature(Counter.describe)) == "(self, /, prefix, *, suffix=None)"
    assert str(inspect.signature(Counter.zero)) == "()"
    assert str(inspect.signature(Counter.class_name)) == "()"
    assert str(inspect.signature(ft.three)) == "(a, b, c, d=4, *, e)"
    assert Counter.__text_signature__ == '(start, step=1, *, label="counter")'
    assert Counter.__doc__ == "A counter that steps."
    assert Counter.add.__doc__ == "Adds amount (default: the step); returns the value."
    assert ft.three.__doc__ == "Three required, one optional, one keyword-only."


def test_module_paths():
    assert Counter.__module__ == "_frametest"
    assert Counter.__name__ == Counter.__qualname__ == "Counter"
    assert ft.Bare.__module__ == "builtins"
    assert ft.three.__module__ == "_frametest"
    assert ft.three.__self__ is ft


def test_methods_properties_and_repr():
    c = Counter(3, 2, label="c")
    assert c.add() == 5
    assert c.add(10) == 15
    c.value = 1
    assert c.value == 1
    assert repr(c) == "Counter(value=1, label='c')"
    assert c.label == "c"
    with pytest.raises(AttributeError):
        c.label = "other"
    with pytest.raises(TypeError, match="can't delete attribute"):
        del c.value
    assert Counter.zero() == Counter(0, label="zero")
    assert Counter.class_name() == "Counter"


def test_value_equality_and_unhashable():
    assert Counter(1) == Counter(1, 5)
    assert not (Counter(1) != Counter(1))
    assert Counter(1) != Counter(2)
    assert Counter(1) != Counter(1, label="other")
    assert Counter(1) != 1 and not (Counter(1) == "Counter")
    with pytest.raises(TypeError):
        Counter(1) < Counter(2)
    assert Counter.__hash__ is None
    with pytest.raises(TypeError, match="unhashable"):
        {Counter(1)}


def test_classes_are_mutable_and_subclassable():
    assert Counter.ANSWER == 42
    Counter.added_later = "yes"
    assert Counter(0).added_later == "yes"
    del Counter.added_later

    class Sub(Counter):
        def twice(self):
            return self.value * 2

    s = Sub(4)
    assert s.twice() == 8
    assert Sub.class_name() == "Sub"
    assert ft.take_counter(s) == 4
    assert s == Counter(4)


def test_class_without_constructor_and_failed_build():
    token = ft.make_token("abc")
    assert type(token) is ft.Token and token.text == "abc"
    with pytest.raises(TypeError, match="No constructor defined for Token"):
        ft.Token()
    with pytest.raises(RuntimeError) as info:
        ft.broken_class()
    assert str(info.value) == "An error occurred while initializing class Broken"
    assert isinstance(info.value.__cause__, RuntimeError)
    assert "f declares 2 parameters" in str(info.value.__cause__)


def test_borrow_errors():
    c = Counter(1)
    # A shared read while a method holds the object exclusively.
    with pytest.raises(RuntimeError) as info:
        c.call_exclusive(lambda: c.value)
    assert str(info.value) == "Already mutably borrowed"
    assert not getattr(info.value, "__notes__", None)
    # An exclusive method while the object is held shared.
    with pytest.raises(RuntimeError) as info:
        c.call_shared(lambda: c.add(1))
    assert str(info.value) == "Already borrowed"
    # Shared inside shared is fine.
    assert c.call_shared(lambda: c.value) == 1
    # Equality of an exclusively held object.
    with pytest.raises(RuntimeError, match="Already mutably borrowed"):
        c.call_exclusive(lambda: c == Counter(1))
    # An object argument that is exclusively held (here: the object itself).
    with pytest.raises(RuntimeError) as info:
        c.absorb(c)
    assert str(info.value) == "Already mutably borrowed"
    assert info.value.__notes__ == ["while processing 'other'"]
    # An object argument that must be exclusive but is held shared.
    with pytest.raises(RuntimeError) as info:
        c.push_into(c)
    assert str(info.value) == "Already borrowed"
    assert info.value.__notes__ == ["while processing 'target'"]
    # Borrows were all given back.
    c.add(1)
    assert c.value == 2


def test_raised_exception_types():
    with pytest.raises(ft.FrameSubError) as info:
        ft.raise_sub_error("it broke")
    assert info.value.args == ("it broke",)
    assert isinstance(info.value, ft.FrameError) and isinstance(info.value, RuntimeError)
    assert ft.FrameSubError.__module__ == "_frametest"
    assert ft.FrameSubError.__doc__ == "A specific test error."


def test_a_failure_said_to_be_pending_with_nothing_pending_is_a_system_error():
    with pytest.raises(SystemError) as info:
        ft.pending_without_error()
    assert str(info.value) == "attempted to fetch exception but none was set"


def cause_chain(error):
    chain = []
    while error.__cause__ is not None:
        error = error.__cause__
        chain.append((type(error), str(error)))
    return chain


def test_native_causes_are_chained_as_cause_exceptions():
    with pytest.raises(ValueError) as info:
        ft.raise_with_causes(["middle", "bottom"], -1)
    assert str(info.value) == "top"
    assert cause_chain(info.value) == [(RuntimeError, "middle"), (RuntimeError, "bottom")]
    assert info.value.__suppress_context__ and info.value.__context__ is None
    # A long chain is cut after sixteen causes.
    with pytest.raises(ValueError) as info:
        ft.raise_with_causes([f"c{i}" for i in range(20)], -1)
    assert [text for _, text in cause_chain(info.value)] == [f"c{i}" for i in range(16)]


def test_native_causes_are_redacted_and_end_at_the_first_driver_error():
    causes = [
        "connect to postgres://app:hunter2@db.internal/prod failed",
        "duplicate key value violates unique constraint \"users_email_key\" DETAIL:  Key (email)=(bob@example.com) "
        "already exists.",
        "below the driver",
    ]
    with pytest.raises(ValueError) as info:
        ft.raise_with_causes(causes, 1)
    chain = cause_chain(info.value)
    assert len(chain) == 2
    assert "hunter2" not in chain[0][1] and "db.internal" in chain[0][1]
    assert "bob@example.com" not in chain[1][1] and "users_email_key" in chain[1][1]


def test_native_exception_becomes_panic_exception():
    with pytest.raises(BaseException) as info:
        ft.throw_native("invariant broken")
    assert type(info.value) is ft.PanicException
    assert not isinstance(info.value, Exception)
    assert str(info.value) == "invariant broken"


@pytest.mark.parametrize(
    ("kind", "expected", "errno_value"),
    [
        ("bad_alloc", MemoryError, None),
        ("timed_out", TimeoutError, None),
        ("asio_aborted", TimeoutError, None),
        ("no_such_file", FileNotFoundError, 2),
    ],
)
@pytest.mark.parametrize("where", ["here", "kept from another thread"])
def test_operational_native_failures_become_their_python_exception(kind, expected, errno_value, where):
    throw = ft.throw_operational if where == "here" else ft.raise_operational_from_thread
    # An outcome a caller can handle must be catchable with `except Exception`.
    with pytest.raises(Exception) as info:
        throw(kind)
    assert type(info.value) is expected
    if errno_value is not None:
        assert info.value.errno == errno_value


def test_a_broken_invariant_kept_from_another_thread_is_still_a_panic():
    with pytest.raises(BaseException) as info:
        ft.raise_operational_from_thread("no such kind")
    assert type(info.value) is ft.PanicException
    assert str(info.value) == "unknown kind no such kind"


def test_exception_type_created_once_when_threads_race_for_it():
    import threading

    barrier = threading.Barrier(8)
    seen = []

    def fetch():
        barrier.wait()
        seen.append(ft.lazy_error_type())

    threads = [threading.Thread(target=fetch) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(10)
    assert len(seen) == 8 and all(t is seen[0] for t in seen)
    assert seen[0].__mro__[1:4] == (ft.FrameSubError, ft.FrameError, RuntimeError)
    assert seen[0].__module__ == "_frametest" and seen[0].__name__ == "LazyError"
