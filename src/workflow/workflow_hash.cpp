/*
 * Turns a workflow's definition into a short fixed-width fingerprint, so definitions with the same
 * JSON text hash alike.
 */
#include "workflow/workflow_hash.hpp"

#include <cstring>

#include <fmt/format.h>

#include "workflow/definition.hpp"

namespace verided::workflow {

std::string compute_workflow_hash(const Workflow& workflow) {
  std::string text = workflow.to_definition().to_json();
  text.push_back(static_cast<char>(0xFF));
  return fmt::format("{:016x}", core::siphash13(text));
}

}  // namespace verided::workflow
