#include "vantor/model/model_snapshot.hpp"

#include <algorithm>
#include <cstring>
#include <functional>

namespace verided::vantor::model {

namespace {

// The byte test follows what a model owns outside its own bytes: the texts kept_in_place
// checks and the arrays each_owned_range visits. A member added to either type that owns
// memory of its own must join them, or a change inside that memory would go unseen.
static_assert(sizeof(FieldDef) == 184 && sizeof(ModelDefinition) == 216,
              "a new model member: make ModelSnapshot follow the memory it owns");

// Whether the text sits inside its own object (short-string storage), so that its bytes
// are the object's.
bool in_place(const std::string& text) {
  const char* self = reinterpret_cast<const char*>(&text);
  const std::less<const char*> before;
  return !before(text.data(), self) && before(text.data(), self + sizeof text);
}

bool in_place(const std::optional<std::string>& text) { return !text || in_place(*text); }

bool kept_in_place(const FieldDef& f) {
  if (!in_place(f.name)) return false;
  if (f.references && (!in_place(f.references->table) || !in_place(f.references->column))) return false;
  return !f.default_value || (!f.default_value->is_array() && !f.default_value->is_object());
}

// Whether every text of the model sits in its object and no default owns an array or an
// object: then the model's value is in the bytes each_owned_range visits.
bool kept_in_place(const ModelDefinition& m) {
  if (!in_place(m.name) || !in_place(m.table) || !in_place(m.tenant_column) || !in_place(m.classification_column))
    return false;
  for (const auto& names : m.unique_constraints)
    if (!std::all_of(names.begin(), names.end(), [](const std::string& n) { return in_place(n); })) return false;
  return std::all_of(m.fields.begin(), m.fields.end(), [](const FieldDef& f) { return kept_in_place(f); });
}

// The bytes of the model object, then of each array it owns, as `visit(bytes, size)`, in
// a fixed order; false as soon as a visit is. An array is reached through the bytes
// visited before it, so a visit that compares stops before following a changed pointer.
template <class Visit>
bool each_owned_range(const ModelDefinition& m, Visit&& visit) {
  auto range = [&](const auto* items, std::size_t count) {
    return count == 0 || visit(reinterpret_cast<const char*>(items), count * sizeof(*items));
  };
  if (!range(&m, 1) || !range(m.fields.data(), m.fields.size()) ||
      !range(m.unique_constraints.data(), m.unique_constraints.size()))
    return false;
  return std::all_of(m.unique_constraints.begin(), m.unique_constraints.end(),
                     [&](const std::vector<std::string>& names) { return range(names.data(), names.size()); });
}

}  // namespace

ModelSnapshot::ModelSnapshot(const ModelDefinition& model) : copy_(model) {
  if (!kept_in_place(model)) return;
  each_owned_range(model, [&](const char* bytes, std::size_t size) {
    bytes_.append(bytes, size);
    return true;
  });
}

bool ModelSnapshot::same_bytes(const ModelDefinition& model) const {
  std::size_t at = 0;
  const bool same = each_owned_range(model, [&](const char* bytes, std::size_t size) {
    if (size > bytes_.size() - at || std::memcmp(bytes, bytes_.data() + at, size) != 0) return false;
    at += size;
    return true;
  });
  return same && at == bytes_.size();
}

bool ModelSnapshot::matches(const ModelDefinition& model) const {
  return (!bytes_.empty() && same_bytes(model)) || copy_ == model;
}

}  // namespace verided::vantor::model
