"""Constraint envelope, role envelope and task envelope documents in their canonical dict
forms (every always-written key present), for the envelope and cascade tests."""

import copy

FINANCIAL = {"max_transaction_cents": 1000, "max_cumulative_cents": 5000, "cumulative_period": "daily",
             "approval_threshold_cents": 500, "allowed_currencies": ["USD"], "spending_allowed": True}
OPERATIONAL = {"allowed_operations": ["read", "write"], "denied_operations": [], "resource_limits": {"cpu": 4},
               "max_concurrent_operations": 3, "require_approval_for": []}
DATA_ACCESS = {"data_classifications": ["public", "secret"], "pii_handling": "none", "allowed_data_sources": [],
               "denied_data_sources": ["hr"], "max_data_retention_days": None}


def address(text):
    kinds = {"D": "Department", "T": "Team", "R": "Role"}
    return {"segments": [{"node_type": kinds[p[0]], "sequence": int(p[1:])} for p in text.split("-")]}


def envelope(envelope_id="550e8400-e29b-41d4-a716-446655440000", **dimensions):
    """A constraint envelope; the named dimensions replace the defaults (financial only)."""
    dims = {"financial": FINANCIAL, "operational": None, "temporal": None, "data_access": None,
            "communication": None}
    dims.update(dimensions)
    return copy.deepcopy({
        "envelope_id": envelope_id, "version": "1", "issued_at": "2025-01-01T00:00:00Z", "expires_at": None,
        "issuer": "root", "subject": {"subject_type": "Agent", "id": "agent-1", "name": None},
        "dimensions": dims, "chain_ref": None, "context": None})


def wider(doc, **financial):
    out = copy.deepcopy(doc)
    out["dimensions"]["financial"].update(financial)
    return out


def role_envelope(at="D1-R1", env=None, version=1, **extra):
    return {"role_address": address(at), "envelope": env if env is not None else envelope(),
            "set_by": address("D1-R1"), "version": version, "created_at": "2025-01-15T10:30:00Z",
            "modified_at": "2025-01-15T10:30:00.250Z", "allow_bridge": False, **extra}


def task_envelope(at="D1-R1", env=None):
    return {"task_id": "t-1", "role_address": address(at), "envelope": env if env is not None else envelope(),
            "expires_at": "2030-01-01T00:00:00Z", "created_by": address("D1-R1")}
