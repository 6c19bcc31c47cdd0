/*
 * Filters documents, runs aggregation stages over them and keeps them in memory, grouped by
 * collection name. A filter map is compiled once per operation into a DocumentFilter whose parts
 * point back into that map, so the map must outlive the filter. The backend's methods compile
 * their filter first and only then enter the collections, where a null collection counts as one
 * without documents. What they return is copied out, so no result refers to stored documents.
 * Pipelines work on such copies and pass one vector of documents from stage to stage.
 */
#include "nodes/document_store/backend.hpp"

#include <algorithm>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include "nodes/node_util.hpp"
#include "regex/regex.hpp"

namespace verided::nodes::document_store {

namespace detail {

// One operator of an operator object, read once per operation rather than per document.
enum class Op : std::uint8_t { Eq, Ne, Gt, Gte, Lt, Lte, In, Regex, Never };

// The argument is borrowed from the filter map, not copied. A clause whose op is Regex always has
// a pattern, because clause_of turns the others into Never; clause_holds relies on that.
struct Clause {
  Op op;
  const core::Value* argument;
  std::optional<regex::Regex> pattern;  // Regex only; none when the argument is not a compiling String
};

}  // namespace detail

namespace {

using core::Value;
using core::ValueMap;

// Integers and floats share one scale, so 3 and 3.0 order as equal.
std::optional<double> number_of(const Value& v) {
  if (const auto* i = v.if_integer()) return static_cast<double>(*i);
  if (const auto* f = v.if_float()) return *f;
  return std::nullopt;
}

// Numbers as floats, Strings by their bytes; any other pairing, and a NaN, are unordered.
std::partial_ordering order_of(const Value& a, const Value& b) {
  const auto x = number_of(a);
  const auto y = number_of(b);
  if (x && y) return *x <=> *y;
  const auto* s = a.if_string();
  const auto* t = b.if_string();
  // The byte comparison yields an int; comparing that with 0 turns it into an ordering.
  if (s != nullptr && t != nullptr) return s->view().compare(t->view()) <=> 0;
  return std::partial_ordering::unordered;
}

using detail::Clause;
using detail::Op;

Op op_named(std::string_view name) {
  if (name == "$eq") return Op::Eq;
  if (name == "$ne") return Op::Ne;
  if (name == "$gt") return Op::Gt;
  if (name == "$gte") return Op::Gte;
  if (name == "$lt") return Op::Lt;
  if (name == "$lte") return Op::Lte;
  if (name == "$in") return Op::In;
  if (name == "$regex") return Op::Regex;
  // An unknown name is no error: its clause never holds, so a condition such as {"$foo": 1}
  // matches no document. The same goes for a key without "$" that stands beside operators.
  return Op::Never;
}

// Compiles the pattern here so that a scan over many documents pays for it once. An argument that
// is not a text, or a pattern that does not compile, turns the clause into one that never holds.
Clause clause_of(std::string_view name, const Value& argument) {
  Clause clause{op_named(name), &argument, std::nullopt};
  if (clause.op != Op::Regex) return clause;
  if (const auto* text = argument.if_string())
    if (auto compiled = regex::Regex::compile(text->view())) clause.pattern = std::move(*compiled);
  if (!clause.pattern) clause.op = Op::Never;
  return clause;
}

bool regex_holds(const Value* field, const regex::Regex& pattern) {
  if (field == nullptr || !field->is_string()) return false;
  auto found = pattern.find(field->as_string().view());
  // A search that fails counts as no match, just like one that finds nothing. The pattern may
  // match anywhere in the text, unless it is anchored.
  return found && found->has_value();
}

// Fails for a missing field and for an argument that is not an array; an empty array matches
// nothing.
bool in_holds(const Value* field, const Value& argument) {
  const auto* options = argument.if_array();
  if (field == nullptr || options == nullptr) return false;
  return std::ranges::any_of(*options, [&](const Value& option) { return option == *field; });
}

bool clause_holds(const Clause& clause, const Value* field) {
  switch (clause.op) {
    case Op::Eq: return field != nullptr && *field == *clause.argument;
    // The one operator that a missing field satisfies: {"age": {"$ne": 3}} also matches documents
    // without "age".
    case Op::Ne: return field == nullptr || !(*field == *clause.argument);
    case Op::In: return in_holds(field, *clause.argument);
    case Op::Regex: return regex_holds(field, *clause.pattern);
    case Op::Never: return false;
    default: break;
  }
  // The four comparisons share the rest. An unordered result makes each of the tests below false,
  // so a text compared with a number fails both "$gt" and "$lte".
  if (field == nullptr) return false;
  const std::partial_ordering order = order_of(*field, *clause.argument);
  if (clause.op == Op::Gt) return order > 0;
  if (clause.op == Op::Gte) return order >= 0;
  if (clause.op == Op::Lt) return order < 0;
  return order <= 0;
}

// One key with a leading "$" is enough. An object without any, the empty one included, is compared
// as a plain value.
bool is_operator_object(const Value& condition) {
  const auto* object = condition.if_object();
  return object != nullptr &&
         std::ranges::any_of(*object, [](const auto& entry) { return entry.first.view().starts_with('$'); });
}

}  // namespace

// Splits each field's condition into one of two forms: a plain value, kept in equal_to, or a list
// of clauses with equal_to null. The null pointer is what tells holds which form it has.
DocumentFilter::DocumentFilter(const ValueMap& filter) {
  conditions_.reserve(filter.size());
  for (const auto& [key, condition] : filter) {
    Condition c{key, &condition, {}};
    if (is_operator_object(condition)) {
      c.equal_to = nullptr;
      // Several operators on one field must all hold: {"$gte": 1, "$lt": 5} describes a range.
      for (const auto& [name, argument] : condition.as_object()) c.clauses.push_back(clause_of(name.view(), argument));
    }
    conditions_.push_back(std::move(c));
  }
}

// Defaulted here, where Clause is a complete type, as destroying the clauses requires.
DocumentFilter::~DocumentFilter() = default;
// Being noexcept lets a growing vector of filters move them. The pointers stay valid across a move
// because they lead into the filter map, not into the filter.
DocumentFilter::DocumentFilter(DocumentFilter&&) noexcept = default;

bool DocumentFilter::holds(const Condition& c, const Value* field) const {
  if (c.equal_to != nullptr) return field != nullptr && *field == *c.equal_to;
  return std::ranges::all_of(c.clauses, [&](const Clause& clause) { return clause_holds(clause, field); });
}

bool DocumentFilter::matches(const ValueMap& document) const {
  // Conditions are joined by "and", so a filter without conditions matches every document.
  return std::ranges::all_of(conditions_, [&](const Condition& c) { return holds(c, document.find(c.field.view())); });
}

namespace {

// The field under `key`, looked for first at `hint`, which is left where the field was found.
const Value* field_at_hint(const ValueMap& document, const core::SharedText& key, std::size_t& hint) {
  const auto& entries = document.entries();
  // Documents of the same shape keep a field at the same index, so this one comparison often
  // replaces the search. The key is checked each time, so a stale hint costs a search but never
  // gives a wrong field.
  if (hint < entries.size() && entries[hint].first == key) return &entries[hint].second;
  // The map's entries are in key byte order.
  const auto it = std::ranges::lower_bound(entries, key.view(), {}, [](const ValueMap::Entry& e) { return e.first.view(); });
  // The hint stays as it was on a miss, so one document lacking the field does not spoil it for
  // the next.
  if (it == entries.end() || it->first.view() != key.view()) return nullptr;
  hint = static_cast<std::size_t>(it - entries.begin());
  return &it->second;
}

}  // namespace

// Gives the same answer as DocumentFilter::matches, but remembers one position per condition
// between calls. That makes it stateful, so a scan belongs to a single pass.
bool DocumentFilter::Scan::matches(const ValueMap& document) {
  for (std::size_t i = 0; i < filter_.conditions_.size(); ++i) {
    const Condition& c = filter_.conditions_[i];
    if (!filter_.holds(c, field_at_hint(document, c.field, hints_[i]))) return false;
  }
  return true;
}

namespace {

// The grouping field named by "_id": its text without one leading "$", else "_id".
std::string group_field(const ValueMap& spec) {
  const auto* id = spec.find("_id");
  if (id == nullptr || !id->is_string()) return "_id";
  std::string_view name = id->as_string().view();
  // Only one sign is removed: "$city" groups by "city", "$$x" by "$x".
  if (name.starts_with('$')) name.remove_prefix(1);
  return std::string(name);
}

// Group keys are texts: a missing field and every non-String field fall under "null".
std::vector<ValueMap> group_stage(const std::vector<ValueMap>& documents, const ValueMap& spec) {
  const std::string field = group_field(spec);
  std::map<std::string, std::int64_t, std::less<>> counts;
  for (const ValueMap& document : documents) {
    const Value* value = document.find(field);
    // A new key starts from 0. Cities "Rome", "Oslo", "Rome" and one missing give Oslo 1, Rome 2
    // and null 1; a field holding the text "null" joins that last group.
    ++counts[value != nullptr && value->is_string() ? value->as_string().str() : std::string("null")];
  }
  std::vector<ValueMap> out;
  out.reserve(counts.size());
  // The ordered map makes the groups come out in byte order of their keys, whatever the order of
  // the documents.
  for (const auto& [key, count] : counts) out.push_back(ValueMap{{"_id", Value(key)}, {"count", Value(count)}});
  return out;
}

// A stable merge sort: the sort order calls mixed kinds equal, which is not a strict weak
// order, and a merge stays within bounds and keeps ties in place whatever the order says.
template <class Less>
void merge_sort(std::vector<ValueMap>& items, Less less) {
  std::vector<ValueMap> buffer(items.size());
  // Merges runs of 1, then 2, then 4 items and so on. With no items or one the loop does not
  // start.
  for (std::size_t width = 1; width < items.size(); width *= 2) {
    for (std::size_t lo = 0; lo < items.size(); lo += 2 * width) {
      // Both bounds are clamped for the short run at the end: with 5 items and width 1, lo = 4
      // gives mid = hi = 5 and the last item is simply carried over. Above, the right item is
      // taken only when strictly less, which keeps ties in place.
      const std::size_t mid = std::min(lo + width, items.size());
      const std::size_t hi = std::min(lo + 2 * width, items.size());
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) buffer[k++] = std::move(less(items[j], items[i]) ? items[j++] : items[i++]);
      while (i < mid) buffer[k++] = std::move(items[i++]);
      while (j < hi) buffer[k++] = std::move(items[j++]);
    }
    // The merged order is in the buffer, so the two change places before the next width; the items
    // left in the buffer are moved-from and get overwritten.
    items.swap(buffer);
  }
}

// Sorts by every field of the spec in turn, the later ones breaking ties of the earlier; a
// negative direction is descending. Documents a field cannot order stay tied on it.
void sort_stage(std::vector<ValueMap>& documents, const ValueMap& spec) {
  if (spec.empty()) return;
  const auto before = [&spec](const ValueMap& a, const ValueMap& b) {
    for (const auto& [field, direction] : spec) {
      const Value* x = a.find(field.view());
      const Value* y = b.find(field.view());
      const std::partial_ordering order = x == nullptr || y == nullptr ? std::partial_ordering::unordered : order_of(*x, *y);
      // A field that is missing on either side, of mixed kinds or equal decides nothing, and the
      // next field is tried.
      if (order == std::partial_ordering::unordered || order == 0) continue;
      // Only a negative integer means descending; 0 and values that are not integers sort
      // ascending.
      const bool descending = direction.is_integer() && direction.as_integer() < 0;
      return descending ? order > 0 : order < 0;
    }
    return false;
  };
  merge_sort(documents, before);
}

void limit_stage(std::vector<ValueMap>& documents, std::int64_t limit) {
  // The test for values below 1 comes first, so the unsigned cast in the next branch never sees a
  // negative number. A limit of 3 keeps the first 3 of 5 documents, and a limit of 10 keeps all 5.
  if (limit < 1) documents.clear();
  else if (static_cast<std::uint64_t>(limit) < documents.size()) documents.resize(static_cast<std::size_t>(limit));
}

// Applies the first stage key present with its expected kind; a stage without one is skipped.
void apply_stage(std::vector<ValueMap>& documents, const ValueMap& stage) {
  // At most one branch runs per stage, in this fixed order: a stage holding both "$match" and
  // "$limit" only filters, unless its "$match" is not an object.
  if (const auto* match = stage.find("$match"); match != nullptr && match->is_object()) {
    const DocumentFilter filter(match->as_object());
    std::erase_if(documents, [&](const ValueMap& d) { return !filter.matches(d); });
  } else if (const auto* group = stage.find("$group"); group != nullptr && group->is_object()) {
    documents = group_stage(documents, group->as_object());
  } else if (const auto* sort = stage.find("$sort"); sort != nullptr && sort->is_object()) {
    sort_stage(documents, sort->as_object());
  } else if (const auto* limit = stage.find("$limit"); limit != nullptr && limit->is_integer()) {
    limit_stage(documents, limit->as_integer());
  } else if (const auto* count = stage.find("$count"); count != nullptr && count->is_string()) {
    // Taken before the documents are replaced by the single result. No documents still give one
    // document, with a count of 0.
    const auto total = static_cast<std::int64_t>(documents.size());
    documents.assign(1, ValueMap{{count->as_string(), Value(total)}});
  }
}

// How far ahead of the document being tested a scan asks for a document's fields.
constexpr std::size_t kLookAhead = 8;

// Calls `on_match` with each document that passes the filter, in order, until it returns
// false. `Documents` is the collection, const or not.
template <class Documents, class F>
void for_each_match(Documents& documents, const DocumentFilter& filter, F&& on_match) {
  DocumentFilter::Scan scan(filter);
  // The size is read once, so on_match may change the document it gets but must not add or remove
  // any.
  const std::size_t n = documents.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kLookAhead < n) node_util::prefetch_entries(documents[i + kLookAhead]);
    // The document is tested before on_match sees it, and each is visited once, so a change made
    // there cannot bring it up again.
    if (scan.matches(documents[i]) && !on_match(documents[i])) return;
  }
}

template <class F>
core::Array matching(const std::vector<ValueMap>* collection, const DocumentFilter& filter, F&& project) {
  core::Array out;
  if (collection == nullptr) return out;
  for_each_match(*collection, filter, [&](const ValueMap& document) {
    out.push_back(project(document));
    return true;
  });
  return out;
}

}  // namespace

// Compiles the filter on each call; to test many documents, build one DocumentFilter and reuse it.
bool document_matches(const ValueMap& document, const ValueMap& filter) { return DocumentFilter(filter).matches(document); }

// Takes the documents by value because the stages reorder, drop and replace them. Stages that are
// not objects are skipped, and no stages at all return the documents as they came.
core::Array run_pipeline(std::vector<ValueMap> documents, std::span<const Value> stages) {
  for (const Value& stage : stages)
    if (const auto* object = stage.if_object()) apply_stage(documents, *object);
  core::Array out;
  out.reserve(documents.size());
  for (ValueMap& document : documents) out.emplace_back(std::move(document));
  return out;
}

async::Task<backends::Outcome> InMemoryDocumentBackend::store(std::string collection, std::string id,
                                                              ValueMap document) const {
  // Appends without looking for an earlier document with the same id. The id is not written into
  // the document here, only returned.
  collections_.upsert(collection, [&](Collection& documents) { documents.push_back(std::move(document)); });
  co_return Value::from_string(std::move(id));
}

async::Task<backends::Outcome> InMemoryDocumentBackend::find(std::string collection, ValueMap filter) const {
  // Both the filter and the map it points into live in the coroutine's frame, so they last until
  // the result is returned.
  const DocumentFilter compiled(filter);
  co_return Value(collections_.read(collection, [&](const Collection* documents) {
    // Copies each match, since the result is used after access to the collection has ended.
    return matching(documents, compiled, [](const ValueMap& d) { return Value(d); });
  }));
}

async::Task<backends::Outcome> InMemoryDocumentBackend::find_one(std::string collection, ValueMap filter) const {
  const DocumentFilter compiled(filter);
  co_return collections_.read(collection, [&](const Collection* documents) {
    Value first;
    if (documents != nullptr)
      for_each_match(*documents, compiled, [&](const ValueMap& d) {
        first = Value(d);
        // Stops the scan at the first match in stored order. With no match the default Value is
        // returned.
        return false;
      });
    return first;
  });
}

async::Task<backends::Outcome> InMemoryDocumentBackend::update(std::string collection, ValueMap filter,
                                                               ValueMap changes) const {
  const DocumentFilter compiled(filter);
  const std::int64_t matched = collections_.update(collection, [&](Collection* documents) {
    std::int64_t n = 0;
    if (documents == nullptr) return n;
    for_each_match(*documents, compiled, [&](ValueMap& document) {
      // Counts the documents that matched, even where the changes leave one with the values it
      // had.
      ++n;
      for (const auto& [key, value] : changes) document.insert(key, value);
      return true;
    });
    return n;
  });
  co_return Value(matched);
}

async::Task<backends::Outcome> InMemoryDocumentBackend::remove(std::string collection, ValueMap filter) const {
  const DocumentFilter compiled(filter);
  const std::int64_t removed = collections_.update(collection, [&](Collection* documents) -> std::int64_t {
    if (documents == nullptr) return 0;
    // The remaining documents keep their order, and the number erased is the result.
    return static_cast<std::int64_t>(std::erase_if(*documents, [&](const ValueMap& d) { return compiled.matches(d); }));
  });
  co_return Value(removed);
}

async::Task<backends::Outcome> InMemoryDocumentBackend::count(std::string collection, ValueMap filter) const {
  const DocumentFilter compiled(filter);
  const std::int64_t n = collections_.read(collection, [&](const Collection* documents) -> std::int64_t {
    std::int64_t matched = 0;
    if (documents != nullptr)
      for_each_match(*documents, compiled, [&](const ValueMap&) { return ++matched > 0; });
    return matched;
  });
  co_return Value(n);
}

namespace {

// The filter of a stage that is a "$match" stage, else null.
const ValueMap* match_of(const Value& stage) {
  // Each step passes null on, so a stage that is no object, lacks "$match" or gives it another
  // kind yields null. This agrees with apply_stage, which also tries "$match" before the other
  // keys.
  const ValueMap* object = stage.if_object();
  const Value* match = object != nullptr ? object->find("$match") : nullptr;
  return match != nullptr ? match->if_object() : nullptr;
}

}  // namespace

// The leading "$match" stages run on the stored documents, so that only their matches are
// copied out of the collection for the stages after them.
async::Task<backends::Outcome> InMemoryDocumentBackend::aggregate(std::string collection, core::Array stages) const {
  std::vector<DocumentFilter> leading;
  for (const Value& stage : stages) {
    const ValueMap* match = match_of(stage);
    // Only an unbroken run at the start may be pulled forward, as a later "$match" has to see what
    // the stages before it produced. For match, match, sort, match the first two are taken.
    if (match == nullptr) break;
    leading.emplace_back(*match);
  }
  Collection copies = collections_.read(collection, [&](const Collection* documents) {
    Collection kept;
    if (documents == nullptr) return kept;
    // Without leading filters the whole collection is copied.
    if (leading.empty()) return *documents;
    // Built once the list of filters is complete, one scan per filter, each with its own hints.
    std::vector<DocumentFilter::Scan> scans(leading.begin(), leading.end());
    for (const ValueMap& document : *documents)
      if (std::ranges::all_of(scans, [&](DocumentFilter::Scan& scan) { return scan.matches(document); }))
        kept.push_back(document);
    return kept;
  });
  // The leading stages have already been applied, so the pipeline starts after them; in the
  // example above that is at the sort.
  co_return Value(run_pipeline(std::move(copies), std::span<const Value>(stages).subspan(leading.size())));
}

}  // namespace verided::nodes::document_store
