"""The enterprise and administration families through the Python face: the default registry
offers their types, an audit signature made in a workflow verifies with Python's own hmac,
and the nodes' outputs arrive as plain Python values."""

import hashlib
import hmac
import json
import uuid

import pytest

import verided

FAMILIES = [
    "UserManagementNode", "SecurityEventNode", "DataLineageNode", "EnterpriseAuditLoggerNode",
    "TenantAssignmentNode", "DataRetentionPolicyNode", "GDPRComplianceNode",
]

KEY = "py-audit-signing-key"


def run_one(node_type, inputs, config=None):
    registry = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    builder.add_node(node_type, "n", config or {})
    return verided.Runtime(registry).execute(builder.build(registry), inputs)["results"]["n"]


def netstring(item):
    data = item.encode() if isinstance(item, str) else item
    return str(len(data)).encode() + b":" + data + b","


def test_default_registry_offers_the_families():
    registry = verided.NodeRegistry()
    for name in FAMILIES:
        assert registry.has_type(name), name


def test_audit_signature_verifies_with_the_standard_library():
    inputs = {"event_type": "export", "actor_id": "ann", "action": "download",
              "metadata": {"b": [1, 2.5], "a": "é"}, "regulatory_scope": ["SOX"]}
    out = run_one("EnterpriseAuditLoggerNode", inputs, {"signing_key": "  " + KEY + "  "})
    assert uuid.UUID(out["audit_id"]).version == 4 and out["stored"] is True
    metadata = json.dumps(inputs["metadata"], sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    fields = ["verided.audit.entry.v2", out["audit_id"], "export", "ann", "user", "{}", "download", "unknown",
              "default", metadata, "1", "SOX", out["timestamp"]]
    message = b"".join(netstring(f) for f in fields)
    assert out["signature"] == hmac.new(KEY.encode(), message, hashlib.sha256).hexdigest()


def test_errors_never_show_the_signing_key():
    with pytest.raises(RuntimeError) as raised:
        run_one("EnterpriseAuditLoggerNode", {"actor_id": "ann"}, {"signing_key": KEY})
    assert "missing required input: event_type" in str(raised.value)
    assert KEY not in str(raised.value)
    with pytest.raises(RuntimeError) as refused:
        run_one("EnterpriseAuditLoggerNode", {}, {"signing_key": "   "})
    assert "failed to create node 'n' (type: EnterpriseAuditLoggerNode)" in str(refused.value)


def test_retention_report_and_user_record_reach_python_as_plain_values():
    report = run_one("DataRetentionPolicyNode",
                     {"operation": "report", "records": [{"id": "a", "created_at": 0, "category": "logs"}]})
    assert report["report"]["compliance_rate"] == 0.0
    assert report["report"]["categories"] == {"logs": {"expired": 1, "retained": 0}}
    user = run_one("UserManagementNode", {"operation": "create", "user_data": {"name": "Ann", "tags": ["x"]}})
    assert user["success"] is True and user["user"]["name"] == "Ann" and user["user"]["tags"] == ["x"]
    assert user["user"]["created_at"] == user["user"]["updated_at"]
