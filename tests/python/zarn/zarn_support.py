"""Shared by the governance binding tests: one small organisation, and envelope documents
built from the engine's own posture defaults so that every field is in its written form."""

import json

import verided._verided as native

# D1-R1 cto; D1-R1-R2 dev; D1-R1-R3 gone (vacant); D1-R1-T1-R1 lead, D1-R1-T1-R1-R2 qa;
# D2-R1 coo.
ORG = {
    "org_id": "acme",
    "name": "Acme",
    "departments": [
        {
            "id": "eng", "name": "Engineering", "head_role_id": "cto",
            "roles": [
                {"id": "cto", "name": "CTO"},
                {"id": "dev", "name": "Developer"},
                {"id": "gone", "name": "Departed", "is_vacant": True},
            ],
            "teams": [
                {"id": "core", "name": "Core", "lead_role_id": "lead",
                 "roles": [{"id": "lead", "name": "Lead"}, {"id": "qa", "name": "QA"}]},
            ],
        },
        {"id": "ops", "name": "Operations", "head_role_id": "coo", "roles": [{"id": "coo", "name": "COO"}]},
    ],
}


def engine():
    return native.ZarnGovernanceEngine(json.dumps(ORG))


def segments(address):
    """The address wire form of a canonical address text."""
    kinds = {"D": "Department", "T": "Team", "R": "Role"}
    return {"segments": [{"node_type": kinds[p[0]], "sequence": int(p[1:])} for p in address.split("-")]}


def envelope(posture="delegated", **dimensions):
    """A constraint envelope document: the posture default with the given dimensions
    replaced (a value of None clears a dimension)."""
    doc = json.loads(native.ZarnGovernanceEngine(json.dumps(ORG)).default_envelope_for_posture(posture))
    for name, value in dimensions.items():
        if isinstance(value, dict) and doc["dimensions"].get(name) is not None:
            doc["dimensions"][name].update(value)
        else:
            doc["dimensions"][name] = value
    return doc


def role_envelope(address, env=None, version=1, allow_bridge=None, set_by="D1-R1"):
    doc = {
        "role_address": segments(address),
        "envelope": env if env is not None else envelope(),
        "set_by": segments(set_by),
        "version": version,
        "created_at": "2025-01-15T10:30:00Z",
        "modified_at": "2025-01-15T10:30:00.250Z",
    }
    if allow_bridge is not None:
        doc["allow_bridge"] = allow_bridge
    return json.dumps(doc)


def task_envelope(task_id, address, env=None, expires_at="2030-01-01T00:00:00Z"):
    return json.dumps({
        "task_id": task_id,
        "role_address": segments(address),
        "envelope": env if env is not None else envelope(),
        "expires_at": expires_at,
        "created_by": segments("D1-R1"),
    })
