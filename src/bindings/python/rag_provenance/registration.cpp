// What this topic provides to the module: the functions of the RAG provenance area built so
// far. The module's registration list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/rag_provenance/observation_tier_function.hpp"

namespace verided::py::rag_provenance {

namespace {

constexpr Provided kEntries[]{
    fn<&observation_tier_parse>(),
};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::rag_provenance
