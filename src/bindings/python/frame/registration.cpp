/*
 * Fills a Python module with the entries the binding topics provide, in the order of a separate
 * list. The checks come first: entries are indexed by name, then each is looked up in the list, so
 * a duplicate, an unlisted name or a wrong kind fails before any adder runs. Only then does the
 * walk over the list call the adders.
 */
#include "bindings/python/frame/registration.hpp"

#include <cstring>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

namespace verided::py {

namespace {

using ByName = std::unordered_map<std::string_view, const Provided*>;

const char* kind_word(EntryKind kind) {
  switch (kind) {
    case EntryKind::Class: return "class";
    case EntryKind::Exception: return "exception";
    case EntryKind::Function: return "function";
  }
  return "entry";
}

int system_error(const std::string& message) {
  PyErr_SetString(PyExc_SystemError, message.c_str());
  return -1;
}

// Every provided entry by its name; false with an error pending.
bool index_provided(std::span<const std::span<const Provided>> topics, ByName& out) {
  for (auto topic : topics) {
    for (const Provided& entry : topic) {
      const char* name = entry.name();
      if (name == nullptr) return false;
      // The index holds views of the names and pointers to the entries, so both must stay alive
      // and in place until the walk in add_in_listed_order ends.
      if (!out.emplace(name, &entry).second) {
        system_error(fmt::format("{} {} is provided twice", kind_word(entry.kind), name));
        return false;
      }
    }
  }
  return true;
}

// Every provided entry must have its place in the list, under its own kind.
bool check_listed(std::span<const Listed> list, const ByName& provided) {
  std::unordered_map<std::string_view, EntryKind> listed;
  for (const Listed& line : list) listed.emplace(line.name, line.kind);
  for (const auto& [name, entry] : provided) {
    auto place = listed.find(name);
    if (place == listed.end()) {
      system_error(fmt::format("{} {} has no place in the registration list", kind_word(entry->kind), name));
      return false;
    }
    if (place->second != entry->kind) {
      system_error(fmt::format("{}: listed as {}, provided as {}", name, kind_word(place->second),
                               kind_word(entry->kind)));
      return false;
    }
  }
  return true;
}

}  // namespace

namespace detail {

const char* short_name(const char* qualified) {
  // "pkg.area.Lease" gives "Lease", and a name without a dot comes back whole. The result points
  // into the argument and lives no longer than it.
  const char* dot = std::strrchr(qualified, '.');
  return dot != nullptr ? dot + 1 : qualified;
}

}  // namespace detail

int add_in_listed_order(PyObject* module, std::span<const Listed> list,
                        std::span<const std::span<const Provided>> topics) {
  ByName provided;
  if (!index_provided(topics, provided) || !check_listed(list, provided)) return -1;
  for (const Listed& line : list) {
    auto entry = provided.find(line.name);
    if (entry == provided.end()) continue;  // not built yet
    // Nothing is rolled back here: entries added before the failing one stay in the module.
    if (entry->second->add(module) < 0) return -1;
  }
  return 0;
}

}  // namespace verided::py
