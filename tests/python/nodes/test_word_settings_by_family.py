"""A word setting means the word it reads as, or it is refused: in the file, HTTP, Redis,
monitoring, streaming, transaction, code, SQL, Kafka, document, graph, RAG and system nodes,
every operation, mode, strategy, format, level, policy and action folds case and separators
("Fail-Fast" is "fail_fast"), and a word nobody listed (a near miss, an empty text) is refused
naming the setting and the known words, with "did you mean" for a near miss, instead of
running the default or another operation. A number or a bool where the word belongs is refused
too. (Settings of another kind, read when a node is made or runs, are in
test_wrong_kind_settings.py.)"""

import json

import pytest

import spelling_support
import verided
from error_support import chain_text


def build(node_type, config):
    registry = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    builder.add_node(node_type, "n", config)
    return registry, builder.build(registry)


def run(node_type, config, inputs):
    registry, workflow = build(node_type, config)
    return verided.Runtime(registry).execute(workflow, inputs)["results"]["n"]


def refusal(node_type, config, inputs):
    """The whole text of the refusal, whether the node was refused when made or when run."""
    with pytest.raises(RuntimeError) as raised:
        if inputs is None:
            build(node_type, config)
        else:
            run(node_type, config, inputs)
    return chain_text(raised.value)


def config_word(key, base=None):
    """A setting read when the node is made; the node is only built."""
    return lambda value: (dict(base or {}, **{key: value}), None)


def ran_config_word(key, inputs, base=None):
    """A setting read when the node is made, then run on `inputs`."""
    return lambda value: (dict(base or {}, **{key: value}), inputs)


def input_word(key, inputs, config=None):
    """An input read when the node runs."""
    return lambda value: (config or {}, dict(inputs, **{key: value}))


def element_word(make_inputs, config=None):
    """A word inside an element of an input list."""
    return lambda value: (config or {}, make_inputs(value))


CONNECTIONS = [{"status": "active", "protocol": "tcp", "source": "a"},
               {"status": "failed", "protocol": "udp", "source": "b"}]
HISTORY = [{"timestamp": i, "value": v} for i, v in enumerate([1.0, 1.1, 0.9, 1.0, 9.0, 1.05, 0.95])]
TRACE = [{"thread_id": "t1", "operation": "lock", "resource": "m", "timestamp": 1},
         {"thread_id": "t1", "operation": "write", "resource": "x", "timestamp": 2},
         {"thread_id": "t1", "operation": "unlock", "resource": "m", "timestamp": 3},
         {"thread_id": "t2", "operation": "write", "resource": "x", "timestamp": 4}]
JSON_LINES = ['{"level": "error", "code": 500}', '{"level": "info", "code": 200}']

# Each row: (node type, the name the refusal gives, the word, a spelling of it that must be
# taken, a near miss that must be refused with the word suggested, how the value is given,
# the outputs compared between the word and its spelling).
FILE = [
    ("FileWriterNode", "mode", "append", "Append ", "apend", config_word("mode"), None),
    ("FileWriterNode", "format", "json", "JSON", "jsn", config_word("format"), None),
    ("FileReaderNode", "format", "text", "TXT", "txet", config_word("format"), None),
    ("CSVProcessorNode", "action", "read", "Read", "raed", input_word("action", {"content": "a,b\n1,2\n"}), "all"),
    ("XMLParserNode", "operation", "parse", "PARSE", "prase", input_word("operation", {"content": "<a>1</a>"}), "all"),
]
HTTP = [
    ("HTTPBatchNode", "error_mode", "fail_fast", "fail-fast", "fail_fsat", config_word("error_mode"), None),
    ("HTTPBatchNode", "error_mode", "collect_all", "CollectAll", "colect_all", config_word("error_mode"), None),
    ("HTTPRequestNode", "method", "POST", " post", "PSOT", config_word("method"), None),
    ("GraphQLNode", "auth_type", "bearer", "Bearer", "baerer",
     config_word("auth_type", {"endpoint": "http://127.0.0.1:9/graphql", "auth_credentials": "t"}), None),
    ("WebSocketNode", "action", "close", "CLOSE", "clsoe",
     input_word("action", {}, {"url": "ws://127.0.0.1:9/"}), "all"),
]
REDIS = [
    ("RedisStreamNode", "operation", "read", " READ", "reed", ran_config_word("operation", {}, {"stream": "s"}), "all"),
    ("RedisStreamNode", "operation", "read_group", "ReadGroup", "read_grup", config_word("operation"), None),
    ("RedisPubSubNode", "mode", "subscribe", "Subscribe", "subscibe",
     ran_config_word("mode", {}, {"channel": "words-a"}), "all"),
]
MONITORING = [
    ("ConnectionDashboardNode", "aggregate_by", "protocol", "Protocol", "protocl",
     input_word("aggregate_by", {"connections": CONNECTIONS}), "all"),
    ("PerformanceAnomalyNode", "detection_method", "iqr", "IQR", "iqrr",
     input_word("detection_method", {"metrics_history": HISTORY}), "all"),
    ("PerformanceAnomalyNode", "detection_method", "moving_average", "Moving-Average", "moving_avrage",
     input_word("detection_method", {"metrics_history": HISTORY}), "all"),
    ("RaceConditionDetectorNode", "analysis_type", "lock_based", "Lock_Based", "lock_basd",
     input_word("analysis_type", {"execution_trace": TRACE}), "all"),
    ("RaceConditionDetectorNode", "execution_trace[1].operation", "write", "Write", "wirte",
     element_word(lambda v: {"execution_trace": [TRACE[0], dict(TRACE[1], operation=v), TRACE[2], TRACE[3]]}), "all"),
    ("LogProcessorNode", "format", "json", "JSON", "jsno", input_word("format", {"log_lines": JSON_LINES}), "all"),
    ("LogProcessorNode", "filters[0].operator", "eq", "EQ", "eqq",
     element_word(lambda v: {"log_lines": JSON_LINES, "filters": [{"field": "level", "operator": v, "value": "error"}]}),
     "all"),
    ("MetricsCollectorNode", "metrics[0].type", "counter", "Counter", "countr",
     element_word(lambda v: {"metrics": [{"name": "hits", "type": v, "value": 2}]}), "all"),
    ("TransactionMonitorNode", "operation", "start", "Start", "strat",
     input_word("operation", {"transaction_id": "t-words"}), ["status"]),
    ("DeadlockDetectorNode", "detection_algorithm", "cycle_detection", "Cycle Detection", "cycle_detetion",
     input_word("detection_algorithm", {"edges": [{"holder": "a", "waiter": "b"}]}), "all"),
    ("AlertNode", "alert_type", "slack", "Slack", "slak", input_word("alert_type", {"message": "m"}), ["sent"]),
    ("AlertNode", "severity", "critical", "Critical", "critcal", input_word("severity", {"message": "m"}), ["sent"]),
]
STREAMING = [
    ("StreamTransformNode", "operation", "reverse", "Reverse", "revrese", input_word("operation", {"items": [1, 2, 3]}),
     "all"),
    ("StreamConsumerNode", "operation", "count", "COUNT", "cuont", input_word("operation", {"items": [1, 2]}), "all"),
]
TRANSACTION = [
    ("BatchProcessorNode", "on_error", "stop", "Stop", "stpo",
     ran_config_word("on_error", {"items": [1, None, 2, 3], "batch_size": 1}), ["processed", "failed"]),
    ("BatchProcessorNode", "on_error", "retry", "RETRY", "rety", config_word("on_error"), None),
    ("DistributedTransactionManagerNode", "operation", "list", "List", "lsit", input_word("operation", {}), []),
    ("TwoPhaseCommitCoordinatorNode", "operation", "prepare", "Prepare", "prepair",
     input_word("operation", {"participants": [{"id": "a"}, {"id": "b"}]}), []),
    ("SagaStepNode", "operation", "execute", "Execute", "exectue",
     input_word("operation", {"step_id": "s", "saga_id": "words-a", "action": {"type": "noop"}}), ["step_status"]),
]
CODE = [
    ("CodeValidationNode", "language", "python", "Python", "pyhton",
     input_word("language", {"code": "x = 1\n"}), ["valid", "errors"]),
]
SQL = [
    ("SQLTransactionNode", "isolation_level", "serializable", "Serializable", "serializble",
     config_word("isolation_level"), None),
    ("SQLTransactionNode", "isolation_level", "read_committed", "ReadCommitted", "read_comitted",
     config_word("isolation_level"), None),
    ("SQLQueryNode", "param_style", "named", "Named", "nmaed", config_word("param_style"), None),
]
KAFKA = [
    ("KafkaStreamNode", "transform_expression", "uppercase", "UpperCase", "uppercse",
     input_word("transform_expression", {"source_topic": "words-a-in", "target_topic": "words-a-out",
                                         "group_id": "g"}), "all"),
]
DOCUMENT_STORE = [
    ("DocumentStoreNode", "operation", "count", "Count", "cuont", input_word("operation", {"collection": "words-a"}),
     "all"),
]
GRAPH_DB = [
    ("GraphDatabaseNode", "operation", "match", "Match", "mtach", input_word("operation", {"labels": ["WordsA"]}), "all"),
]
RAG = [
    ("TextSplitterNode", "strategy", "sentence", "Sentence", "sentense",
     ran_config_word("strategy", {"text": "One. Two. Three."}), "all"),
    ("DocumentLoaderNode", "source_type", "string", "String", "strng", ran_config_word("source_type", {"content": "x"}),
     "all"),
]
SYSTEM = [
    ("LogNode", "level", "warn", "WARN", "wran", input_word("level", {"data": 1}), "all"),
    ("LogNode", "level", "warn", "warning", "wraning", input_word("level", {"data": 1}), "all"),
]

FAMILIES = {"file": FILE, "http": HTTP, "redis": REDIS, "monitoring": MONITORING, "streaming": STREAMING,
            "transaction": TRANSACTION, "code": CODE, "sql": SQL, "kafka": KAFKA, "document_store": DOCUMENT_STORE,
            "graph_db": GRAPH_DB, "rag": RAG, "system": SYSTEM}
ROWS = [(family, row) for family, rows in FAMILIES.items() for row in rows]


def compared(outputs, keep):
    if keep == "all":
        return outputs
    return {key: outputs.get(key) for key in keep}


@pytest.mark.parametrize("family,row", ROWS, ids=[f"{f}-{r[0]}-{r[1]}-{r[3]!r}" for f, r in ROWS])
def test_a_spelling_of_a_word_is_taken_as_the_word(family, row):
    node_type, _name, word, spelling, _near, place, keep = row
    config, inputs = place(spelling)
    if inputs is None:
        build(node_type, config)
        return
    canonical_config, canonical_inputs = place(word)
    expected = run(node_type, canonical_config, canonical_inputs)
    assert compared(run(node_type, config, inputs), keep) == compared(expected, keep)


# Each kind of wrong value: the value, what its refusal says after "invalid input '{name}':
# expected ...", and whether it lists the known words (a value of another kind may be refused
# by the check of the node's declared key shapes, which names the kinds only).
WRONG = [
    ("near miss", lambda row: row[4], '(did you mean "', True),
    ("empty text", lambda row: "", "got an empty string", True),
    ("number", lambda row: 7, "got an integer", False),
    ("bool", lambda row: True, "got a boolean", False),
]
WRONG_ROWS = [(family, row, form) for family, row in ROWS for form in WRONG]


@pytest.mark.parametrize("family,row,form", WRONG_ROWS,
                         ids=[f"{f}-{r[0]}-{r[1]}-{w[0]}" for f, r, w in WRONG_ROWS])
def test_a_word_nobody_listed_is_refused_naming_the_setting(family, row, form):
    node_type, name, word, _spelling, _near, place, _keep = row
    _label, value_of, expected, lists_words = form
    config, inputs = place(value_of(row))
    text = refusal(node_type, config, inputs)
    assert f"invalid input '{name}': expected " in text, text
    assert expected in text, text
    if lists_words:
        assert f'"{word}"' in text, text


# The samples that used to run another operation, each refused now.
@pytest.mark.parametrize("node_type,config,inputs,name", [
    ("RedisStreamNode", {"operation": "xack"}, None, "operation"),
    ("RedisPubSubNode", {"mode": "listen"}, None, "mode"),
    ("BatchProcessorNode", {"on_error": "abort"}, None, "on_error"),
    ("HTTPBatchNode", {"error_mode": "strict"}, None, "error_mode"),
    ("LogProcessorNode", {}, {"log_lines": JSON_LINES, "filters": [{"field": "code", "operator": "==", "value": 1}]},
     "filters[0].operator"),
    ("LogProcessorNode", {}, {"log_lines": JSON_LINES, "format": "raw"}, "format"),
    ("DocumentStoreNode", {}, {"operation": "find", "collection": "words-a", "filter": {"n": {"$gtt": 1}}}, "filter.n"),
    ("HealthCheckNode", {}, {"targets": [{"url": "http://127.0.0.1:9/", "type": "icmp"}]}, "targets[0].type"),
], ids=lambda v: v if isinstance(v, str) else None)
def test_a_word_that_used_to_run_another_operation_is_refused(node_type, config, inputs, name):
    assert f"invalid input '{name}': expected " in refusal(node_type, config, inputs)


def test_an_edge_without_its_names_is_refused_not_a_deadlock():
    text = refusal("DeadlockDetectorNode", {}, {"edges": [{"from": "a", "to": "b"}]})
    assert "invalid input 'edges[0].from': expected a member of edges[0], one of [\"holder\"" in text, text
    assert "edges[0].waiter" in refusal("DeadlockDetectorNode", {}, {"edges": [{"holder": "a"}]})
    out = run("DeadlockDetectorNode", {}, {"edges": [{"holder": "a", "waiter": "b"}]})
    assert out["deadlock_detected"] is False


def test_a_spelling_of_a_metric_kind_exports_that_kind():
    out = run("MetricsCollectorNode", {}, {"metrics": [{"name": "hits", "type": "Counter", "value": 2},
                                                       {"name": "hits", "type": "counter", "value": 3}]})
    assert "# TYPE hits counter" in out["prometheus_text"]
    assert out["metrics_snapshot"]["counters"] == {"hits": 5.0}


# ---- the file writer, checked against the file on disk ----

def write(path, config, content="new", **inputs):
    return run("FileWriterNode", config, dict({"path": str(path), "content": content}, **inputs))


@pytest.mark.parametrize("mode", ["a", "x", "fail_if_exists", "skip", "", "w+", 5, True])
def test_an_unknown_write_mode_leaves_the_existing_file_as_it_was(tmp_path, mode):
    target = tmp_path / "kept.txt"
    target.write_bytes(b"precious")
    text = refusal("FileWriterNode", {"mode": mode}, {"path": str(target), "content": "new"})
    assert "invalid input 'mode'" in text, text
    assert target.read_bytes() == b"precious"


def test_a_spelling_of_a_write_mode_does_what_it_names(tmp_path):
    target = tmp_path / "log.txt"
    target.write_bytes(b"one\n")
    write(target, {"mode": "Append ", "format": "text"}, "two\n")
    assert target.read_bytes() == b"one\ntwo\n"
    text = refusal("FileWriterNode", {"mode": "ErrorIfExists"}, {"path": str(target), "content": "x"})
    assert "file already exists" in text
    assert target.read_bytes() == b"one\ntwo\n"
    write(target, {"mode": "Replace"}, "three\n", format="TEXT")
    assert target.read_bytes() == b"three\n"


def test_an_unknown_format_writes_nothing_and_a_spelling_writes_that_format(tmp_path):
    target = tmp_path / "data.bin"
    target.write_bytes(b"precious")
    text = refusal("FileWriterNode", {}, {"path": str(target), "content": {"a": 1}, "format": "jsn"})
    assert "invalid input 'format'" in text and '(did you mean "json"?)' in text, text
    assert target.read_bytes() == b"precious"
    out = write(target, {}, {"a": 1}, format="JSON")
    assert out["format"] == "json"
    assert json.loads(target.read_text()) == {"a": 1}


@pytest.mark.parametrize("word,spelling", spelling_support.cases("append"))
def test_every_spelling_of_append_appends_to_the_file_on_disk(tmp_path, word, spelling):
    target = tmp_path / "log.txt"
    target.write_bytes(b"one\n")
    write(target, {"mode": spelling, "format": "text"}, "two\n")
    assert target.read_bytes() == b"one\ntwo\n"


@pytest.mark.parametrize("mode", ["app\x1bend", "append\x00", "\x1b[31mappend", "ap\u0007pend"])
def test_a_mode_holding_a_control_character_is_refused_and_the_file_kept(tmp_path, mode):
    target = tmp_path / "kept.txt"
    target.write_bytes(b"precious")
    assert "invalid input 'mode'" in refusal("FileWriterNode", {"mode": mode}, {"path": str(target), "content": "new"})
    assert target.read_bytes() == b"precious"
