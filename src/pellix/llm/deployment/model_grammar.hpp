// The model grammars of the cloud deployment families (Azure OpenAI, Vertex AI and AWS
// Bedrock): each turns the name a caller asks for into the identifier the platform expects
// (a short alias becomes the catalogue's full id), refuses names outside its family, and
// attaches the per-model adjustments the request needs. The interface and the grammars of
// the plain wire protocols are `pellix/llm/model_grammar.hpp`.
//
// Common rule: Azure OpenAI, Vertex model-as-a-service and Vertex endpoints check only the
// pattern ^[a-zA-Z0-9._:/@-]{1,256}$; the other families also refuse a "/"-separated ".."
// piece. Aliases are whole-name and prefixes start-of-name matches, both case-sensitive.
// Every grammar is one shared immutable instance; any thread.
#pragma once

#include <memory>

#include "pellix/llm/model_grammar.hpp"

namespace verided::pellix::llm::grammar {

// "azure_openai": any name that passes the pattern; the o-series choice is decided from
// the name (classify_reasoning_model), never left to the body builder.
std::shared_ptr<const ModelGrammar> azure_openai();
// "vertex_claude": "claude-..." or "publishers/anthropic/models/..."; temperature floor 0.0
// for a name containing "claude-opus-4-8".
std::shared_ptr<const ModelGrammar> vertex_claude();
// "vertex_gemini": four version aliases, then "gemini-..." or "publishers/google/models/...".
std::shared_ptr<const ModelGrammar> vertex_gemini();
// "vertex_maas": a name with "/", not under "publishers/", ending in "-maas" or under one
// of the partner publishers meta/, mistralai/, ai21/, qwen/.
std::shared_ptr<const ModelGrammar> vertex_maas();
// "vertex_endpoint": any name that passes the pattern; bound to its endpoint's model.
std::shared_ptr<const ModelGrammar> vertex_endpoint();
// The Bedrock families: their aliases, then their provider prefixes (with the regional
// inference-profile forms "us.", "eu.", "ap." and for Claude "global."). Claude takes the
// temperature floor 0.0 when the id sent contains "claude-opus-4-8".
std::shared_ptr<const ModelGrammar> bedrock_claude();
std::shared_ptr<const ModelGrammar> bedrock_llama();
std::shared_ptr<const ModelGrammar> bedrock_titan();
std::shared_ptr<const ModelGrammar> bedrock_mistral();
std::shared_ptr<const ModelGrammar> bedrock_cohere();

}  // namespace verided::pellix::llm::grammar
