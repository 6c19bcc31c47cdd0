// DocumentStoreNode: checks its inputs, calls one operation of the registry's document
// store and shapes the outcome. Holds no state of its own.
#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/document_store/backend.hpp"
#include "nodes/document_store/document_store_nodes.hpp"
#include "nodes/function_node.hpp"
#include "nodes/node_config.hpp"
#include "nodes/node_util.hpp"
#include "regex/regex.hpp"

namespace verided::nodes::document_store {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using workflow::ParamType;
using K = workflow::ParamType::Kind;
using Store = std::shared_ptr<const backends::DocumentStoreBackend>;

// Turns one set of node inputs into a single document store call and gives back a map holding
// result, success and count. The operation word picks a coroutine, which checks the inputs it
// needs before it makes the store call, so a refused filter or stage leaves the collections
// untouched. Find and aggregate finish in listing, while update, delete and count finish in
// counted; both check the kind of the outcome before reading it. Insert shapes its own answer,
// adding the new document's id. Failures leave as NodeError values, and the store handle is what
// separate runs share.
constexpr std::string_view kType = "DocumentStoreNode";
// In the order of the operation's words.
enum class Operation { Insert, Find, Update, Delete, Count, Aggregate };

const workflow::NodeSettings& document_settings() {
  using settings::SettingKind;
  // The words must stay in the order of Operation, because run_document_operation casts the word's
  // position to the enum: "delete" sits at position 3, which is Operation::Delete. The document,
  // filter, update and pipeline settings are not marked required, since each serves only some
  // operations; the coroutine that needs one reports it missing.
  static const workflow::NodeSettings declared{{
      {.key = "operation",
       .kind = SettingKind::Word,
       .description = "Operation: insert, find, update, delete, aggregate, count",
       .required = true,
       .words = {"insert", "find", "update", "delete", "count", "aggregate"}},
      {.key = "collection", .kind = SettingKind::Text, .description = "Target collection name", .required = true},
      {.key = "document", .kind = SettingKind::Object, .description = "Document to insert"},
      {.key = "filter", .kind = SettingKind::Object, .description = "Query filter"},
      {.key = "update", .kind = SettingKind::Object, .description = "Fields to update"},
      {.key = "pipeline",
       .kind = SettingKind::Array,
       .description = "Aggregation pipeline stages",
       .element = SettingKind::Object},
  }};
  return declared;
}

// Only an insert sets document_id. The count is 1 for an insert, the array's length for find and
// aggregate, and the store's own number for the rest. A failed run returns a NodeError in place of
// this map, so success is true whenever it is present.
std::vector<workflow::ParamDef> document_outputs(builtin::Describe d) {
  return builtin::make_params({{"result", K::Any, false, std::nullopt, "Query/operation result"},
                               {"success", K::Boolean, false, std::nullopt, "Whether the operation succeeded"},
                               {"count", K::Integer, false, std::nullopt, "Number of affected/returned documents"},
                               {"document_id", K::String, false, std::nullopt, "ID of the inserted document"}},
                              d);
}

// The query operators a filter condition may use; any other "$" name is refused, as a
// condition that can never hold would find nothing and delete nothing without a word.
constexpr std::array<std::string_view, 8> kDocumentFilterOperators{"$eq", "$ne", "$gt", "$gte", "$lt", "$lte", "$in", "$regex"};

// `name` is where the filter sits ("filter", "pipeline[0].$match"), for the refusals.
Result<void, NodeError> check_filter(const ValueMap& filter, std::string_view name = "filter") {
  for (const auto& [field, condition] : filter) {
    const ValueMap* clauses = condition.if_object();
    // A condition that is not an object is a plain equality test, with nothing to check.
    if (clauses == nullptr) continue;
    // One key starting with "$" makes the whole object an operator object. So {"city": "Oslo"} is
    // left alone as a value to compare with, while {"$gte": 18, "max": 65} goes on to the loop
    // below, where "max" is refused as an unknown operator.
    const bool operators = std::ranges::any_of(*clauses, [](const auto& e) { return e.first.view().starts_with('$'); });
    if (!operators) continue;
    for (const auto& [op, argument] : *clauses) {
      // For the filter {"age": {"$gte": 18}} this is "filter.age.$gte". An unknown operator is
      // reported against "filter.age" instead, with the operator as the offending word.
      const std::string where = fmt::format("{}.{}.{}", name, field.view(), op.view());
      if (std::ranges::find(kDocumentFilterOperators, op.view()) == kDocumentFilterOperators.end())
        return std::unexpected(
            node_config::unknown_word(fmt::format("{}.{}", name, field.view()), op.view(), kDocumentFilterOperators));
      if (op.view() == "$in" && !argument.is_array())
        return std::unexpected(node_config::wrong_kind(where, "an array", argument));
      // The comparison operators accept an argument of any kind; only a pattern needs the further
      // checks below.
      if (op.view() != "$regex") continue;
      const core::SharedText* pattern = argument.if_string();
      if (pattern == nullptr) return std::unexpected(node_config::wrong_kind(where, "a string", argument));
      // The compiled pattern is dropped, as only its error matters here. The store treats a
      // pattern that does not compile as matching nothing, so without this check a typing mistake
      // would look like an empty result.
      if (auto compiled = regex::Regex::compile(pattern->view()); !compiled)
        return std::unexpected(NodeError::invalid_input(where, "a regular expression", compiled.error().to_string()));
    }
  }
  return {};
}

// The stages a pipeline may hold, each an object of one of these keys, in the order of Stage.
constexpr std::array<std::string_view, 5> kPipelineStages{"$match", "$group", "$sort", "$limit", "$count"};
// Values are made by casting an index into kPipelineStages: "$sort" is found at index 2 and
// becomes Stage::Sort. A new stage goes at the same position in both lists.
enum class Stage { Match, Group, Sort, Limit, Count };

// A sort spec: one or more fields, each 1 (ascending) or -1 (descending).
Result<void, NodeError> check_sort(const ValueMap& spec, const std::string& where) {
  if (spec.empty()) return std::unexpected(NodeError::invalid_input(where, "at least one field", "an empty object"));
  for (const auto& [field, direction] : spec) {
    const std::string name = fmt::format("{}.{}", where, field.view());
    if (!direction.is_integer())
      return std::unexpected(node_config::wrong_kind(name, "1 (ascending) or -1 (descending)", direction));
    // The kind was settled just above, so reading the integer is valid here; 0 and 2 are both
    // refused.
    if (direction.as_integer() != 1 && direction.as_integer() != -1)
      return std::unexpected(NodeError::invalid_input(name, "1 (ascending) or -1 (descending)",
                                                      std::to_string(direction.as_integer())));
  }
  return {};
}

// A group spec: the grouping `_id` (a field, "$name") and nothing else, since a group gives its
// `_id` and the count of its documents; an accumulator would be left out of the answer.
Result<void, NodeError> check_group(const ValueMap& spec, const std::string& where) {
  const Value* id = spec.find("_id");
  if (id == nullptr) return std::unexpected(NodeError::missing_input(where + "._id"));
  // A null _id is present but not a string, so it is refused here rather than reported as missing.
  if (!id->is_string()) return std::unexpected(node_config::wrong_kind(where + "._id", "a field name, as \"$name\"", *id));
  for (const auto& [key, value] : spec)
    if (key.view() != "_id")
      return std::unexpected(NodeError::invalid_input(fmt::format("{}.{}", where, key.view()),
                                                      "no accumulator: a group gives its _id and count",
                                                      "an accumulator"));
  return {};
}

// One stage, refused when it would be passed over or read otherwise than it says: a stage that
// is no object, holds no known key or more than one, or a key holding a value of another kind.
Result<void, NodeError> check_stage(const Value& stage, std::size_t position) {
  // Positions count from 0: a negative limit in the second stage is reported at
  // "pipeline[1].$limit".
  const std::string where = fmt::format("pipeline[{}]", position);
  const ValueMap* object = stage.if_object();
  if (object == nullptr) return std::unexpected(node_config::wrong_kind(where, "an object", stage));
  // This must come before the read of the first entry below, since an empty object has none.
  if (object->size() != 1)
    return std::unexpected(NodeError::invalid_input(where, "a stage of exactly one key",
                                                    fmt::format("{} keys", object->size())));
  const auto& [name, spec] = object->entries().front();
  // Stage names are matched exactly, as the store matches them.
  const auto* known = std::ranges::find(kPipelineStages, name.view());
  if (known == kPipelineStages.end())
    return std::unexpected(node_config::unknown_word(where, name.view(), kPipelineStages));
  const std::string at = fmt::format("{}.{}", where, name.view());
  const auto stage_kind = static_cast<Stage>(known - kPipelineStages.begin());
  if (stage_kind == Stage::Limit) {
    if (!spec.is_integer()) return std::unexpected(node_config::wrong_kind(at, "an integer of 0 or more", spec));
    // A limit of 0 is accepted; only negative values are refused.
    if (spec.as_integer() < 0)
      return std::unexpected(NodeError::invalid_input(at, "an integer of 0 or more", std::to_string(spec.as_integer())));
    return {};
  }
  if (stage_kind == Stage::Count) {
    if (!spec.is_string()) return std::unexpected(node_config::wrong_kind(at, "a field name", spec));
    if (spec.as_string().view().empty())
      return std::unexpected(NodeError::invalid_input(at, "a field name", "an empty string"));
    return {};
  }
  if (!spec.is_object()) return std::unexpected(node_config::wrong_kind(at, "an object", spec));
  // Passing the stage's own path makes a refusal inside the filter read like
  // "pipeline[0].$match.age.$gte".
  if (stage_kind == Stage::Match) return check_filter(spec.as_object(), at);
  if (stage_kind == Stage::Group) return check_group(spec.as_object(), at);
  // Only Sort can reach this line. A stage added to the enum needs its own branch above, or its
  // value would be checked as a sort spec.
  return check_sort(spec.as_object(), at);
}

// An object input (its kind was read by the declaration): MissingInput when absent or null.
Result<ValueMap, NodeError> require_object(const ValueMap& inputs, std::string_view name) {
  const ValueMap* object = node_config::find_object(inputs, name);
  if (object == nullptr) return std::unexpected(NodeError::missing_input(std::string(name)));
  // Checking the filter here covers find, count, update and delete at once. An empty object passes
  // and matches every document, so a delete of everything must be asked for with an explicit {},
  // while a delete with no filter at all is refused.
  if (name == "filter") {
    VERIDED_TRY(checked, check_filter(*object));
  }
  return *object;
}

// The filter, empty (every document) when absent or null.
Result<ValueMap, NodeError> optional_filter(const ValueMap& inputs) {
  // Absence is settled first, so the call below can fail only on the filter's content and not with
  // a missing input.
  if (node_config::find_object(inputs, "filter") == nullptr) return ValueMap{};
  return require_object(inputs, "filter");
}

ValueMap shaped(Value result, std::int64_t count) {
  return node_util::map_of("result", std::move(result), "success", true, "count", count);
}

// Another store implementation could give a result of another shape: a typed error, not a crash.
NodeError unexpected_result(std::string_view what) {
  return NodeError::internal(fmt::format("document store returned a result that is not {}", what));
}

// The inputs are borrowed from the frame of run_document_operation, which awaits this task and so
// outlives it. Starting the task without awaiting it there would leave the reference dangling; the
// same holds for the other coroutines that take inputs by reference.
async::Task<NodeResult> insert_document(Store store, std::string collection, const ValueMap& inputs) {
  VERIDED_CO_TRY(document, require_object(inputs, "document"));
  VERIDED_CO_TRY(id, co_await store->insert(std::move(collection), std::move(*document)));
  ValueMap out = shaped(Value(), 1);
  out.insert("document_id", std::move(*id));
  co_return out;
}

async::Task<NodeResult> listing(async::Task<backends::Outcome> pending) {
  VERIDED_CO_TRY(found, co_await std::move(pending));
  if (!found->is_array()) co_return std::unexpected(unexpected_result("an array"));
  // The length has to be read before the array is moved into the answer on the next line.
  const auto n = static_cast<std::int64_t>(found->as_array().size());
  co_return shaped(std::move(*found), n);
}

async::Task<NodeResult> counted(async::Task<backends::Outcome> pending, bool count_is_result) {
  VERIDED_CO_TRY(n, co_await std::move(pending));
  if (!n->is_integer()) co_return std::unexpected(unexpected_result("an integer"));
  const std::int64_t count = n->as_integer();
  // Update and delete pass false and leave result null, giving their number in count alone; the
  // count operation gives the same number in both places.
  co_return shaped(count_is_result ? Value(count) : Value(), count);
}

async::Task<NodeResult> update_documents(Store store, std::string collection, const ValueMap& inputs) {
  VERIDED_CO_TRY(filter, require_object(inputs, "filter"));
  // Both inputs are read before the store is called; when both are missing, the filter is the one
  // reported.
  VERIDED_CO_TRY(changes, require_object(inputs, "update"));
  co_return co_await counted(store->update(std::move(collection), std::move(*filter), std::move(*changes)), false);
}

async::Task<NodeResult> delete_documents(Store store, std::string collection, const ValueMap& inputs) {
  VERIDED_CO_TRY(filter, require_object(inputs, "filter"));
  co_return co_await counted(store->remove(std::move(collection), std::move(*filter)), false);
}

async::Task<NodeResult> aggregate_documents(Store store, std::string collection, const ValueMap& inputs) {
  const core::Array* pipeline = node_config::find_array(inputs, "pipeline");
  if (pipeline == nullptr) co_return std::unexpected(NodeError::missing_input("pipeline"));
  // Every stage is checked before the store sees the pipeline, so a bad last stage stops the run
  // before the earlier ones do any work.
  for (std::size_t i = 0; i < pipeline->size(); ++i) {
    VERIDED_CO_TRY(checked, check_stage((*pipeline)[i], i));
  }
  co_return co_await listing(store->aggregate(std::move(collection), *pipeline));
}

async::Task<NodeResult> find_or_count(Store store, std::string collection, const ValueMap& inputs, Operation op) {
  VERIDED_CO_TRY(filter, optional_filter(inputs));
  if (op == Operation::Find) co_return co_await listing(store->find(std::move(collection), std::move(*filter)));
  co_return co_await counted(store->count(std::move(collection), std::move(*filter)), true);
}

async::Task<NodeResult> run_document_operation(Store store, const settings::Values&, settings::Values now,
                                               ValueMap inputs) {
  // Copied into a string of its own so that the one branch taken can move it into the store call.
  std::string collection = now.text("collection").str();
  switch (static_cast<Operation>(now.word("operation"))) {
    case Operation::Insert: co_return co_await insert_document(store, std::move(collection), inputs);
    case Operation::Find: co_return co_await find_or_count(store, std::move(collection), inputs, Operation::Find);
    case Operation::Count: co_return co_await find_or_count(store, std::move(collection), inputs, Operation::Count);
    case Operation::Update: co_return co_await update_documents(store, std::move(collection), inputs);
    case Operation::Delete: co_return co_await delete_documents(store, std::move(collection), inputs);
    // Aggregate leaves the switch for the return below it, which gives the coroutine a final
    // return on every path.
    case Operation::Aggregate: break;
  }
  co_return co_await aggregate_documents(store, std::move(collection), inputs);
}

}  // namespace

void register_document_store_node(workflow::NodeRegistry& registry) {
  Store store = std::make_shared<InMemoryDocumentBackend>();
  builtin::register_declared_function_node(registry, catalogue::row(kType, "document_store"), document_settings(),
                                          &document_outputs, &run_document_operation, std::move(store));
}

}  // namespace verided::nodes::document_store
