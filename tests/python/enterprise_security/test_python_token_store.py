"""A token manager over a store written in Python: the calls the store sees, reads that fail
soft, revocation checks that fail closed and writes whose failures reach the caller."""

import pytest

from verided import TokenManager

SECRET = "a-shared-secret-of-thirty-two-bytes"


class DictStore:
    """A working store that records the calls it gets."""

    def __init__(self):
        self.tokens, self.revoked, self.calls = {}, set(), []

    def store(self, token):
        self.calls.append(("store", token["value"]))
        self.tokens[token["value"]] = token

    def get(self, value):
        self.calls.append(("get", value))
        return self.tokens.get(value)

    def revoke(self, value):
        self.calls.append(("revoke", value))
        self.revoked.add(value)

    def is_revoked(self, value):
        self.calls.append(("is_revoked", value))
        return value in self.revoked

    def list_active(self):
        self.calls.append(("list_active",))
        return [t for v, t in self.tokens.items() if v not in self.revoked]

    def update_expiry(self, value, expires_at):
        self.calls.append(("update_expiry", value, expires_at))
        self.tokens[value] = {**self.tokens[value], "expires_at": expires_at}


def manager_over(store, **config):
    return TokenManager({"secret": SECRET, "store": store, **config})


def test_calls_the_store_sees():
    store = DictStore()
    manager = manager_over(store)
    token = manager.create_opaque({"subject": "alice"})
    assert store.calls == [("store", token["value"])]
    assert store.tokens[token["value"]] == token
    store.calls.clear()
    assert manager.validate(token["value"])["status"] == "valid"
    # Found by the store's own look-up: the live tokens are never walked.
    assert [c[0] for c in store.calls] == ["is_revoked", "get"]
    store.calls.clear()
    refreshed = manager.refresh(token["value"])
    assert [c[0] for c in store.calls] == ["is_revoked", "get", "update_expiry"]
    assert store.calls[-1][2] == refreshed["expires_at"] and refreshed["expires_at"].endswith("+00:00")
    store.calls.clear()
    jwt_token = manager.create_jwt({"subject": "a"})
    store.calls.clear()
    jti = manager.validate(jwt_token["value"])["jti"]
    # A JWT is revoked by its jti, and looked up by that, by its signing input (which a
    # rewritten signature leaves alone) and by its whole text (as a store may have kept it).
    header, payload, _ = jwt_token["value"].split(".")
    assert store.calls == [("is_revoked", jwt_token["value"]), ("is_revoked", f"{header}.{payload}"),
                           ("is_revoked", f"jti:{jti}")]
    store.calls.clear()
    manager.revoke(jwt_token["value"])
    assert store.calls == [("revoke", f"jti:{jti}")]
    assert manager.validate(jwt_token["value"]) == {"status": "revoked"}
    assert jwt_token["value"] not in [t["value"] for t in manager.list_active()]


def test_revocations_kept_under_whole_texts_still_hold():
    store = DictStore()
    token = manager_over(store).create_jwt({"subject": "a"})["value"]
    store.revoked.add(token)  # as a store filled by an earlier release holds it
    assert manager_over(store).validate(token) == {"status": "revoked"}


def test_rotation_revokes_then_stores():
    store = DictStore()
    manager = manager_over(store, rotation_policy="on_refresh")
    old = manager.create_api_key({"subject": "a"})
    store.calls.clear()
    new = manager.refresh(old["value"])
    assert store.calls == [("is_revoked", old["value"]), ("get", old["value"]), ("revoke", old["value"]),
                           ("store", new["value"])]


class Raising:
    def __getattr__(self, name):
        def fail(*args):
            raise ValueError(f"{name} broke on {args}")
        return fail


def test_a_raising_store():
    manager = manager_over(Raising())
    with pytest.raises(RuntimeError) as info:
        manager.create_opaque({"subject": "a"})
    assert str(info.value).startswith(
        "Token error: failed to store opaque token: Token store error: py store.store: ValueError: store broke on")
    with pytest.raises(RuntimeError) as info:
        manager.revoke("tok")
    assert str(info.value) == ("Token error: failed to revoke token: Token store error: py store.revoke: "
                               "ValueError: revoke broke on ('tok',)")
    assert manager.list_active() == [] and repr(manager) == "TokenManager(active_tokens=0)"
    assert manager.validate("tok") == {"status": "revoked"}  # fails closed
    assert manager.is_revoked("tok") is True
    with pytest.raises(RuntimeError, match="^Token error: cannot refresh a revoked token$"):
        manager.refresh("tok")


def test_a_store_without_methods():
    manager = manager_over(object())
    with pytest.raises(RuntimeError, match="py store.store: AttributeError: "):
        manager.create_jwt({"subject": "a"})
    assert manager.list_active() == []
    assert manager.validate("anything") == {"status": "revoked"}


@pytest.mark.parametrize("answer, revoked", [(False, False), (True, True), (0, True), (None, True), ("no", True)])
def test_is_revoked_reads_only_booleans(answer, revoked):
    store = DictStore()
    store.is_revoked = lambda value: answer
    assert manager_over(store).is_revoked("x") is revoked


def test_numpy_boolean_answer():
    np = pytest.importorskip("numpy")
    store = DictStore()
    store.is_revoked = lambda value: np.bool_(False)
    assert manager_over(store).is_revoked("x") is False


def test_decoding_of_listed_tokens():
    store = DictStore()
    store.list_active = lambda: [
        {"value": "only"},
        {"claims": {"subject": "x"}},  # no value: dropped without a word
        {"value": "shifted", "token_type": "api_key", "created_at": "2026-01-02T05:04:05+02:00",
         "expires_at": "2100-01-01T00:00:00Z", "claims": {"subject": "s", "scopes": ("a",), "custom": {"k": 1}}},
        {"value": "bad-type", "token_type": "JWT"},
        {"value": "bad-time", "created_at": "yesterday"},
        "not a dict",
    ]
    listed = manager_over(store).list_active()
    assert [t["value"] for t in listed] == ["only", "shifted"]
    only, shifted = listed
    assert only["token_type"] == "opaque" and only["claims"] == {"subject": "", "scopes": []}
    assert "expires_at" not in only and only["created_at"].endswith("+00:00")
    assert shifted["created_at"] == "2026-01-02T03:04:05+00:00"
    assert shifted["claims"] == {"subject": "s", "scopes": ["a"], "custom": {"k": 1}}


@pytest.mark.parametrize("written", [
    "1970-01-01T00:00:00+00:00",
    "2262-04-11T23:47:16.854775807+00:00",
    "2262-04-11T23:47:16.854775808+00:00",
    "2999-01-01T00:00:00+00:00",
    "9999-12-31T23:59:59.999999999+00:00",
])
def test_far_dates_of_listed_tokens_are_kept(written):
    store = DictStore()
    store.list_active = lambda: [
        {"value": "far", "created_at": written.replace("+00:00", "Z"), "expires_at": "9999-12-31T23:59:59.999999999Z"},
        {"value": "beyond", "created_at": "9999-12-31T23:59:59-00:01"},
    ]
    (listed,) = manager_over(store).list_active()
    assert listed["created_at"] == written and listed["expires_at"] == "9999-12-31T23:59:59.999999999+00:00"


def test_list_active_that_is_not_a_list_is_empty():
    store = DictStore()
    token = manager_over(store).create_opaque({"subject": "a"})
    store.list_active = lambda: (token,)
    assert manager_over(store).list_active() == []


def test_get_failures_make_the_token_unknown():
    store = DictStore()
    manager = manager_over(store)
    token = manager.create_opaque({"subject": "a"})
    store.list_active = lambda: []
    store.get = lambda value: {"claims": None}
    assert manager.validate(token["value"]) == {"status": "invalid", "reason": "token not found"}
    with pytest.raises(RuntimeError, match="^Token error: token not found for refresh$"):
        manager.refresh(token["value"])

    def leaky_get(value):
        raise KeyError(f"no row for {value}")
    store.get = leaky_get
    assert manager.validate(token["value"]) == {"status": "invalid", "reason": "token not found"}


def test_store_may_call_back_into_its_manager():
    store = DictStore()
    manager = manager_over(store)
    seen = []
    store.revoke = lambda value: seen.append(repr(manager))
    manager.revoke("x")
    assert seen == ["TokenManager(active_tokens=0)"]


def test_a_store_that_matches_loosely_finds_no_other_token():
    store = DictStore()
    store.get = lambda value: store.tokens.get(value.lower())  # as a case-blind collation would
    manager = manager_over(store)
    token = manager.create_opaque({"subject": "alice"})["value"]
    assert manager.validate(token)["status"] == "valid"
    assert manager.validate(token.upper()) == {"status": "invalid", "reason": "token not found"}
