// What the recomposer proposes for a failed plan: an overall strategy, a free-text
// description and typed actions on the plan's nodes. The same JSON form is the recomposer's
// reply, the monitor's recovery input and the Python classes' text form.
//
// Actions are tagged by a "type" member that may stand anywhere in the object (or first in
// the array form); strategies are upper-case names, action tags snake_case, and the two
// vocabularies never mix. Plain values; the readers check shape and types only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"

namespace verided::pellix::agents {

// Each value is an index into the names below, for writing through strategy_name and for the
// reader's EnumNames alike. Restructure is 3 and pairs with "RESTRUCTURE", so change both lists
// together.
enum class RecompositionStrategy : std::uint8_t { Retry, Replace, Skip, Restructure, Abort };
inline constexpr std::array<std::string_view, 5> kRecompositionStrategyNames = {"RETRY", "REPLACE", "SKIP",
                                                                                "RESTRUCTURE", "ABORT"};
// "RETRY", "REPLACE", ...
std::string_view strategy_name(RecompositionStrategy strategy);

// One proposed change, held as one of the alternatives in Variant. Each alternative supplies a
// kTag and a json_record(), which the tagged writer combines into one flat object; a new
// alternative needs both, and a place in Variant.
struct RecompositionAction {
  struct RetryNode {
    // Both the value of the "type" member and the result of tag(). Retrying node "n1" is written
    // as {"type":"retry_node","node_id":"n1"}.
    static constexpr std::string_view kTag = "retry_node";
    std::string node_id;
    friend bool operator==(const RetryNode&, const RetryNode&) = default;
    static constexpr auto json_record() {
      using R = RetryNode;
      // The tag is not listed as a member, here or in the other alternatives, because
      // write_tagged_fields writes it before them; listing it would put "type" in the object
      // twice.
      return core::json::record<R>("variant RecompositionAction::RetryNode", core::json::required("node_id", &R::node_id));
    }
  };
  // Names the node to be replaced and describes its successor; no id for the successor is carried.
  struct ReplaceNode {
    static constexpr std::string_view kTag = "replace_node";
    std::string old_node_id;
    std::string new_description;
    std::vector<std::string> new_capabilities;
    friend bool operator==(const ReplaceNode&, const ReplaceNode&) = default;
    static constexpr auto json_record() {
      using R = ReplaceNode;
      namespace j = core::json;
      // This order is also the order of writing. An empty capability list is still written, as [],
      // since the member is required.
      return j::record<R>("variant RecompositionAction::ReplaceNode", j::required("old_node_id", &R::old_node_id),
                          j::required("new_description", &R::new_description),
                          j::required("new_capabilities", &R::new_capabilities));
    }
  };
  // Unlike a retry or a removal, skipping carries a reason, and the member has to be present when
  // read.
  struct SkipNode {
    static constexpr std::string_view kTag = "skip_node";
    std::string node_id;
    std::string reason;
    friend bool operator==(const SkipNode&, const SkipNode&) = default;
    static constexpr auto json_record() {
      using R = SkipNode;
      namespace j = core::json;
      return j::record<R>("variant RecompositionAction::SkipNode", j::required("node_id", &R::node_id),
                          j::required("reason", &R::reason));
    }
  };
  // Describes a node that does not exist yet, so it has no id member. The entries of depends_on
  // are plain strings, and reading does not compare them with any plan.
  struct AddNode {
    static constexpr std::string_view kTag = "add_node";
    std::string description;
    std::vector<std::string> capabilities;
    std::vector<std::string> depends_on;
    friend bool operator==(const AddNode&, const AddNode&) = default;
    static constexpr auto json_record() {
      using R = AddNode;
      namespace j = core::json;
      return j::record<R>("variant RecompositionAction::AddNode", j::required("description", &R::description),
                          j::required("capabilities", &R::capabilities), j::required("depends_on", &R::depends_on));
    }
  };
  // Has the same single member as RetryNode, so in JSON only the tag tells the two apart.
  struct RemoveNode {
    static constexpr std::string_view kTag = "remove_node";
    std::string node_id;
    friend bool operator==(const RemoveNode&, const RemoveNode&) = default;
    static constexpr auto json_record() {
      using R = RemoveNode;
      return core::json::record<R>("variant RecompositionAction::RemoveNode",
                                   core::json::required("node_id", &R::node_id));
    }
  };
  // Concerns the plan as a whole and names no node. Its tag "abort_plan" is separate from the
  // strategy name "ABORT", and neither implies the other here.
  struct AbortPlan {
    static constexpr std::string_view kTag = "abort_plan";
    std::string reason;
    friend bool operator==(const AbortPlan&, const AbortPlan&) = default;
    static constexpr auto json_record() {
      using R = AbortPlan;
      return core::json::record<R>("variant RecompositionAction::AbortPlan", core::json::required("reason", &R::reason));
    }
  };
  using Variant = std::variant<RetryNode, ReplaceNode, SkipNode, AddNode, RemoveNode, AbortPlan>;
  // A default-constructed action holds a RetryNode with an empty node_id, because that is the
  // first alternative; reordering Variant would change this default.
  Variant value;

  // "retry_node", "replace_node", ...
  std::string_view tag() const;
  std::string to_json() const;
  static Result<RecompositionAction, core::json::Error> from_json(std::string_view text);
  // The alternative counts as well as the members: a RetryNode and a RemoveNode with the same
  // node_id are unequal.
  friend bool operator==(const RecompositionAction&, const RecompositionAction&) = default;
};

// The strategy and the actions are independent members, and nothing here checks that they agree.
// By default the strategy is Retry with no actions, written as "actions":[].
struct RecompositionResult {
  RecompositionStrategy strategy = RecompositionStrategy::Retry;
  std::string description;
  std::vector<RecompositionAction> actions;

  std::string to_json() const;
  static Result<RecompositionResult, core::json::Error> from_json(std::string_view text);
  friend bool operator==(const RecompositionResult&, const RecompositionResult&) = default;
  static constexpr auto json_record() {
    using R = RecompositionResult;
    namespace j = core::json;
    return j::record<R>("RecompositionResult", j::required("strategy", &R::strategy),
                        j::required("description", &R::description), j::required("actions", &R::actions));
  }
};

// These overloads sit in the namespace of their types so that records::write_value finds them by
// argument lookup, for example for each element of the actions list.
void write_json(std::string& out, RecompositionStrategy strategy);
void write_json(std::string& out, const RecompositionAction& action);
void write_json(std::string& out, const RecompositionResult& result);

}  // namespace verided::pellix::agents

namespace verided::core::json {

template <>
struct EnumNames<pellix::agents::RecompositionStrategy> {
  static constexpr auto kNames = pellix::agents::kRecompositionStrategyNames;
};

// The action has no json_record() of its own, only its alternatives do, so this specialization
// supplies the way to read it, both alone and inside a result's list.
template <>
struct FieldReader<pellix::agents::RecompositionAction> {
  static bool read(Reader& r, pellix::agents::RecompositionAction& out) {
    // The variant inside the action is passed, not the action itself, so the chosen alternative is
    // stored straight into value.
    return read_internally_tagged(r, out.value, "type", "internally tagged enum RecompositionAction");
  }
};

}  // namespace verided::core::json
