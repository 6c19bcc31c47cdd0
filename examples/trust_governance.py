"""Signed trust records, then governance: an organisation's genesis record signed with its
Ed25519 key, trust issued to an agent and a delegation from a person to it, each verified;
a delegation record whose spending limit was raised after signing is refused. Then a role
in the organisation gets a constraint envelope, and the governance engine decides three
actions of an agent in that role (allowed, held for a person, blocked), each written as an
audit row.

    make build && PYTHONPATH=build/release/python python3 examples/trust_governance.py
"""

import json
import pathlib
import tempfile

import verided
from verided import VrixDelegationRecord, VrixDelegationScope


def trust_chain():
    key = verided.VrixKeyPair.generate()  # the organisation's signing key
    chain = verided.VrixVessChain(key)
    chain.set_genesis("acme")
    chain.sign_genesis()
    genesis = chain.genesis_record()
    print("genesis:", genesis.org_id, "signed by its own key:",
          genesis.signer_public_key == key.public_key_hex())
    chain.issue_trust("invoice-agent", 2)
    chain.verify()  # raises when a block or a signature does not hold
    print("trust level:", chain.get_agent_trust_level_verified("invoice-agent"))

    delegations = verided.VrixDelegationChain(key)
    scope = VrixDelegationScope("finance", ["read", "pay"], max_financial_cents=50_000)
    record = delegations.delegate_record("ada", "invoice-agent", ["llm_call", "tool_call"], 2, scope)
    delegations.verify()
    sent = record.to_dict()  # the form a record travels in
    received = VrixDelegationRecord.from_dict(sent)  # checks the signature again
    print("delegation:", received.delegator, "->", received.delegate, received.capabilities)

    tampered = dict(sent, scope=dict(sent["scope"], max_financial_cents=5_000_000))
    try:
        VrixDelegationRecord.from_dict(tampered)
    except ValueError as refused:
        print("tampered:", refused)


ORG = {"org_id": "acme", "name": "Acme", "departments": [
    {"id": "finance", "name": "Finance", "head_role_id": "cfo",
     "roles": [{"id": "cfo", "name": "CFO"}, {"id": "clerk", "name": "Clerk"}]}]}


def address(text):
    """A role address such as D1-R1-R2 in the form envelopes carry it."""
    kinds = {"D": "Department", "T": "Team", "R": "Role"}
    return {"segments": [{"node_type": kinds[part[0]], "sequence": int(part[1:])}
                         for part in text.split("-")]}


def clerk_envelope(engine):
    """The clerk (D1-R1-R2) may do what a supervised role may, but paying needs a person's
    approval and deleting the ledger is never allowed. Set by the CFO (D1-R1)."""
    envelope = json.loads(engine.default_envelope_for_posture("supervised"))
    envelope["dimensions"]["operational"].update(
        {"require_approval_for": ["pay_invoice"], "denied_operations": ["delete_ledger"]})
    now = "2026-01-05T09:00:00Z"
    return json.dumps({"role_address": address("D1-R1-R2"), "envelope": envelope,
                       "set_by": address("D1-R1"), "version": 1,
                       "created_at": now, "modified_at": now})


def governance(audit_dir):
    engine = verided.ZarnGovernanceEngine(json.dumps(ORG))
    engine.set_role_envelope(clerk_envelope(engine))
    recorder = verided.ZarnRecorder.file_backed(engine, str(audit_dir))
    agent = verided.ZarnGovernedAgent.with_recorder(recorder, "D1-R1-R2", "supervised")
    for action in ["read_invoice", "pay_invoice", "delete_ledger"]:
        agent.register_tool(action)
        verdict = agent.check_tool(action)
        print(f"{action}: {verdict.zone} (allowed={verdict.allowed})")
    rows = (audit_dir / "zone2-guardian.jsonl").read_text().splitlines()
    row = json.loads(rows[-1])
    print("audit row:", {key: row[key] for key in ("role_address", "posture", "action", "zone",
                                                  "reason", "tier")})


def main():
    trust_chain()
    with tempfile.TemporaryDirectory() as folder:
        governance(pathlib.Path(folder))


if __name__ == "__main__":
    main()
