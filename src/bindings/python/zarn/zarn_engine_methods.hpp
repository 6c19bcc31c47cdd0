// The methods of `ZarnGovernanceEngine`, one declaration per Python method, defined in the
// file of their group and bound in zarn_engine.cpp. Each converts its arguments, calls the
// engine and wraps the result; an engine failure is a RuntimeError with its text.
//
// Thread safety: requires the interpreter lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bindings/python/enterprise_security/audit_anchor.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/zarn/zarn_address.hpp"
#include "bindings/python/zarn/zarn_bridge.hpp"
#include "bindings/python/zarn/zarn_chain.hpp"
#include "bindings/python/zarn/zarn_clearance.hpp"
#include "bindings/python/zarn/zarn_engine.hpp"
#include "bindings/python/zarn/zarn_envelopes.hpp"
#include "bindings/python/zarn/zarn_knowledge.hpp"
#include "bindings/python/zarn/zarn_org.hpp"
#include "bindings/python/frame/amount_arg.hpp"
#include "bindings/python/zarn/zarn_rbac.hpp"
#include "bindings/python/zarn/zarn_snapshot.hpp"
#include "bindings/python/zarn/zarn_vacancy.hpp"
#include "bindings/python/zarn/zarn_values.hpp"
#include "bindings/python/zarn/zarn_verdict.hpp"
#include "core/result.hpp"

namespace verided::py::zarn {

// Every context value is a number a limit may be measured against: a bool is refused rather
// than taken for 1.0.
using ContextArg = std::optional<std::map<std::string, AmountArg>>;

// ---- construction and verification ----
Result<PyGovernanceEngine, ErrorValue> make_engine(std::string_view org_def_json);
// An absent `context` or `resource` arrives as an empty optional, which stays distinct from an
// empty map or an empty string.
Result<PyGovernanceVerdict, ErrorValue> verify_action(const PyGovernanceEngine& self, std::string_view role_address,
                                                      std::string_view action, ContextArg context,
                                                      std::optional<std::string> resource);
// Takes the same arguments as `verify_action` but returns a list of verdicts, so callers must not
// expect a single one.
Result<std::vector<PyGovernanceVerdict>, ErrorValue> verify_action_chain(const PyGovernanceEngine& self,
                                                                         std::string_view role_address,
                                                                         std::string_view action, ContextArg context,
                                                                         std::optional<std::string> resource);

// Fails on a malformed address, then on an unknown posture, and only then on an engine failure.
Result<PyGovernanceContext, ErrorValue> get_context(const PyGovernanceEngine& self, std::string_view role_address,
                                                    std::string_view posture);

// ---- held actions ----
Result<PyGovernanceVerdict, ErrorValue> retry_held_action(const PyGovernanceEngine& self, std::uint64_t action_id);
// The approver is plain text whose form the binding does not check.
Result<void, ErrorValue> approve_held_action(const PyGovernanceEngine& self, std::uint64_t action_id,
                                             std::string_view approver);
Result<void, ErrorValue> reject_held_action(const PyGovernanceEngine& self, std::uint64_t action_id,
                                            std::string_view rejector, std::string_view reason);

// ---- knowledge access ----
Result<PyAccessDecision, ErrorValue> check_access(const PyGovernanceEngine& self, std::string_view role_id,
                                                  const PyKnowledgeItem& knowledge_item, std::string_view posture);
// Adds to the arguments of `check_access` only an optional `now`, which is passed as text.
Result<PyAccessDecision, ErrorValue> check_access_with_env(const PyGovernanceEngine& self, std::string_view role_id,
                                                           const PyKnowledgeItem& knowledge_item,
                                                           std::string_view posture, std::optional<std::string> now);

// Takes the arguments of `check_access` but returns its own decision type, so the two results are
// not interchangeable.
Result<PyExplainedAccessDecision, ErrorValue> explain_access(const PyGovernanceEngine& self, std::string_view role_id,
                                                             const PyKnowledgeItem& knowledge_item,
                                                             std::string_view posture);

// ---- knowledge-sharing policies ----
Result<void, ErrorValue> create_ksp(const PyGovernanceEngine& self, std::string_view ksp_json);
// Returns all policies as one JSON text, not as a list of objects. A failure of the policy store
// is reported as an engine failure.
Result<std::string, ErrorValue> get_ksps(const PyGovernanceEngine& self);

// ---- clearances ----
Result<void, ErrorValue> grant_clearance(const PyGovernanceEngine& self, std::string_view role_id,
                                         std::string_view max_clearance,
                                         std::optional<std::vector<std::string>> compartments);
// The role id is passed on as given; a shape check here would refuse identifiers that are not
// addresses.
Result<void, ErrorValue> revoke_clearance(const PyGovernanceEngine& self, std::string_view role_id);

// ---- envelopes ----
Result<std::optional<PyRoleEnvelope>, ErrorValue> get_role_envelope(const PyGovernanceEngine& self, std::string_view role_address);
// Fails in two stages: unreadable JSON is a `value_error` and stores nothing, while an envelope
// the engine refuses is an `engine_error`. Thresholds that break their rules belong to the second
// stage.
Result<void, ErrorValue> set_role_envelope(const PyGovernanceEngine& self, std::string_view envelope_json);
// Follows the two stages of `set_role_envelope`, with a reader of its own and "invalid task
// envelope JSON" at the head of the first error.
Result<void, ErrorValue> set_task_envelope(const PyGovernanceEngine& self, std::string_view envelope_json);
// The task id is not checked here, so any refusal comes from the engine.
Result<void, ErrorValue> delete_task_envelope(const PyGovernanceEngine& self, std::string_view task_id);

// ---- organisation queries ----
Result<std::optional<PyOrgNode>, ErrorValue> get_node(const PyGovernanceEngine& self, std::string_view address);
// Returns nothing both when the role id is unknown and when the engine has no organisation.
// `get_node` differs in that a malformed address is an error there, and only a well-formed one
// without a node gives nothing.
std::optional<PyOrgNode> get_node_by_role_id(const PyGovernanceEngine& self, std::string_view role_id);
// Has no error path: an identifier that does not resolve gives an empty optional.
std::optional<std::string> resolve_role_id(const PyGovernanceEngine& self, std::string_view identifier);
std::vector<PyRoleSummary> list_roles(const PyGovernanceEngine& self);
// A malformed address is an error, but a missing organisation is not: the address text then comes
// back with " (not found in org)" after it.
Result<std::string, ErrorValue> describe_address(const PyGovernanceEngine& self, std::string_view address);

// ---- vacancies ----
PyVacancyStatus get_vacancy_status(const PyGovernanceEngine& self);
// The two names are taken by value so that they can be moved into the designation. The time it is
// built from is the engine's own `now()`, not a clock read in the binding.
Result<void, ErrorValue> set_vacancy_designation(const PyGovernanceEngine& self, std::string_view role_address,
                                                 std::string acting_occupant, std::string designated_by,
                                                 std::int64_t expiry_hours);
// Has three outcomes to keep apart: an error, success with no designation, and success with one.
Result<std::optional<PyVacancyDesignation>, ErrorValue> get_vacancy_designation(const PyGovernanceEngine& self,
                                                                                std::string_view role_address);
// The address is not checked for shape here, unlike in `is_role_vacant`, so malformed text goes to
// the engine.
Result<void, ErrorValue> remove_vacancy_designation(const PyGovernanceEngine& self, std::string_view role_address);
// An empty optional means the engine gave no answer and must not be read as false. A malformed
// address is an error instead.
Result<std::optional<bool>, ErrorValue> is_role_vacant(const PyGovernanceEngine& self, std::string_view role_address);
// Shares the three-way answer of `is_role_vacant`, including the error for a malformed address.
Result<std::optional<bool>, ErrorValue> is_role_suspended(const PyGovernanceEngine& self,
                                                          std::string_view role_address);

// ---- bridges ----
Result<std::vector<PyBridge>, ErrorValue> list_bridges(const PyGovernanceEngine& self);
Result<void, ErrorValue> remove_bridge(const PyGovernanceEngine& self, std::string_view bridge_id);
// Takes a bridge as JSON text, whereas `request_bridge` takes a bridge object already built in
// Python.
Result<void, ErrorValue> create_bridge(const PyGovernanceEngine& self, std::string_view bridge_json);
// Returns the id text that the engine gives for the request; `approve_bridge` and `reject_bridge`
// take a bridge id to name the one they decide.
Result<std::string, ErrorValue> request_bridge(const PyGovernanceEngine& self, const PyBridge& bridge);
Result<void, ErrorValue> approve_bridge(const PyGovernanceEngine& self, std::string_view bridge_id,
                                        std::string_view approver_address);
Result<void, ErrorValue> reject_bridge(const PyGovernanceEngine& self, std::string_view bridge_id,
                                       std::string_view rejector_address, std::string_view reason);
// Neither role text is checked in the binding, so every failure here is an engine failure.
Result<PyAddress, ErrorValue> compute_bridge_lca(const PyGovernanceEngine& self, std::string_view role_a,
                                                 std::string_view role_b);
// Returns the same kind of list as `list_bridges`, empty when the engine finds none.
Result<std::vector<PyBridge>, ErrorValue> overdue_bridges(const PyGovernanceEngine& self);
// Both addresses are checked before the engine is asked, the source first; the action text is
// passed on as it is.
Result<PyGovernanceVerdict, ErrorValue> verify_bridge_access(const PyGovernanceEngine& self,
                                                             std::string_view source_address,
                                                             std::string_view target_address, std::string_view action);

// ---- permission matrix ----
PyRbacMatrix export_rbac_matrix(const PyGovernanceEngine& self);

// ---- effective envelopes ----
Result<PyEffectiveEnvelopeSnapshot, ErrorValue> compute_envelope(const PyGovernanceEngine& self,
                                                                 std::string_view role_address,
                                                                 std::optional<std::string> task_id);
// Needs an organisation in the engine: without one, even a well-formed address is answered with a
// "role not found" error.
Result<std::string, ErrorValue> explain_envelope(const PyGovernanceEngine& self, std::string_view role_address);
// Ignores `self`, so every engine gives the same text for the same posture. Its one failure is a
// posture that cannot be parsed.
Result<std::string, ErrorValue> default_envelope_for_posture(const PyGovernanceEngine& self, std::string_view posture);

// ---- envelope health checks ----
Result<std::vector<PyDegenerateWarning>, ErrorValue> check_degenerate_envelope(const PyGovernanceEngine& self,
                                                                               std::string_view envelope_json);
// Differs from `check_degenerate_envelope` only in the governance check it runs; input and warning
// type are the same.
Result<std::vector<PyDegenerateWarning>, ErrorValue> check_passthrough_envelope(const PyGovernanceEngine& self,
                                                                                std::string_view envelope_json);
// The type does not fix the length of the inner lists, so a pair of the wrong length is refused at
// run time with a type error. Both arguments are by value, which lets the action texts be moved
// out.
Result<std::vector<PyDegenerateWarning>, ErrorValue> check_gradient_dereliction(
    const PyGovernanceEngine& self, std::vector<std::vector<std::string>> action_zones,
    std::vector<std::string> never_delegated);
// Returns `PyEnvelopeWarning`, not the `PyDegenerateWarning` of the checks above.
Result<std::vector<PyEnvelopeWarning>, ErrorValue> validate_envelope_health(const PyGovernanceEngine& self,
                                                                            std::string_view envelope_json);

// ---- audit anchors ----
using enterprise_security::PyAuditAnchor;
// The anchor passed in is const, so the outcome of recording is to be read from the returned
// anchor.
Result<PyAuditAnchor, ErrorValue> record_audit_anchor(const PyGovernanceEngine& self, const PyAuditAnchor& anchor);
// The list is returned by value; anchors recorded later do not appear in it.
std::vector<PyAuditAnchor> iter_audit_anchors(const PyGovernanceEngine& self);
// The signature has neither an error nor an empty case, so an unknown id has no separate signal in
// the return type.
PyEnvelopeSnapshot envelope_snapshot(const PyGovernanceEngine& self, std::string_view envelope_id);
// The outcome travels inside the result object, so a caller must inspect it rather than wait for
// an error.
PyChainVerificationResult verify_audit_chain(const PyGovernanceEngine& self);
// An empty optional is distinct from an empty hash text.
std::optional<std::string> last_audit_anchor_hash(const PyGovernanceEngine& self);
std::uint64_t audit_anchor_count(const PyGovernanceEngine& self);

}  // namespace verided::py::zarn
