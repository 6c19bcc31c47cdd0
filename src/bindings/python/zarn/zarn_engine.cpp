/*
 * Publishes the governance engine to Python as one class: a table ties each Python method name to
 * a free function, its documentation and its argument names. The functions are declared in the
 * methods header, and apart from the repr this code holds no behaviour of its own. A call from
 * Python goes through the table to the bound function, which reaches the engine through the
 * object's shared handle. Much of the contract for callers stands in the texts, above all the
 * order of calls for held actions, bridges and audit anchors, so a change in behaviour needs a
 * change of text as well.
 */
#include "bindings/python/zarn/zarn_engine.hpp"

#include "bindings/python/zarn/zarn_engine_methods.hpp"

namespace verided::py {

namespace zarn_engine_ops {

// The k...Doc constants are shown to Python users at run time, so they are part of the interface
// and not notes for maintainers. Short texts stand directly in the table below; the longer ones
// are kept here so that the table stays readable.
constexpr const char* kEngineDoc =
    "The thread-safe primary entry point for organisational governance.\n"
    "\n"
    "Built from an organisation definition given as JSON, which is compiled into its tree of\n"
    "role addresses. Raises ValueError when the definition is not valid JSON of that shape or\n"
    "when the organisation fails to compile.";

// First step of the held-action cycle: a held verdict leaves an entry that approve_held_action or
// reject_held_action then settles by its action id, and retry_held_action verifies an approved one
// again.
constexpr const char* kVerifyDoc =
    "Verifies one action of a role against its effective envelope and returns the verdict.\n"
    "\n"
    "`context` maps names to numbers (for example a transaction amount); `resource` declares\n"
    "the data source the action reads. A held verdict leaves a pending held action in the\n"
    "engine.";
// Takes the same arguments as verify_action but gives a list: an address with three role levels
// yields three verdicts, the first for the shallowest role and the last for the deepest.
constexpr const char* kVerifyChainDoc =
    "Verifies the action at every role level of the address, shallowest first, and returns\n"
    "one verdict per level.";
// Approval has to come before the retry. Callers must act on the verdict returned here and not on
// the approval, because the second run can end differently when the envelopes have changed in
// between.
constexpr const char* kRetryDoc =
    "Re-runs the whole verification of an approved held action with its recorded inputs and\n"
    "returns the fresh verdict; approval grants nothing by itself.";
// The approver arrives as plain text, so the Python application has to establish who is calling
// before it passes a name on. Approval only changes the state of the held action; running it again
// is a separate call.
constexpr const char* kApproveDoc =
    "Moves a pending held action to Approved.\n"
    "\n"
    "The approver is a recorded attribution, not an authenticated identity: the caller vouches\n"
    "for it. It must name somebody, and the role that requested the action (or a role below\n"
    "it) cannot release its own hold. Retrying re-runs the whole verification.";
// Not a mirror of the approval text: the rules about naming somebody and about releasing one's own
// hold are stated for approving only. Keep the two apart when editing either.
constexpr const char* kRejectDoc =
    "Moves a pending held action to Rejected.\n"
    "\n"
    "The rejector is a recorded attribution, kept as given; the caller vouches for it.";
// "Now" is part of the contract: this method has no time argument. A caller that needs to state
// the request time uses check_access_with_env, which makes the same engine call as this one when
// no time is given.
constexpr const char* kCheckAccessDoc =
    "Decides whether a role (config role id or node address) may read the knowledge item\n"
    "under the given trust posture, now.";
// A `now` that cannot be read raises an error and does not fall back to the present, so a mistyped
// time is not silently replaced by the current one.
constexpr const char* kCheckAccessEnvDoc =
    "Decides access as `check_access`, at the request time `now` (RFC 3339) when given.\n"
    "\n"
    "`now` drives time-based policy enforcement: take it from a clock you trust, never from\n"
    "request data, since a forward-dated value can make an expired policy look live.";
constexpr const char* kGetContextDoc =
    "The frozen governance context of the role under the trust posture: its allowed actions,\n"
    "compartments and effective clearance.";
// Because two stages are left out, the explanation can show access as allowed while check_access
// refuses the same request, for instance once a rate limit is reached. Enforcement must therefore
// stay with check_access or check_access_with_env.
constexpr const char* kExplainAccessDoc =
    "Decides access as `check_access` does, without its rate-limit and circuit-breaker stages,\n"
    "and explains what each step of the decision found. For people, not for enforcement.";
// A grant replaces and does not merge: a role that holds compartments "a" and "b" and is then
// granted only "b" no longer has "a". To add a compartment, pass the full list again.
constexpr const char* kGrantDoc =
    "Grants the role (config role id or node address) an active clearance up to `max_clearance`,\n"
    "with the NDA signed and the given compartments; replaces any clearance it held.";
// The table sets expiry_hours to 24 when it is left out. An expired designation can still be read
// through get_vacancy_designation, while is_role_vacant counts only one in force, so use the
// latter to learn whether the role is covered.
constexpr const char* kSetDesignationDoc =
    "Names an acting occupant (a config role id) for a vacant or suspended role for `expiry_hours`\n"
    "hours, replacing any earlier designation. `designated_by` is an attribution the caller\n"
    "vouches for, not an authenticated identity.";
// This path stores a bridge that is already approved, without the pending step that request_bridge
// and approve_bridge go through. That is why the text puts the duty to vouch for it on the caller.
constexpr const char* kCreateBridgeDoc =
    "Stores an approved bridge given as JSON, replacing one with its id. The bridge is an\n"
    "attribution the caller vouches for: never take it from an unauthenticated request.";
// Takes a bridge object, where create_bridge takes JSON text. The id it returns is what
// approve_bridge and reject_bridge expect. Since a copy is stored, the caller's own object does
// not follow the later status.
constexpr const char* kRequestBridgeDoc =
    "Stores a copy of the bridge as pending approval by a role at or above the lowest common\n"
    "ancestor of its endpoints, and returns its id.";
// compute_bridge_lca gives the ancestor of the two endpoints, which helps in choosing an approver:
// that role itself qualifies, as does one above it.
constexpr const char* kApproveBridgeDoc =
    "Approves a pending bridge. The approver must be a role of the organisation at or above the\n"
    "bridge's lowest common ancestor; it is an attribution the caller vouches for.";
constexpr const char* kRejectBridgeDoc =
    "Rejects a pending bridge with the reason, under the same checks as approve_bridge.";
constexpr const char* kGetRoleEnvDoc = "The role envelope stored for the address, or None.";
// Envelopes are best stored from the top down: the ancestor's first, then the role's, then the
// task's, because each is checked against the wider one above it.
constexpr const char* kSetRoleEnvDoc =
    "Stores a role envelope given as JSON; refused when it would widen its nearest ancestor's\n"
    "envelope.";
constexpr const char* kSetTaskEnvDoc =
    "Stores a task envelope given as JSON; refused when it would widen its role's envelope.";
// Task envelopes are removed by task id, whereas role envelopes are looked up by role address, so
// the two kinds of key are not interchangeable.
constexpr const char* kDeleteTaskEnvDoc = "Removes the task envelope stored under the id.";

// Chaining works on returned values. Record the first anchor with the genesis value as
// previous_hash and take the hash, say h1, from the anchor that comes back; the second anchor then
// carries h1. The object passed in is left unchanged, so its own hash may not be h1 and must not
// be used for the link. A wrong link is accepted here and shows up only in verify_audit_chain().
constexpr const char* kRecordAnchorDoc =
    "Appends the anchor to the engine's audit-anchor chain and returns it as recorded.\n"
    "\n"
    "The hash the anchor carries is ignored: the returned anchor holds the hash recomputed\n"
    "from its fields. Neither previous_hash nor sequence is checked here; chain each anchor to\n"
    "last_audit_anchor_hash() (the all-zero genesis value for the first) and let\n"
    "verify_audit_chain() find a wrong link. Raises ValueError when the metadata is neither\n"
    "null nor a JSON object.";
// Being a copy, a snapshot does not grow: anchors recorded afterwards need a new call. Ids are
// compared for equality, so a prefix of an envelope id finds nothing.
constexpr const char* kEnvelopeSnapshotDoc =
    "A frozen copy of every anchor whose envelope id equals `envelope_id`, in append order;\n"
    "an unknown id gives an empty snapshot.";

// Fixed text that ignores the object, so printing an engine calls nothing in it, takes none of its
// locks and shows nothing of the organisation.
std::string engine_repr(const zarn::PyGovernanceEngine&) { return "ZarnGovernanceEngine(...)"; }

}  // namespace zarn_engine_ops

// Both namespaces are opened because the texts and the repr live in the ops namespace and the
// bound functions in zarn. A name added to both would become ambiguous here.
ClassDef<zarn::PyGovernanceEngine> PyClass<zarn::PyGovernanceEngine>::define() {
  using namespace zarn_engine_ops;
  using namespace zarn;
  // Each row's names must follow the C++ parameter order after `self`: check_access_with_env takes
  // role_id, knowledge_item, posture and now, and its row lists them so. Renaming one breaks
  // Python callers that pass it by keyword. arg(name, none) makes an argument optional and needs a
  // parameter that can be empty, as `now` is a std::optional. To add a method, declare the
  // function in the methods header and add its row here.
  return ClassDef<PyGovernanceEngine>("ZarnGovernanceEngine", kEngineDoc)
      .constructor<&make_engine>({"org_def_json"})
      .method<&verify_action>("verify_action", kVerifyDoc,
                              {"role_address", "action", arg("context", none), arg("resource", none)})
      .method<&verify_action_chain>("verify_action_chain", kVerifyChainDoc,
                                    {"role_address", "action", arg("context", none), arg("resource", none)})
      .method<&get_context>("get_context", kGetContextDoc, {"role_address", "posture"})
      .method<&retry_held_action>("retry_held_action", kRetryDoc, {"action_id"})
      .method<&approve_held_action>("approve_held_action", kApproveDoc, {"action_id", "approver"})
      .method<&reject_held_action>("reject_held_action", kRejectDoc, {"action_id", "rejector", "reason"})
      .method<&check_access>("check_access", kCheckAccessDoc, {"role_id", "knowledge_item", "posture"})
      .method<&check_access_with_env>("check_access_with_env", kCheckAccessEnvDoc,
                                      {"role_id", "knowledge_item", "posture", arg("now", none)})
      .method<&explain_access>("explain_access", kExplainAccessDoc, {"role_id", "knowledge_item", "posture"})
      .method<&create_ksp>("create_ksp", "Adds a knowledge-sharing policy given as JSON, replacing one with its id.",
                           {"ksp_json"})
      .method<&get_ksps>("get_ksps", "Every stored knowledge-sharing policy, as one JSON array ordered by id.")
      .method<&grant_clearance>("grant_clearance", kGrantDoc,
                                {"role_id", "max_clearance", arg("compartments", none)})
      .method<&revoke_clearance>("revoke_clearance",
                                 "Removes the clearance of the role (config role id or node address); a role "
                                 "without one is not an error.",
                                 {"role_id"})
      .method<&record_audit_anchor>("record_audit_anchor", kRecordAnchorDoc, {"anchor"})
      .method<&verify_audit_chain>("verify_audit_chain",
                                   "Walks the audit-anchor chain; a broken chain is reported in the result, never "
                                   "raised.")
      .method<&iter_audit_anchors>("iter_audit_anchors",
                                   "Copies of every anchor of the chain, in append order, as a new list.")
      .method<&last_audit_anchor_hash>("last_audit_anchor_hash",
                                       "The hash of the newest anchor, or None for an empty chain.")
      .method<&audit_anchor_count>("audit_anchor_count", "The number of anchors in the chain.")
      .method<&envelope_snapshot>("envelope_snapshot", kEnvelopeSnapshotDoc, {"envelope_id"})
      .method<&get_role_envelope>("get_role_envelope", kGetRoleEnvDoc, {"role_address"})
      .method<&set_role_envelope>("set_role_envelope", kSetRoleEnvDoc, {"envelope_json"})
      .method<&set_task_envelope>("set_task_envelope", kSetTaskEnvDoc, {"envelope_json"})
      .method<&delete_task_envelope>("delete_task_envelope", kDeleteTaskEnvDoc, {"task_id"})
      .method<&list_bridges>("list_bridges", "Every stored bridge, whatever its status, in ascending id order.")
      .method<&remove_bridge>("remove_bridge", "Removes the bridge with exactly this id, if there is one.",
                              {"bridge_id"})
      .method<&create_bridge>("create_bridge", kCreateBridgeDoc, {"bridge_json"})
      .method<&request_bridge>("request_bridge", kRequestBridgeDoc, {"bridge"})
      .method<&approve_bridge>("approve_bridge", kApproveBridgeDoc, {"bridge_id", "approver_address"})
      .method<&reject_bridge>("reject_bridge", kRejectBridgeDoc, {"bridge_id", "rejector_address", "reason"})
      .method<&compute_bridge_lca>("compute_bridge_lca", "The lowest common ancestor of two roles of the organisation.",
                                   {"role_a", "role_b"})
      .method<&overdue_bridges>("overdue_bridges", "The active bridges whose next review is already past.")
      .method<&verify_bridge_access>("verify_bridge_access",
                                     "The verdict on an action across a department boundary: auto-approved within "
                                     "one department, blocked across departments.",
                                     {"source_address", "target_address", "action"})
      .method<&export_rbac_matrix>("export_rbac_matrix",
                                   "Every role against every operation its role envelope names, each cell a fresh "
                                   "verification.")
      .method<&get_node>("get_node", "The node stored under exactly this address text, or None.", {"address"})
      .method<&get_node_by_role_id>("get_node_by_role_id", "The node of a config role id, or None.", {"role_id"})
      .method<&resolve_role_id>("resolve_role_id",
                                "The config role id of a node address or of a config role id, or None.",
                                {"identifier"})
      .method<&list_roles>("list_roles", "One summary per role, in ascending order of the address text.")
      .method<&describe_address>("describe_address", "The address described by the roles along its path.",
                                 {"address"})
      .method<&get_vacancy_status>("get_vacancy_status",
                                   "How many roles are vacant in the organisation definition; designations are not "
                                   "counted.")
      .method<&set_vacancy_designation>("set_vacancy_designation", kSetDesignationDoc,
                                        {"role_address", "acting_occupant", "designated_by", arg("expiry_hours", 24)})
      .method<&get_vacancy_designation>("get_vacancy_designation",
                                        "The designation stored under exactly this address text, expired or not, "
                                        "or None.",
                                        {"role_address"})
      .method<&remove_vacancy_designation>("remove_vacancy_designation",
                                           "Removes the designation stored under exactly this address text, if any.",
                                           {"role_address"})
      .method<&is_role_vacant>("is_role_vacant",
                               "Whether the role is vacant with no designation in force; None when no node has "
                               "exactly this address text.",
                               {"role_address"})
      .method<&is_role_suspended>("is_role_suspended",
                                  "Whether the role is suspended under a vacant parent; None when no node has "
                                  "exactly this address text.",
                                  {"role_address"})
      .method<&compute_envelope>("compute_envelope",
                                 "The role's effective envelope, narrowed by the task envelope when `task_id` is given.",
                                 {"role_address", arg("task_id", none)})
      .method<&explain_envelope>("explain_envelope",
                                 "How the role's effective envelope comes about: its chain and the envelopes stored "
                                 "along it.",
                                 {"role_address"})
      .method<&default_envelope_for_posture>("default_envelope_for_posture",
                                             "The bootstrap default envelope of a trust posture, as indented JSON.",
                                             {"posture"})
      .method<&check_degenerate_envelope>("check_degenerate_envelope",
                                          "Findings of dimensions so tight that an agent cannot do useful work.",
                                          {"envelope_json"})
      .method<&check_passthrough_envelope>("check_passthrough_envelope",
                                           "A finding when the envelope constrains no dimension at all.",
                                           {"envelope_json"})
      .method<&check_gradient_dereliction>("check_gradient_dereliction",
                                           "Findings of never-delegated actions placed outside the held zone.",
                                           {"action_zones", "never_delegated"})
      .method<&validate_envelope_health>("validate_envelope_health", "Every health warning of the envelope.",
                                         {"envelope_json"})
      .repr<&engine_repr>();
}

}  // namespace verided::py
