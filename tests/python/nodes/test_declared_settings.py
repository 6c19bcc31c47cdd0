"""Every node type that declares its settings is held to its declaration, through the road a
user takes (NodeRegistry, WorkflowBuilder, Runtime): a misspelt key is refused with the
nearest declared one whether or not the node is fed, every declared key is accepted, a value
of another kind is refused naming the key and both kinds, and a word is read with its case
and separators folded or refused listing the known words. The tables iterate the
declarations, so a family that moves onto them is covered at once."""

import pytest

import verided

REGISTRY = verided.NodeRegistry()
TYPES = REGISTRY.list_types()
DECLARED = {name: REGISTRY.settings(name) for name in TYPES if REGISTRY.settings(name) is not None}
CHECKED = sorted(name for name in DECLARED if not REGISTRY.takes_undeclared_keys(name))

# The types that do not declare their settings yet. The list may only shrink: a type that
# moves onto its declaration leaves it, and a new type must come declared.
UNDECLARED_AT_MOST = frozenset()


# What a node needs configured besides the keys under test: a type that cannot be made
# without a setting (the endpoint or URL every call goes to) is given one.
def nested_definition():
    inner = verided.WorkflowBuilder()
    inner.add_node("WaitNode", "w", {"duration_ms": 0})
    return inner.to_json()


BASE_CONFIG = {"GraphQLNode": {"endpoint": "http://127.0.0.1:9/graphql"}, "WebSocketNode": {"url": "ws://127.0.0.1:9/"},
               "EnterpriseAuditLoggerNode": {"signing_key": "k" * 32},
               "SubworkflowNode": {"definition": nested_definition()}}


def build(node_type, config, fed=()):
    """Builds `node_type` as node "n" with `config` over its base configuration, each name in
    `fed` reaching it from upstream."""
    registry = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    if fed:
        registry.register_callback("Feed", lambda inputs: {name: None for name in fed}, [], list(fed))
        builder.add_node("Feed", "feed", {})
    builder.add_node(node_type, "n", dict(BASE_CONFIG.get(node_type, {}), **config))
    for name in fed:
        builder.connect("feed", name, "n", name)
    return builder.build(registry)


def refusal(node_type, config, fed=()):
    with pytest.raises(RuntimeError) as raised:
        build(node_type, config, fed)
    return str(raised.value)


def ports(node_type):
    return [s["key"] for s in DECLARED[node_type] if s["read"] != "construction"]


def misspelt(key, keys):
    """The key with its last letter dropped, unless that leaves a letter or names another declared key."""
    near = key[:-1]
    return near if len(near) > 1 and near not in keys else key + "x"


KEY_CASES = [(name, s["key"]) for name in CHECKED for s in DECLARED[name]]


@pytest.mark.parametrize("node_type, key", KEY_CASES, ids=[f"{t}.{k}" for t, k in KEY_CASES])
def test_a_misspelt_key_is_refused_on_a_root_and_on_a_connected_node(node_type, key):
    keys = [s["key"] for s in DECLARED[node_type]]
    wrong = misspelt(key, keys)
    feeds = [(), tuple(ports(node_type)[:1])] if ports(node_type) else [()]
    for fed in feeds:
        text = refusal(node_type, {wrong: 1}, fed)
        assert text.startswith(
            f"workflow build failed: failed to create node 'n' (type: {node_type}): unknown parameter(s) for node "
            f"'{node_type}': [\"{wrong}\"]"), text
        assert "(did you mean " in text, text


@pytest.mark.parametrize("node_type", CHECKED)
def test_every_declared_key_is_accepted_and_the_opt_out_keeps_its_meaning(node_type):
    build(node_type, {s["key"]: None for s in DECLARED[node_type] if s["key"] not in BASE_CONFIG.get(node_type, {})})
    build(node_type, {"allow_unknown_config_keys": True, "colour": 1})
    assert "'allow_unknown_config_keys'" in refusal(node_type, {"allow_unknown_config_keys": "yes", "colour": 1})


# A value of each kind that is not the declared one, with the kind the refusal names.
OTHER_KINDS = {
    "bool": [("true", "a string"), (1, "an integer")],
    "count": [(2.0, "a float"), ("2", "a string"), (True, "a boolean")],
    "integer": [(2.5, "a float"), ("2", "a string"), (True, "a boolean")],
    "number": [("2", "a string"), (True, "a boolean"), ([1], "an array")],
    "text": [(5, "an integer"), (True, "a boolean"), ({"a": 1}, "an object")],
    "word": [(5, "an integer"), (True, "a boolean"), (["a"], "an array")],
    "texts": [("a", "a string"), ({"a": 1}, "an object")],
    "words": [("a", "a string"), (3, "an integer")],
    "object": [("x", "a string"), ([], "an array"), (True, "a boolean")],
    "array": [("x", "a string"), ({"a": 1}, "an object")],
    "any": [],
}
KIND_CASES = [(name, s["key"], s["kind"], value, given)
              for name in sorted(DECLARED) for s in DECLARED[name] if s["read"] != "run"
              for value, given in OTHER_KINDS[s["kind"]]]


@pytest.mark.parametrize("node_type, key, kind, value, given", KIND_CASES,
                         ids=[f"{c[0]}.{c[1]}={c[3]!r}" for c in KIND_CASES])
def test_a_setting_read_when_made_in_another_kind_is_refused_naming_the_key(node_type, key, kind, value, given):
    text = refusal(node_type, {key: value})
    prefix = f"workflow build failed: failed to create node 'n' (type: {node_type}): invalid input '{key}': expected "
    assert text.startswith(prefix), text
    assert text.endswith(f", got {given} (value not shown)"), text


WORD_CASES = [(name, s["key"], s["words"]) for name in sorted(DECLARED) for s in DECLARED[name]
              if s["kind"] == "word"]


def variant(word):
    """The word as people also write it: in capitals, with its separators swapped and a space around it."""
    return " " + word.upper().replace("_", "-") + " "


@pytest.mark.parametrize("node_type, key, words", WORD_CASES, ids=[f"{c[0]}.{c[1]}" for c in WORD_CASES])
def test_a_word_is_folded_or_refused_listing_the_known_words(node_type, key, words):
    for word in words:
        build(node_type, {key: variant(word)})
    known = ", ".join(f'"{w}"' for w in words)
    near = words[0][:-1] if len(words[0]) > 3 else words[0] + "x"
    text = refusal(node_type, {key: near})
    assert f"invalid input '{key}': expected one of {known}, got \"{near}\" (did you mean \"{words[0]}\"?)" in text, text
    assert refusal(node_type, {key: ""}).endswith(f"expected one of {known}, got an empty string")
    for value, kind in [(3, "an integer"), (True, "a boolean"), (1.5, "a float")]:
        text = refusal(node_type, {key: value})
        assert f"invalid input '{key}': expected " in text and text.endswith(
            f"one of {known}, got {kind} (value not shown)"), text


def test_the_types_not_yet_declared_only_shrink():
    undeclared = {name for name in TYPES if name not in DECLARED}
    assert undeclared <= UNDECLARED_AT_MOST, sorted(undeclared - UNDECLARED_AT_MOST)
    # Every declared type lists each key once, with the fields the registry documents.
    for name, declared in DECLARED.items():
        keys = [s["key"] for s in declared]
        assert len(keys) == len(set(keys)), name
        for s in declared:
            assert set(s) == {"key", "kind", "read", "default", "required", "description", "words", "minimum",
                              "maximum", "exclusive_minimum", "members"}, name
            assert (s["words"] is not None) == (s["kind"] in ("word", "words")), (name, s["key"])
            assert s["members"] is None or s["kind"] in ("object", "array"), (name, s["key"])


def run(node_type, config, inputs=None):
    registry = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    builder.add_node(node_type, "n", config)
    return verided.Runtime(registry).execute(builder.build(registry), inputs or {})["results"]["n"]


@pytest.mark.parametrize("node_type, config, reason", [
    ("WaitNode", {"duraton_ms": 0}, "(did you mean \"duration_ms\"?)"),
    ("LoopNode", {"items": [1], "max_iteration": 1}, "(did you mean \"max_iterations\"?)"),
    ("RetryNode", {"max_retry": 1}, "(did you mean \"max_retries\"?)"),
    ("ArrayOperationsNode", {"array": [1, 2], "operation": "slice", "start": 0, "ned": 1}, "(did you mean \"end\"?)"),
    ("WaitNode", {"duration_ms": 200.0},
     "invalid input 'duration_ms': expected a non-negative integer, got a float (value not shown)"),
    ("WaitNode", {"duration_ms": "200"},
     "invalid input 'duration_ms': expected a non-negative integer, got a string (value not shown)"),
    ("WaitNode", {"duration_ms": True},
     "invalid input 'duration_ms': expected a non-negative integer, got a boolean (value not shown)"),
    ("RetryNode", {"max_retries": True},
     "invalid input 'max_retries': expected an integer from 0 to 4294967295, got a boolean (value not shown)"),
    ("RetryNode", {"backoff_multiplier": float("nan")},
     "invalid input 'backoff_multiplier': expected a finite number greater than 0, got nan"),
    ("ParallelNode", {"branches": ["a", 2]}, "invalid input 'branches[1]': expected a string, got an integer"),
    ("SwitchNode", {"default_branch": 5}, "invalid input 'default_branch': expected a string, got an integer"),
])
def test_the_refusal_ends_the_build_error_and_stays_its_cause(node_type, config, reason):
    with pytest.raises(RuntimeError) as raised:
        run(node_type, config)
    text = str(raised.value)
    assert text.startswith(f"workflow build failed: failed to create node 'n' (type: {node_type}): "), text
    assert reason in text and text.endswith(str(raised.value.__cause__)), text
    assert reason in str(raised.value.__cause__)


def test_a_nested_workflows_refusal_ends_the_build_error_once():
    inner = verided.WorkflowBuilder()
    inner.add_node("WaitNode", "w", {"duraton_ms": 1})
    with pytest.raises(RuntimeError) as raised:
        build("SubworkflowNode", {"definition": inner.to_json()})
    text = str(raised.value)
    reason = ("unknown parameter(s) for node 'WaitNode': [\"duraton_ms\"] (declared: [\"data\", \"duration_ms\"]) "
              "(did you mean \"duration_ms\"?)")
    assert text.endswith(f"failed to build sub-workflow: failed to create node 'w' (type: WaitNode): {reason}"), text
    assert text.count("failed to create node 'w'") == 1, text


def test_a_fed_setting_is_read_with_the_same_rule_when_the_node_runs():
    registry = verided.NodeRegistry()
    registry.register_callback("Feed", lambda inputs: {"duration_ms": 0.5}, [], ["duration_ms"])
    builder = verided.WorkflowBuilder()
    builder.add_node("Feed", "feed", {})
    builder.add_node("WaitNode", "n", {"duration_ms": 0})
    builder.connect("feed", "duration_ms", "n", "duration_ms")
    with pytest.raises(RuntimeError, match="invalid input 'duration_ms': expected a non-negative integer, got a float"):
        verided.Runtime(registry).execute(builder.build(registry), {})
    # A fed word reads as its folded form.
    assert run("ArrayOperationsNode", {"array": [None, 1, None, 2], "operation": " Filter-Null"}) == {"result": [1, 2]}
    assert run("ArrayOperationsNode", {"array": [1, 2, 3], "operation": "SLICE", "start": 1}) == {"result": [2, 3]}


def test_the_registry_lists_a_types_settings_and_their_words():
    retry = {s["key"]: s for s in REGISTRY.settings("RetryNode")}
    assert retry["max_retries"] == {"key": "max_retries", "kind": "count", "read": "construction", "default": 3,
                                    "required": False, "description": "Attempts allowed before the node fails",
                                    "words": None, "minimum": 0, "maximum": 4294967295, "exclusive_minimum": False,
                                    "members": None}
    multiplier = retry["backoff_multiplier"]
    assert (multiplier["kind"], multiplier["minimum"], multiplier["exclusive_minimum"]) == ("number", 0.0, True)
    operation = {s["key"]: s for s in REGISTRY.settings("ArrayOperationsNode")}["operation"]
    assert operation["words"][-1] == "slice" and operation["kind"] == "word" and operation["read"] == "run"
    assert REGISTRY.settings("WaitNode")[1]["read"] == "both"
    assert REGISTRY.takes_undeclared_keys("MergeNode") and not REGISTRY.takes_undeclared_keys("WaitNode")
    for name in sorted(name for name in TYPES if name not in DECLARED)[:1]:
        assert REGISTRY.settings(name) is None and REGISTRY.takes_undeclared_keys(name), name
    assert REGISTRY.settings("LLMNode") is not None and not REGISTRY.takes_undeclared_keys("LLMNode")
    with pytest.raises(ValueError, match="unknown node type: WaitNod"):
        REGISTRY.settings("WaitNod")


# ---- the members of object settings ----

def member_sets(declared, place=""):
    """(place, members) for every object setting with declared members, nested ones too; the
    place of an array's members is its first element's."""
    for s in declared:
        if s["members"] is None:
            continue
        here = f"{place}{s['key']}" + ("[0]" if s["kind"] == "array" else "")
        yield s, here, s["members"]
        yield from member_sets(s["members"], here + ".")


def nest(place, value):
    """The configured value of the outermost setting of `place` that holds `value` there."""
    path = place.split(".")
    for step in reversed(path[1:]):
        value = {step.removesuffix("[0]"): [value] if step.endswith("[0]") else value}
    return [value] if path[0].endswith("[0]") else value


MEMBER_CASES = [(name, top["key"], place, m) for name in sorted(DECLARED) for top in DECLARED[name]
                for _, place, members in member_sets([top]) for m in members]


def test_the_catalogue_declares_members_for_its_settings_objects():
    owners = {(name, key) for name, key, _, _ in MEMBER_CASES}
    for sample in [("SecretRotationNode", "rotation_policy"), ("DataRetentionPolicyNode", "policy"),
                   ("BehaviorAnalysisNode", "baseline"), ("MetricsCollectorNode", "metrics"),
                   ("EdgeMonitoringNode", "thresholds"), ("HealthCheckNode", "targets")]:
        assert sample in owners, sample


def member_variants(key, keys):
    """The member misspelt, mis-cased and with a trailing space, each no declared key."""
    return [v for v in (misspelt(key, keys), key.title().replace("_", ""), key + " ") if v not in keys]


@pytest.mark.parametrize("node_type, top, place, member", MEMBER_CASES,
                         ids=[f"{c[0]}.{c[2]}.{c[3]['key']}" for c in MEMBER_CASES])
def test_a_member_misspelt_is_refused_naming_its_place(node_type, top, place, member):
    keys = [m["key"] for s, p, members in member_sets(DECLARED[node_type]) if p == place for m in members]
    for wrong in member_variants(member["key"], keys):
        text = refusal(node_type, {top: nest(place, {wrong: 1})})
        assert f"invalid input '{place}.{wrong}': expected a member of {place}, one of [" in text, text
        assert text.endswith(f"got a member it does not declare (did you mean \"{member['key']}\"?)"), text
    # Spelt right it is taken, given or absent.
    build(node_type, {top: nest(place, {member["key"]: None})})
    for value, given in OTHER_KINDS[member["kind"]]:
        text = refusal(node_type, {top: nest(place, {member["key"]: value})})
        assert f"invalid input '{place}.{member['key']}': expected " in text, text
        assert text.endswith(f", got {given} (value not shown)"), text


# ---- a setting read when the node runs is read the same way fed ----

def a_value_of(s):
    """A value the setting takes: its default, or the least of its kind."""
    if s["default"] is not None:
        return s["default"]
    least = s["minimum"] if s["minimum"] is not None else 1
    return {"bool": True, "count": max(least, 1), "integer": least, "number": least + 1 if s["exclusive_minimum"] else least,
            "text": "x", "word": (s["words"] or ["x"])[0], "texts": ["x"], "words": [(s["words"] or ["x"])[0]],
            "object": {}, "array": [], "any": 1}[s["kind"]]


FED_WRONG = {"bool": ("true", "a string"), "count": ("2", "a string"), "integer": ("2", "a string"),
             "number": ("2", "a string"), "text": (5, "an integer"), "word": (5, "an integer"), "texts": ("a", "a string"),
             "words": ("a", "a string"), "object": ("x", "a string"), "array": ("x", "a string")}
FED_CASES = [(name, s["key"]) for name in CHECKED for s in DECLARED[name]
             if s["read"] != "construction" and s["kind"] != "any"]


@pytest.mark.parametrize("node_type, key", FED_CASES, ids=[f"{t}.{k}" for t, k in FED_CASES])
def test_a_setting_fed_in_another_kind_is_refused_naming_it_as_a_configured_one_is(node_type, key):
    declared = {s["key"]: s for s in DECLARED[node_type]}
    value, given = FED_WRONG[declared[key]["kind"]]
    fed = {k: a_value_of(s) for k, s in declared.items() if s["required"] and s["read"] != "construction"}
    fed[key] = value
    registry = verided.NodeRegistry()
    registry.register_callback("Feed", lambda inputs: dict(fed), [], list(fed))
    builder = verided.WorkflowBuilder()
    builder.add_node("Feed", "feed", {})
    builder.add_node(node_type, "n", dict(BASE_CONFIG.get(node_type, {})))
    for name in fed:
        builder.connect("feed", name, "n", name)
    with pytest.raises(RuntimeError) as raised:
        verided.Runtime(registry).execute(builder.build(registry), {})
    text = str(raised.value)
    assert f"invalid input '{key}': expected " in text and text.endswith(f"got {given} (value not shown)"), text
