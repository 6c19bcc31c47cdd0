/*
 * Publishes the five constraint dimensions to Python as mutable objects with an argument-free
 * constructor. Each wrapper holds one native struct in value, and add_field makes a getter and a
 * setter from a pointer to a struct member, so a further plain field takes one more call in the
 * matching define(). allowed_hours alone has a hand-written pair, because Python sees tuples where
 * the native side has HourWindow. The repr functions give a short summary of each object.
 */
#include "bindings/python/dravel/dimensions.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/bool_arg.hpp"
#include "core/text_forms.hpp"

namespace verided::py::dravel {

namespace dimension_ops {

namespace native = ::verided::dravel;
namespace tf = ::verided::core::text_forms;

// The names a refused value is reported under ("while processing '{}'").
constexpr char kDimensionValue[] = "v";
// These names are passed to add_field as template arguments. A string literal cannot be one, so
// each name is an array with static storage, whose address is a constant.
constexpr char kDimensionActions[] = "actions";
constexpr char kDimensionPaths[] = "paths";
constexpr char kDimensionPatterns[] = "patterns";

// Left without a definition, so using anything but a member pointer fails to compile.
template <class P>
struct MemberOf;
// Splits the type of a member pointer: for a pointer to a bool member, D is the struct and Type is
// bool.
template <class D, class M>
struct MemberOf<M D::*> {
  using Type = M;
};

template <auto Field>
using FieldType = typename MemberOf<decltype(Field)>::Type;
// What a setter converts: flags take a bool or numpy's boolean, nothing else.
template <auto Field>
using FieldArg = std::conditional_t<std::is_same_v<FieldType<Field>, bool>, BoolArg, FieldType<Field>>;

// A copy of one field of the object's dimension value.
template <class Self, auto Field>
FieldType<Field> read_field(const Self& self) {
  // The result is a value, so appending to blocked_actions in Python changes only the copy; a
  // change takes effect when a whole list is assigned back.
  return self.value.*Field;
}

// The whole field replaced by an already converted value.
template <class Self, auto Field>
void write_field(Self& self, FieldArg<Field> given) {
  // For a flag the cast turns BoolArg into bool; for other fields it only moves the value into
  // place.
  self.value.*Field = static_cast<FieldType<Field>>(std::move(given));
}

// One read-write attribute per dimension field.
template <auto Field, const char* ValueName, class Self>
void add_field(ClassDef<Self>& def, const char* name, const char* doc = nullptr) {
  // Self is deduced from def, so callers name only the field and the value name. The template
  // keyword is required because the type of def depends on Self.
  def.template record_property<&read_field<Self, Field>, &write_field<Self, Field>, ValueName>(name, doc);
}

template <class Self>
Self make() {
  // Value-initialises the wrapper, so a new object starts with the defaults of the native struct.
  return Self{};
}

// ---- the pieces of the representations

std::string optional_float(const std::optional<double>& x) {
  return x ? tf::some_debug(tf::float_debug(*x)) : std::string(tf::kNoneDebug);
}
std::string optional_count(const std::optional<std::vector<std::string>>& list) {
  // Gives the length, not the names. An empty list is still a present list and is shown with the
  // count 0, while a missing one shows as kNoneDebug; for allowed_actions that separates an empty
  // allow list from no restriction.
  return list ? tf::some_debug(std::to_string(list->size())) : std::string(tf::kNoneDebug);
}
std::string optional_integer(const std::optional<std::uint64_t>& n) {
  return n ? tf::some_debug(std::to_string(*n)) : std::string(tf::kNoneDebug);
}
std::string_view truth(bool flag) { return flag ? "true" : "false"; }

// ---- allowed_hours: (start, end) tuples in Python, hour windows natively

using HourPairs = std::optional<std::vector<std::pair<std::uint8_t, std::uint8_t>>>;
using HourInts = std::optional<std::vector<std::pair<int, int>>>;

// None and an empty list stay apart: with no windows set the result is None, with an empty list of
// windows it is []. The hours widen from uint8_t to int on the way out.
HourInts allowed_hours(const PyTemporalConstraints& self) {
  const auto& windows = self.value.allowed_hours;
  if (!windows) return std::nullopt;
  std::vector<std::pair<int, int>> pairs;
  pairs.reserve(windows->size());
  for (const native::HourWindow& w : *windows) pairs.emplace_back(w.start, w.end);
  return pairs;
}

void set_allowed_hours(PyTemporalConstraints& self, HourPairs given) {
  // None clears the stored windows, whereas [] goes on to store an empty list.
  if (!given) {
    self.value.allowed_hours.reset();
    return;
  }
  std::vector<native::HourWindow> windows;
  windows.reserve(given->size());
  // Pairs keep their order and values: [(9, 17), (20, 22)] becomes two windows, 9 to 17 and 20 to
  // 22.
  for (const auto& [start, end] : *given) windows.push_back(native::HourWindow{start, end});
  // Assigned in one step after the list is complete, so a failure while building it leaves the old
  // windows in place.
  self.value.allowed_hours = std::move(windows);
}

// ---- representations

std::string operational_repr(const PyOperationalConstraints& self) {
  return fmt::format("OperationalConstraints(blocked={}, allowed={})", self.value.blocked_actions.size(),
                     optional_count(self.value.allowed_actions));
}
std::string data_access_repr(const PyDataAccessConstraints& self) {
  return fmt::format("DataAccessConstraints(blocked_paths={}, blocked_patterns={})", self.value.blocked_paths.size(),
                     self.value.blocked_patterns.size());
}
std::string financial_repr(const PyFinancialConstraints& self) {
  return fmt::format("FinancialConstraints(session={}, action={}, tracking={})",
                     optional_float(self.value.max_cost_per_session), optional_float(self.value.max_cost_per_action),
                     truth(self.value.budget_tracking));
}
// Leaves allowed_hours out, so two objects that differ only in their hour windows print alike.
std::string temporal_repr(const PyTemporalConstraints& self) {
  return fmt::format("TemporalConstraints(max_hours={}, cooldown={})", optional_float(self.value.max_session_hours),
                     optional_integer(self.value.cooldown_minutes));
}
std::string communication_repr(const PyCommunicationConstraints& self) {
  return fmt::format("CommunicationConstraints(blocked={}, requires_review={})",
                     self.value.blocked_channels.size(), truth(self.value.requires_review));
}

}  // namespace dimension_ops

}  // namespace verided::py::dravel

namespace verided::py {

ClassDef<dravel::PyOperationalConstraints> PyClass<dravel::PyOperationalConstraints>::define() {
  using namespace dravel::dimension_ops;
  using Self = dravel::PyOperationalConstraints;
  using D = ::verided::dravel::OperationalConstraints;
  // A named def is needed because add_field takes it by non-const reference. The finished
  // definition is returned by value, and the four define() functions below follow the same
  // pattern.
  ClassDef<Self> def("OperationalConstraints", "Operational action constraints dimension.");
  def.constructor<&make<Self>>();
  // Both lists share one value name, so a refused value is reported under actions and not under
  // the attribute's own name.
  add_field<&D::allowed_actions, kDimensionActions>(def, "allowed_actions",
                                                    "Allowed actions (None means unrestricted).");
  add_field<&D::blocked_actions, kDimensionActions>(def, "blocked_actions", "Blocked actions.");
  def.repr<&operational_repr>();
  return def;
}

ClassDef<dravel::PyDataAccessConstraints> PyClass<dravel::PyDataAccessConstraints>::define() {
  using namespace dravel::dimension_ops;
  using Self = dravel::PyDataAccessConstraints;
  using D = ::verided::dravel::DataAccessConstraints;
  ClassDef<Self> def("DataAccessConstraints", "Data access path constraints dimension.");
  def.constructor<&make<Self>>();
  add_field<&D::read_paths, kDimensionPaths>(def, "read_paths");
  add_field<&D::write_paths, kDimensionPaths>(def, "write_paths");
  add_field<&D::blocked_paths, kDimensionPaths>(def, "blocked_paths");
  add_field<&D::blocked_patterns, kDimensionPatterns>(def, "blocked_patterns");
  def.repr<&data_access_repr>();
  return def;
}

ClassDef<dravel::PyFinancialConstraints> PyClass<dravel::PyFinancialConstraints>::define() {
  using namespace dravel::dimension_ops;
  using Self = dravel::PyFinancialConstraints;
  using D = ::verided::dravel::FinancialConstraints;
  ClassDef<Self> def("FinancialConstraints", "Financial cost constraints dimension.");
  def.constructor<&make<Self>>();
  add_field<&D::max_cost_per_session, kDimensionValue>(def, "max_cost_per_session");
  add_field<&D::max_cost_per_action, kDimensionValue>(def, "max_cost_per_action");
  add_field<&D::budget_tracking, kDimensionValue>(def, "budget_tracking");
  def.repr<&financial_repr>();
  return def;
}

ClassDef<dravel::PyTemporalConstraints> PyClass<dravel::PyTemporalConstraints>::define() {
  using namespace dravel::dimension_ops;
  using Self = dravel::PyTemporalConstraints;
  using D = ::verided::dravel::TemporalConstraints;
  ClassDef<Self> def("TemporalConstraints", "Temporal constraints dimension.");
  def.constructor<&make<Self>>();
  add_field<&D::max_session_hours, kDimensionValue>(def, "max_session_hours");
  // Registered directly and not through add_field, because the type exchanged with Python differs
  // from the type of the member.
  def.record_property<&allowed_hours, &set_allowed_hours, kDimensionValue>(
      "allowed_hours", "Allowed time-of-day windows as list of (start_hour, end_hour) tuples.");
  add_field<&D::cooldown_minutes, kDimensionValue>(def, "cooldown_minutes");
  def.repr<&temporal_repr>();
  return def;
}

ClassDef<dravel::PyCommunicationConstraints> PyClass<dravel::PyCommunicationConstraints>::define() {
  using namespace dravel::dimension_ops;
  using Self = dravel::PyCommunicationConstraints;
  using D = ::verided::dravel::CommunicationConstraints;
  ClassDef<Self> def("CommunicationConstraints", "Communication channel constraints dimension.");
  def.constructor<&make<Self>>();
  add_field<&D::allowed_channels, kDimensionValue>(def, "allowed_channels");
  add_field<&D::blocked_channels, kDimensionValue>(def, "blocked_channels");
  add_field<&D::requires_review, kDimensionValue>(def, "requires_review");
  def.repr<&communication_repr>();
  return def;
}

}  // namespace verided::py
