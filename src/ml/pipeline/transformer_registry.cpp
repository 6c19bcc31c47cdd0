/*
 * Keeps pointers to the families' registrations, newest first, and searches from the front, so a
 * name registered twice resolves to the later one while names() lists both. The registrations must
 * outlive the registry.
 */
#include "ml/pipeline/transformer_registry.hpp"

namespace verided::ml::pipeline {

TransformerRegistry::TransformerRegistry(
    std::initializer_list<std::span<const TransformerRegistration>> families) {
  for (auto family : families) {
    for (const auto& entry : family) entries_.insert(entries_.begin(), &entry);
  }
}

std::vector<std::string> TransformerRegistry::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto* entry : entries_) out.emplace_back(entry->name);
  return out;
}

const TransformerRegistration* TransformerRegistry::find(std::string_view name) const {
  for (const auto* entry : entries_) {
    if (entry->name == name) return entry;
  }
  return nullptr;
}

}  // namespace verided::ml::pipeline
