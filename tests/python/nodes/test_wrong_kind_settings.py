"""A value of the wrong kind is never an action's default: a setting or an input that changes
what a node does, given as a float, a text, a number or a flag where another kind belongs, is
refused naming it, at build or at run time, where it used to be read as absent. Absent or None
keeps the documented default."""

import http.server
import json
import threading

import pytest

import verided
from error_support import chain_text
from one_node import run


# (node type, configuration, inputs the node needs, key, a wrong value, the refusal's text)
RUN_TIME = [
    ("KubernetesNode", {}, {"operation": "scale", "name": "web"}, "replicas", 2.5, "an integer from 0 to 2147483647"),
    ("KubernetesNode", {}, {"operation": "scale", "name": "web"}, "replicas", "3", "an integer from 0 to 2147483647"),
    ("KubernetesNode", {}, {"operation": "scale", "name": "web"}, "replicas", True, "an integer from 0 to 2147483647"),
    ("KubernetesNode", {}, {"operation": "list_pods"}, "namespace", 5, "a string"),
    ("KubernetesNode", {}, {"operation": "get_logs", "name": "web"}, "container", ["c"], "a string"),
    ("DockerNode", {}, {"operation": "list_containers"}, "all", "true", "a boolean"),
    ("DockerNode", {}, {"operation": "run", "image": "busybox"}, "env", {"PORT": 8080},
     "invalid input 'env.PORT': expected a string"),
    ("CloudNode", {}, {"operation": "list_instances"}, "region", 1, "a string"),
    ("ResourceScalerNode", {}, {"operation": "scale_horizontal"}, "target_instances", "3", "an integer"),
    ("ResourceScalerNode", {}, {"operation": "scale_horizontal"}, "current_instances", 2.5, "an integer"),
    ("ResourceOptimizerNode", {}, {"operation": "optimize"}, "cpu_percent", "90", "a number"),
    ("EdgeMigrationNode", {}, {"operation": "plan", "source": "a", "target": "b"}, "canary_percent", 12.5,
     "an integer"),
    ("EdgeMigrationNode", {}, {"operation": "plan", "source": "a", "target": "b"}, "strategy", 1, "a string"),
    ("CredentialValidatorNode", {}, {"password": "Abcdefgh1!"}, "require_uppercase", "false", "a boolean"),
    ("CredentialValidatorNode", {}, {"password": "Abcdefgh1!"}, "min_length", 12.0, "a non-negative integer"),
    ("TokenGenerationNode", {}, {}, "length", "64", "an integer"),
    ("SessionManagerNode", {}, {"mode": "create", "user_id": "u"}, "ttl_seconds", "60", "an integer"),
    ("EmbeddedJSNode", {}, {"code": "x = 1;", "output_vars": ["x"]}, "console_capture", "no", "a boolean"),
    ("SubprocessNode", {"allowed_commands": ["pwd"]}, {"command": "pwd", "args": []}, "working_dir", 5, "a string"),
    ("SubprocessNode", {"allowed_commands": ["pwd"]}, {"command": "pwd", "args": []}, "stdin_data", 5, "a string"),
    ("HTTPRequestNode", {}, {"url": "http://127.0.0.1:9/"}, "method", 5, "a string"),
    ("HTTPRequestNode", {}, {"url": "http://127.0.0.1:9/"}, "headers", "Authorization: x", "an object"),
    ("ExcelReaderNode", {}, {"file_path": "/nonexistent.xlsx"}, "sheet_index", "1", "an integer"),
    ("PDFReaderNode", {}, {"file_path": "/nonexistent.pdf"}, "extract_metadata", "yes", "a boolean"),
    ("LogProcessorNode", {}, {"log_lines": ["a"]}, "format", 5, "a string"),
    ("TransactionMonitorNode", {}, {"operation": "start", "transaction_id": "t"}, "duration_ms", 1.5, "an integer"),
    ("DataRetentionPolicyNode", {}, {"operation": "evaluate", "records": []}, "policy", {"retention_days": "30"},
     "invalid input 'policy.retention_days': expected an integer"),
    ("DataRetentionPolicyNode", {}, {"operation": "enforce", "records": [{"id": "r", "created_at": "2024-01-01"}]},
     "records", None, "invalid input 'records[0].created_at': expected a number of seconds"),
    ("EnterpriseAuditLoggerNode", {"signing_key": "k" * 32}, {"event_type": "e", "actor_id": "a", "action": "x"},
     "outcome", 1, "a string"),
    ("WebhookNode", {}, {}, "start", "false", "a boolean"),
    ("CacheSetNode", {}, {"key": "wrong-kind-ttl", "value": 1}, "ttl_secs", "60", "a non-negative integer"),
    ("StringOperationsNode", {}, {"operation": "substring", "text": "hello", "start": 1}, "end", 2.5, "an integer"),
    ("ArrayOperationsNode", {}, {"operation": "slice", "array": [1, 2, 3], "start": 1}, "end", "2", "an integer"),
    ("RedisCommandNode", {"command": "GET", "args": ["k"]}, {}, "command", 5, "a string"),
    ("PerformanceBenchmarkNode", {}, {}, "iterations", -1, "a non-negative integer"),
    ("PerformanceBenchmarkNode", {}, {}, "values", "1,2", "an array, got a string"),
    ("PerformanceAnomalyNode", {}, {"metrics_history": [{"timestamp": 1, "value": 1.0}]}, "window_size", -3,
     "a non-negative integer"),
    ("CacheSetNode", {}, {"key": "wrong-kind-ttl", "value": 1}, "ttl_secs", -5, "a non-negative integer"),
    ("SubprocessNode", {"allowed_commands": ["echo"]}, {"command": "echo"}, "args", ["-n", 5],
     "invalid input 'args[1]': expected a string"),
    ("KafkaProducerNode", {}, {"topic": "t", "value": "v"}, "key", 5, "a string"),
    ("GraphDatabaseNode", {}, {"operation": "create_node"}, "labels", ["A", 1],
     "invalid input 'labels[1]': expected a string"),
    ("DocumentStoreNode", {}, {"operation": "aggregate", "collection": "c"}, "pipeline", [{"$match": {}}, 1],
     "invalid input 'pipeline[1]': expected an object"),
    ("DocumentStoreNode", {}, {"operation": "find", "collection": "c"}, "filter", "x", "an object"),
    ("LogProcessorNode", {}, {"log_lines": ["a"]}, "filters", {"level": "error"}, "an array, got an object"),
    ("CacheInvalidateNode", {}, {}, "pattern", 5, "a string"),
]


@pytest.mark.parametrize("node_type,config,inputs,key,value,expected", RUN_TIME,
                         ids=[f"{row[0]}-{row[3]}-{row[4]!r}" for row in RUN_TIME])
def test_an_input_of_the_wrong_kind_is_refused_not_defaulted(node_type, config, inputs, key, value, expected):
    given = dict(inputs) if value is None else dict(inputs, **{key: value})
    with pytest.raises(RuntimeError) as raised:
        run(node_type, given, config)
    refusal = expected if expected.startswith("invalid input") else f"invalid input '{key}': expected {expected}"
    assert refusal in chain_text(raised.value)


# (node type, configuration key, a wrong value, the refusal's text): refused when the node is made.
BUILD_TIME = [
    ("KubernetesNode", "default_namespace", 7, "a string"),
    ("DockerNode", "api_url", 7, "a string"),
    ("ResourceScalerNode", "max_instances", "10", "a non-negative integer"),
    ("EdgeMonitoringNode", "cpu_unhealthy_threshold", "90", "a finite number of at least 0 and at most 100"),
    ("ResourceAnalyzerNode", "trend_threshold", "0.1", "a finite number of at least 0"),
    ("EmbeddedJSNode", "console_capture", "yes", "a boolean"),
    ("CSVProcessorNode", "has_headers", "no", "a boolean"),
    ("DirectoryReaderNode", "recursive", 1, "a boolean"),
    ("WebhookNode", "allowed_methods", "POST", "an array of strings"),
    ("GraphQLNode", "auth_type", 1, "a string"),
    ("HTTPBatchNode", "error_mode", 1, "a string"),
    ("BatchProcessorNode", "on_error", True, "a string"),
    ("CacheSetNode", "default_ttl_secs", "60", "a non-negative integer"),
    ("DocumentLoaderNode", "source_type", 3, "a string"),
    ("VectorSearchNode", "collection", 1, "a string"),
    ("DatabaseConnectionNode", "pool_key", 3, "a string"),
    ("FileWriterNode", "create_dirs", "yes", "a boolean"),
    ("FileWriterNode", "atomic", 1, "a boolean"),
    ("ExcelReaderNode", "max_file_size_bytes", "10", "a non-negative integer"),
    ("ExcelReaderNode", "max_file_size_bytes", -5, "a non-negative integer"),
    ("ExcelReaderNode", "max_file_size_bytes", True, "a non-negative integer"),
    ("ExcelReaderNode", "has_header", "no", "a boolean"),
    ("ExcelReaderNode", "sheet_index", "1", "an integer"),
    ("PDFReaderNode", "extract_metadata", "yes", "a boolean"),
    ("PDFReaderNode", "pages", 5, "a string"),
    ("StreamTransformNode", "ascending", "false", "a boolean"),
    ("StreamTransformNode", "ascending", 0, "a boolean"),
    ("StreamTransformNode", "field", 7, "a string"),
    ("StreamTransformNode", "count", "2", "a non-negative integer"),
    ("StreamTransformNode", "count", -1, "a non-negative integer"),
    ("StreamTransformNode", "count", 2.0, "a non-negative integer"),
    ("CSVProcessorNode", "field_mapping", "a:b", "an object"),
    ("DirectoryReaderNode", "extensions", "txt", "an array of strings"),
    ("EmbeddedPythonNode", "allowed_imports", "json", "an array of strings"),
    ("HTTPRequestNode", "follow_redirects", "no", "a boolean"),
    ("HTTPRequestNode", "default_headers", "X-A: b", "an object"),
    ("SQLTransactionNode", "savepoint_name", 5, "a string"),
    ("CacheSetNode", "default_ttl_secs", -1, "a non-negative integer"),
    ("RedisPubSubNode", "channel", 5, "a string"),
]

# What a node needs configured besides the key under test.
BASE_CONFIG = {"GraphQLNode": {"endpoint": "http://127.0.0.1:9/graphql"}}


def build(node_type, config):
    registry = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    builder.add_node(node_type, "n", config)
    return builder.build(registry)


@pytest.mark.parametrize("node_type,key,value,expected", BUILD_TIME, ids=[f"{row[0]}-{row[1]}" for row in BUILD_TIME])
def test_a_setting_of_the_wrong_kind_fails_the_build(node_type, key, value, expected):
    base = BASE_CONFIG.get(node_type, {})
    with pytest.raises(RuntimeError) as raised:
        build(node_type, dict(base, **{key: value}))
    assert f"invalid input '{key}': expected {expected}" in chain_text(raised.value)
    build(node_type, dict(base, **{key: None}))  # None keeps the default


def test_an_integer_is_taken_where_a_number_belongs():
    # An Integer percentage used to be read as absent: 95 percent CPU planned as the default 50.
    out = run("ResourceScalerNode", {"operation": "auto_scale", "current_instances": 2, "cpu_percent": 90})
    assert out["target_instances"] == 3
    out = run("ResourceScalerNode", {"operation": "auto_scale", "current_instances": 2})
    assert out["target_instances"] == 2


class ScaleCapture(http.server.BaseHTTPRequestHandler):
    bodies = []

    def do_PUT(self):  # noqa: N802 - the standard handler's name
        length = int(self.headers["Content-Length"])
        ScaleCapture.bodies.append(json.loads(self.rfile.read(length)))
        reply = b'{"kind": "Scale"}'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


@pytest.fixture
def cluster():
    server = http.server.HTTPServer(("127.0.0.1", 0), ScaleCapture)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    ScaleCapture.bodies = []
    yield f"http://127.0.0.1:{server.server_address[1]}"
    server.shutdown()
    server.server_close()


@pytest.mark.parametrize("given,sent", [({"replicas": 3}, 3), ({"replicas": None}, 1), ({}, 1)])
def test_a_deployment_is_scaled_to_the_count_given(cluster, given, sent):
    out = run("KubernetesNode", dict({"operation": "scale", "name": "web"}, **given), {"api_server": cluster})
    assert out["status"] == "200" or out["status"].startswith("200"), out
    assert ScaleCapture.bodies[-1]["spec"]["replicas"] == sent
