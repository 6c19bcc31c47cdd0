"""The retrieval node family through the Python face: the default registry offers it, and a
workflow splits a text into chunks with it."""

import verided

RAG_FAMILY = [
    "TextSplitterNode",
    "EmbeddingStoreNode",
    "VectorSearchNode",
    "DocumentLoaderNode",
    "ContextAssemblerNode",
    "RerankNode",
    "RAGPipelineNode",
]


def test_default_registry_offers_the_rag_family():
    registry = verided.NodeRegistry()
    for name in RAG_FAMILY:
        assert registry.has_type(name), name


def test_workflow_splits_a_text_by_size():
    registry = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    builder.add_node("TextSplitterNode", "split", {"chunk_size": 4, "overlap": 0})
    workflow = builder.build(registry)
    result = verided.Runtime(registry).execute(workflow, {"text": "abcdefghij"})
    out = result["results"]["split"]
    assert out["count"] == len(out["chunks"])
    assert "".join(out["chunks"]) == "abcdefghij"
