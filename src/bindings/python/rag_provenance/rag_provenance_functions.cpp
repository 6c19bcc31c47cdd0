#include "bindings/python/rag_provenance/rag_provenance_functions.hpp"

#include <string>
#include <vector>

#include "bindings/python/frame/module_ops.hpp"

namespace verided::py::rag_provenance {

namespace {

using Names = std::vector<std::string>;

Names model_names() {
  return {"IndexEntry", "Chunk", "Embedding", "AccountabilityAnchor", "RagIndexActivationEvent",
          "ArtifactActivationEvent"};
}

Names edge_fields() { return {"id", "artifact", "endpoint", "emitted_by", "tenant_id"}; }

}  // namespace

PyMethodDef* rag_provenance_model_names() {
  return function_def<&model_names>(
      "rag_provenance_model_names",
      "The six field-locked S1-A model names (index / chunk / embedding /\n"
      "accountability-anchor / the two activation streams), in migration order.");
}

PyMethodDef* derives_from_edge_fields() {
  return function_def<&edge_fields>(
      "derives_from_edge_fields",
      "The frozen field shape of the `derives_from[]` provenance edge, the contract shared\n"
      "across repositories (#1951 is the freeze authority): \"id\", \"artifact\", \"endpoint\",\n"
      "\"emitted_by\", \"tenant_id\".");
}

}  // namespace verided::py::rag_provenance
