// Every node type of the default registry against its declaration: each is run, fed from an
// upstream node, with a documented configuration, and the keys it really reads (from its
// configuration when it is made and from its inputs when it runs) and writes are compared
// with the inputs, configuration keys and outputs it declares.
//
// The reads are seen by wrapping `ValueMap::find` at link time (this binary is linked with
// `--wrap` for both overloads): while a probe watches a map's entry block, every key looked up
// in that map is noted, whether the key is present or not, so an optional key the node reads
// but nobody gave is seen too.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/register_all_nodes.hpp"
#include "core/json/reader.hpp"
#include "engine/runtime.hpp"
#include "nodes/ai/ai_nodes.hpp"
#include "nodes/ai/provider_fixture.hpp"
#include "nodes/control_flow/control_flow_nodes.hpp"
#include "nodes/system/subworkflow.hpp"
#include "nodes/system/system_nodes.hpp"
#include "nodes/transform/transform_nodes.hpp"
#include "support/llm_provider_fake.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "support/ws_test_server.hpp"
#include "workflow/node_registry.hpp"
#include "workflow/workflow_builder.hpp"

namespace verided {

namespace {

// The keys looked up in the two watched entry blocks: the configuration a node is made from
// and the inputs it runs with.
struct ReadLog {
  // Guards both addresses and both key sets. Lookups arrive from whatever thread a node runs on,
  // while the test thread sets, copies and clears the log. run_row locks it directly so that it
  // copies the two sets under one lock.
  std::mutex mu;
  // The address of the entry block watched as a configuration. It is compared for identity and
  // never dereferenced, so it does no harm if the map behind it is already gone. Null means that
  // no configuration is being watched.
  const void* config = nullptr;
  // The same for the inputs of a running node. One address is held at a time, so when two probes
  // run in one row the later one replaces the earlier.
  const void* inputs = nullptr;
  // A set, so a key looked up many times is noted once, and the sorted order keeps the list of
  // mismatches the same from run to run.
  std::set<std::string> config_reads;
  std::set<std::string> input_reads;

  // Called by the link-time wrappers for the lookups of the whole binary, so most calls concern
  // maps nobody watches. The key is copied into a std::string, which lets the log outlive the
  // caller's buffer. The log uses std::set and not ValueMap, so noting a key does not call back
  // into the wrapped find.
  void note(const void* block, std::string_view key) {
    // An unset watch is null, and a map without storage may have a null block as well. Without
    // this test the two would compare equal and the lookups in unrelated empty maps would be noted
    // as reads of the node. It also spares such maps the lock.
    if (block == nullptr) return;
    std::lock_guard lock(mu);
    // Two separate tests, not an if and else: a block watched in both roles has its key noted in
    // both sets.
    if (block == config) config_reads.emplace(key);
    if (block == inputs) input_reads.emplace(key);
  }
  // Replaces the watched configuration block; null ends the watch. The keys noted so far are kept,
  // so the reads of several nodes made in one row add up.
  void watch_config(const void* block) {
    std::lock_guard lock(mu);
    config = block;
  }
  // Moves the input watch to another block and keeps the keys already noted. In a row with an
  // upstream node of the same type, the reads of both runs therefore end up in one set.
  void watch_inputs(const void* block) {
    std::lock_guard lock(mu);
    inputs = block;
  }
  // Ends both watches and forgets the keys. It takes the mutex itself, which is not recursive, so
  // a caller that already holds the lock would deadlock here.
  void reset() {
    std::lock_guard lock(mu);
    // The addresses are dropped along with the keys, because a freed block's address may be handed
    // out again to a map that has nothing to do with the row.
    config = inputs = nullptr;
    config_reads.clear();
    input_reads.clear();
  }
};

// One log for the process, constructed on first use. The wrappers can call this for a lookup made
// at any moment, even while other statics are still being set up, and find it ready. They sit
// outside the namespace but in the same source file, which is why they can reach it inside the
// unnamed namespace.
ReadLog& read_log() {
  static ReadLog log;
  return log;
}

}  // namespace
}  // namespace verided

using verided::core::Value;
using verided::core::ValueMap;

extern "C" {
// With --wrap the linker binds this name to the original function. What follows the prefix has to
// be the exact mangled name of find, here the const overload (ZNK), with string_view spelt as
// libstdc++ mangles it. The member function is declared as a free function that takes the object
// first, which matches how the Itanium C++ ABI passes the object pointer. A change to find's
// parameters, constness or namespace changes the name, and then these declarations and the link
// options must change together.
const Value* __real__ZNK7verided4core8ValueMap4findESt17basic_string_viewIcSt11char_traitsIcEE(const ValueMap* self,
                                                                                            std::string_view key);
// The original non-const overload; its mangled name starts with ZN instead of ZNK, so it needs a
// wrapper and a link option of its own.
Value* __real__ZN7verided4core8ValueMap4findESt17basic_string_viewIcSt11char_traitsIcEE(ValueMap* self,
                                                                                       std::string_view key);

// The linker sends references to the const find here. It notes the key and then hands the same
// arguments to the original, so callers get the result they would have had without the wrapper.
const Value* __wrap__ZNK7verided4core8ValueMap4findESt17basic_string_viewIcSt11char_traitsIcEE(const ValueMap* self,
                                                                                            std::string_view key) {
  // The map is identified by the address of its entries and not by its own address, because a
  // node's map is moved from owner to owner between the moment the watch is set and the lookup.
  verided::read_log().note(self->entries().data(), key);
  return __real__ZNK7verided4core8ValueMap4findESt17basic_string_viewIcSt11char_traitsIcEE(self, key);
}
// The same for the non-const overload. Without it, a node that looks up keys in a map it may
// modify would read them unseen, and an undeclared key would pass the comparison.
Value* __wrap__ZN7verided4core8ValueMap4findESt17basic_string_viewIcSt11char_traitsIcEE(ValueMap* self,
                                                                                       std::string_view key) {
  verided::read_log().note(self->entries().data(), key);
  return __real__ZN7verided4core8ValueMap4findESt17basic_string_viewIcSt11char_traitsIcEE(self, key);
}
}

namespace verided {

namespace {

using workflow::Node;
using workflow::NodeError;
using workflow::NodeFactory;
using workflow::NodeMetadata;
using workflow::NodeRegistry;
using workflow::NodeResult;
using workflow::ParamDef;

// Hands the node the inputs it is given, watching their entry block.
class ProbeNode final : public Node {
 public:
  // Takes over the real node; the probe is then its one owner and the two live equally long.
  explicit ProbeNode(std::unique_ptr<Node> inner) : inner_(std::move(inner)) {}
  // The name and the parameter lists come from the wrapped node, so whoever asks the probe about
  // itself gets the real type's answers. run_row relies on this when it copies the declared inputs
  // and outputs from the built node.
  std::string_view type_name() const override { return inner_->type_name(); }
  const std::vector<ParamDef>& input_params() const override { return inner_->input_params(); }
  const std::vector<ParamDef>& output_params() const override { return inner_->output_params(); }
  // Forwarded without setting a watch: the input watch starts in execute, with the map the node is
  // run on.
  workflow::GateVerdict gate(const ValueMap& inputs) const override { return inner_->gate(inputs); }
  // A plain function that returns the inner node's task, not a coroutine of its own. The watch is
  // therefore set as soon as execute is called, before any of the inner body can run, whether that
  // task starts at once or later.
  async::Task<NodeResult> execute(ValueMap inputs, workflow::ExecutionContext ctx) const override {
    inputs.reserve(inputs.size() + 1);  // an empty map has no block to watch
    // The address is taken after the reserve, since reserving may allocate a new block. The map is
    // then moved into the inner node, and the watch goes on matching because the move hands over
    // the same block; a copy on this path would lead to a block nobody watches and the reads would
    // be lost.
    read_log().watch_inputs(inputs.entries().data());
    return inner_->execute(std::move(inputs), std::move(ctx));
  }

 private:
  std::unique_ptr<Node> inner_;
};

// A type of the real registry, made through it with its configuration watched.
class ProbeFactory final : public NodeFactory {
 public:
  // Gives the base class the real type's metadata, so the probe is registered under the same name
  // with the same declared ports, configuration keys and tags as the type it stands in front of.
  ProbeFactory(std::shared_ptr<const NodeRegistry> real, const NodeMetadata& metadata)
      : NodeFactory(metadata), real_(std::move(real)) {}
  // Makes the real node while its configuration is watched, and returns it inside a ProbeNode. The
  // watch covers the making alone; what the node reads while it runs is noted through
  // ProbeNode::execute.
  Result<std::unique_ptr<Node>, NodeError> create(ValueMap config) const override {
    // Done for the same reason as in ProbeNode::execute: an empty configuration gets a block with
    // an address, and the address has to be taken after any reallocation.
    config.reserve(config.size() + 1);
    read_log().watch_config(config.entries().data());
    // Goes through the real registry by type name instead of calling a factory directly, so any
    // work the registry does when it creates a node is part of the run. The configuration is moved
    // to keep the watched block.
    auto made = real_->create(metadata().type_name, std::move(config));
    // Ended before the result is looked at, so that a failed creation stops the watch too. From
    // here on the block belongs to the node or is freed, and its address must not be taken for a
    // configuration still being read.
    read_log().watch_config(nullptr);
    // The error is passed on unchanged, so the build reports what the real type said.
    if (!made) return unexpected(std::move(made.error()));
    return std::unique_ptr<Node>(std::make_unique<ProbeNode>(std::move(*made)));
  }

 private:
  // Shared ownership keeps the real registry alive for as long as a probe factory may be asked to
  // make a node from it.
  std::shared_ptr<const NodeRegistry> real_;
};

// The upstream node: its outputs are its configuration's "values".
class FeedNode final : public Node {
 public:
  // Takes the outputs it will produce; they stay the same for the node's whole life.
  explicit FeedNode(ValueMap values) : values_(std::move(values)) {}
  std::string_view type_name() const override { return "Feed"; }
  // Both lists are empty: the feed declares no ports, because its outputs differ from row to row
  // and are known only from its configuration.
  const std::vector<ParamDef>& input_params() const override { return none_; }
  const std::vector<ParamDef>& output_params() const override { return none_; }
  // Ignores its inputs and returns a copy of the stored values. The method is const, so the values
  // cannot be moved out, and a second run would give the same outputs.
  async::Task<NodeResult> execute(ValueMap, workflow::ExecutionContext) const override {
    co_return NodeResult(values_);
  }

 private:
  ValueMap values_;
  // The accessors return a reference, so the empty list has to be a member that outlives the call;
  // one list serves for both inputs and outputs.
  std::vector<ParamDef> none_;
};

// Makes feed nodes in the probe registry. It is registered there directly and not behind a
// ProbeFactory, so building or running a feed sets no watch and adds nothing to the row's log.
class FeedFactory final : public NodeFactory {
 public:
  FeedFactory() : NodeFactory(NodeMetadata{.type_name = "Feed"}) {}
  Result<std::unique_ptr<Node>, NodeError> create(ValueMap config) const override {
    // This lookup passes through the wrapped find like any other, but its block is not the watched
    // one, so "values" never shows up as a key read by the tested type.
    const Value* values = config.find("values");
    // Without a "values" key the feed has no outputs. run_row always supplies the key, with an
    // empty object when the row feeds nothing.
    return std::unique_ptr<Node>(std::make_unique<FeedNode>(values != nullptr ? values->as_object() : ValueMap{}));
  }
};

// The outside services of the rows, on loopback: an HTTP server that answers every request
// with a small JSON reply (what the HTTP, alert, cloud and token nodes call), and a fake LLM
// provider that the AI nodes reach with every provider's key variable set.
constexpr const char* kProviderKey = "ports-key";

// Picks the reply from the start of the request target, so a target with a query string after the
// path still matches. The method and the body play no part. It touches no shared state, so
// requests may be answered at the same time.
std::string reply_body(const testing::ServerRequest& request) {
  if (request.target.starts_with("/graphql")) return R"({"data": {"a": 1}})";
  if (request.target.starts_with("/token"))
    return R"({"access_token": "a", "token_type": "bearer", "expires_in": 60, "refresh_token": "r"})";
  // Docker's API lists containers as an array, so this path cannot share the object below. A
  // target such as /containers/c1/json does not start with this prefix and gets the object.
  if (request.target.starts_with("/containers/json")) return "[]";
  return R"({"ok": true, "items": [], "Id": "c1", "id": "i1", "status": "running"})";
}

// The members start in the order they are declared and stop in the reverse order: the provider key
// variables are set before the fake provider exists and are still set while it is being taken
// down. There is one instance, held by services().
struct Services {
  // Answers with status 200 and a JSON content type whatever is asked. A row that talks to this
  // server and still fails has therefore been refused by the node's own handling and not by an
  // HTTP error status.
  testing::TestServer http{[](const testing::ServerRequest& request) {
    return testing::ServerReply{200, {{"Content-Type", "application/json"}}, reply_body(request)};
  }};
  // The variables and the fake provider below are both given kProviderKey, so the key a node finds
  // in its environment is the one the fake was made with.
  nodes::ai::test_support::ScopedEnv env{nodes::ai::test_support::provider_env(kProviderKey, {})};
  nodes::ai::test_support::ScopedPosture posture{false};
  testing::LlmProviderFake llm{kProviderKey};
  // Answers each text message with the same text.
  testing::WsTestServer ws{[](testing::WsPeer& peer) {
    // Echoes until something other than a text message is read, and then the handler returns. The
    // WebSocketNode row sends "hi" and waits for an answer, which is the same "hi".
    for (testing::WsReceived got = peer.read(); got.kind == testing::WsReceived::Kind::Text; got = peer.read())
      peer.send_text(got.payload);
  }};

  // One reply the prompt-shaped nodes all read: each finds its own members in it.
  Services() {
    // A single object carries the members of all the prompt-shaped types side by side. Its values
    // fit the table: "a" is one of the labels in the ClassificationNode row and "x" is the aspect
    // the SentimentNode row asks for. If those rows change, this text has to follow.
    llm.set_reply_text(R"({"label": "a", "labels": ["a"], "confidence": 0.9, "scores": {"a": 0.9}, )"
                       R"("reasoning": "r", "sentiment": "positive", "score": 0.8, "aspects": {"x": "positive"}, )"
                       R"("summary": "s", "key_points": ["k"]})");
  }

  std::string http_url() const { return "http://127.0.0.1:" + std::to_string(http.port()); }
  std::string ws_url() const { return "ws://127.0.0.1:" + std::to_string(ws.port()); }
  // Gives each provider its base URL on the fake server.
  nodes::ai::ProviderBaseUrls llm_urls() const {
    nodes::ai::ProviderBaseUrls urls;
    // Pairs by position: slot i receives the URL for prefix i. The prefix table must therefore
    // keep the same order as ProviderBaseUrls and have at least as many entries.
    for (std::size_t i = 0; i < urls.size(); ++i) urls[i] = llm.url(nodes::ai::test_support::kProviderPrefixes[i]);
    return urls;
  }
};

// Starts the servers on first use and keeps them until the process ends. real_registry calls this
// while the registry of real() is still being built, so this object is finished first and, as
// statics are destroyed in reverse, outlives that registry.
Services& services() {
  static Services s;
  return s;
}

// The registry the Python face hands out (the default one with SubworkflowNode), but with the
// AI types sending their requests to the fake provider: they are filed first, so the default
// registration keeps them.
std::shared_ptr<NodeRegistry> real_registry() {
  namespace ai = nodes::ai;
  // Asking for the URLs starts the servers, so the fake provider is already listening when the AI
  // factories are given its addresses.
  const auto urls = services().llm_urls();
  auto registry = std::make_shared<NodeRegistry>();
  using Make = std::unique_ptr<NodeFactory> (*)(ai::ProviderBaseUrls);
  // Factory functions with one common signature, each taking the provider URLs. A further AI type
  // has to be listed here as well, or the default registration below will file it without the
  // fake's addresses and its rows will not reach the fake.
  const Make makes[] = {&ai::llm_factory,           &ai::embedding_factory, &ai::classification_factory,
                        &ai::sentiment_factory,     &ai::summarization_factory, &ai::vision_factory,
                        &ai::audio_factory,         &ai::text_to_speech_factory, &ai::image_generation_factory};
  // The result is dropped on purpose. If a registration went wrong, EveryRegisteredTypeHasARow
  // would show it, since it compares the names and the size of this registry with the default one.
  for (Make make : makes) (void)registry->register_factory(make(urls));
  (void)nodes::register_control_flow_nodes(*registry);
  (void)nodes::register_system_nodes(*registry);
  (void)nodes::register_transform_nodes(*registry);
  // Has to come after the AI factories. Run first, it would file those types with their ordinary
  // addresses, and the registrations that carry the fake's URLs would be the ones turned away.
  app::register_all_nodes(*registry);
  (void)registry->register_factory(std::make_unique<nodes::SubworkflowNodeFactory>(app::build_default_registry()));
  return registry;
}

// Every real type behind a probe, and the feed.
std::shared_ptr<NodeRegistry> probe_registry(const std::shared_ptr<NodeRegistry>& real) {
  auto probes = std::make_shared<NodeRegistry>();
  // The metadata pointer is used without a test because each name comes from the same registry's
  // own list. Every probe factory shares ownership of the real registry and calls back into it
  // when a node is made.
  for (std::string_view name : real->list_types())
    (void)probes->register_factory(std::make_unique<ProbeFactory>(real, *real->has_type(name)));
  (void)probes->register_factory(std::make_unique<FeedFactory>());
  return probes;
}

// The directory the file rows read and write, removed when the process ends.
const std::string& probe_dir() {
  // One directory serves the whole process, so a file written by one row is there for the later
  // rows that read it. The path string is made after the directory, and the reference returned
  // stays valid until exit.
  static const test_support::TempDir dir("verided-ports");
  static const std::string path = dir.path.string();
  return path;
}

// Replaces each occurrence from left to right and resumes the search behind the inserted text, so
// a replacement that contains the token is not expanded again. With "$DIR/a $DIR/b" and "/tmp/x",
// the first hit is at 0, the search resumes at 6 and finds the second at 9. The token must not be
// empty, since an empty one matches at every position and the loop would not end.
void replace_all(std::string& text, std::string_view token, const std::string& by) {
  for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + by.size()))
    text.replace(at, token.size(), by);
}

// A self-signed certificate, as the text of a JSON string.
const std::string& certificate_text() {
  // Made once and kept, so the parse, validate and check_expiry rows all see the same certificate.
  static const std::string text = [] {
    std::string out;
    // A raw line break is not allowed inside a JSON string, so each one in the PEM text becomes
    // the two characters backslash and n, which the JSON parser turns back into a line break. The
    // remaining characters of a PEM block need no escaping.
    for (char c : testing::make_self_signed("ports.example").cert_pem) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
  }();
  return text;
}

// A row's JSON object; "$DIR" stands for the file rows' directory, "$SRV" for the loopback
// server's URL ("$WS" for the WebSocket one) and "$CERT" for a certificate.
ValueMap object_of(std::string_view json) {
  // Many rows leave a column empty to mean no keys. An empty text is not valid JSON, so it is
  // dealt with before the parser can reject it.
  if (json.empty()) return {};
  std::string text(json);
  // The tokens are replaced in the raw text before it is parsed, so they work at any depth of the
  // object. In return, whatever is put in must already be valid inside a JSON string; that is why
  // the certificate arrives escaped.
  replace_all(text, "$DIR", probe_dir());
  // The arguments are evaluated whether or not the token occurs, so the first non-empty row starts
  // the loopback servers and makes the certificate even if it uses neither.
  replace_all(text, "$SRV", services().http_url());
  replace_all(text, "$CERT", certificate_text());
  replace_all(text, "$WS", services().ws_url());
  auto doc = core::json::parse(text);
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be used
  // in a function that returns a map. The failure is recorded with the row's text, and the line
  // below leaves by hand with an empty map.
  EXPECT_TRUE(doc.has_value()) << json;
  if (!doc) return {};
  Value v = Value::from_json(*doc);
  EXPECT_TRUE(v.is_object()) << json;
  // A valid document that is not an object, such as an array, has already been reported above. The
  // empty map lets the caller carry on to its own checks.
  return v.is_object() ? v.as_object() : ValueMap{};
}

// What a row's run may end with.
enum class Ends {
  Ok,       // it runs here and succeeds
  Refused,  // it runs and fails on what it was given (an operation that finds nothing, a service not there)
};

// One documented use of a type: its configuration, the inputs fed to it from upstream (each
// under its own name) and how the run ends. With `upstream`, the node upstream is one of the
// same type made from that configuration (an operation that creates what this one uses), and
// `fed` names the outputs of it connected to the same-named inputs.
struct Row {
  // The views in a row point at string literals, which live as long as the process, so rows and
  // the type names taken from them can be kept and passed around freely.
  std::string_view type;
  std::string_view config;
  // Each top-level key becomes one connection. Without an upstream the values matter as well,
  // since the feed outputs them. With an upstream only the names count, and the rows write 0 as a
  // filler: {"transaction_id": 0} connects the id that the upstream operation created, not the
  // number 0.
  std::string_view fed;
  // Most rows leave this out; it is spelt out as Ok only where a later column has to be filled in.
  Ends ends = Ends::Ok;
  std::string_view upstream = {};
  // The type whose rows this one prepares (a file written for the reader, a key set for the
  // cache); empty for the row's own type. A type's rows run in order, in one test.
  std::string_view prepares = {};
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.type << " " << row.config << " " << row.fed; }

// Keeps the declared order, so comparing two of these lists also catches ports that are the same
// but listed in another order.
std::vector<std::string> names_of(const std::vector<ParamDef>& params) {
  std::vector<std::string> out;
  for (const ParamDef& p : params) out.push_back(p.name.str());
  return out;
}

// An exact comparison of names; an empty list contains nothing, so the result is then false.
bool has_name(const std::vector<ParamDef>& params, std::string_view name) {
  return std::ranges::any_of(params, [&](const ParamDef& p) { return p.name.view() == name; });
}

// What one run showed.
struct Seen {
  // The text also tells where the row stopped: "build: ..." when the workflow could not be built,
  // "runtime" when no engine could be made, "the node did not run" when it was skipped, otherwise
  // the run's own error. The DeclaredPorts test checks for the build prefix and the skipped text,
  // so they must stay in step.
  std::string failure;  // empty when it succeeded
  // Set when the run's error is caused by a NodeError of the UnknownParameters kind, that is, when
  // the row uses a key the type turned down. It gets a mismatch of its own, even in a row that is
  // expected to fail.
  bool refused_as_unknown = false;
  std::set<std::string> config_reads;
  std::set<std::string> input_reads;
  // The keys the node under test wrote; values are not kept. Empty when the run failed, so a
  // refused row has no outputs to compare.
  std::vector<std::string> outputs;
  // Copied from the built node and not from the registry's metadata, so the comparison uses what
  // this very instance says about itself with the row's configuration.
  std::vector<ParamDef> inputs_declared;
  std::vector<ParamDef> outputs_declared;
};

// Such a type hands on what it was given, so its output names depend on the inputs and cannot be
// held against a fixed list. The mark is the "passthrough" tag in the type's metadata.
bool passes_through(const NodeMetadata& type) {
  return std::ranges::find(type.tags, "passthrough") != type.tags.end();
}

// Built once and shared by all the tests in this binary. Metadata pointers obtained from it are
// used all over the checks, and they stay good because the registry is held here and nothing is
// added after it is built.
const std::shared_ptr<NodeRegistry>& real() {
  static const std::shared_ptr<NodeRegistry> registry = real_registry();
  return registry;
}

// The probes wrap the registry of real(), so a type looked up there for its declarations is the
// same one that the probe makes nodes from.
const std::shared_ptr<NodeRegistry>& probes() {
  static const std::shared_ptr<NodeRegistry> registry = probe_registry(real());
  return registry;
}

// One multi-threaded runtime serves the engine runtimes of all rows, instead of new threads being
// started and stopped for each. Nodes may therefore run on other threads than the test's, which is
// why the read log is locked.
std::shared_ptr<async::Runtime> async_runtime() {
  static const std::shared_ptr<async::Runtime> rt =
      *async::Runtime::create(async::RuntimeOptions{async::RuntimeFlavour::MultiThread, 4, "ports-test"});
  return rt;
}

// An error's text followed by its cause's, as a failure reads in full.
template <class Error>
std::string with_cause(const Error& error) {
  // Just the first cause is followed, not a whole chain. A template because the build and the run
  // report errors of different types that share message() and source().
  const auto* cause = error.source();
  // A message "A" with the cause "B" reads "A: B"; without a cause it is "A" alone.
  return error.message() + (cause != nullptr ? ": " + cause->message() : "");
}

// Builds feed -> node, runs it once and notes what the node read and wrote.
Seen run_row(const Row& row) {
  // Filled in as the run proceeds and returned early on failure, so what was learnt up to that
  // point is still there: after a failed build neither reads nor declarations, after a failed run
  // both of them but no outputs.
  Seen seen;
  // Has to come before the build, because the node is made, and its configuration read, during the
  // build. It also drops whatever an earlier row left behind.
  read_log().reset();
  const ValueMap fed = object_of(row.fed);
  workflow::WorkflowBuilder b;
  if (row.upstream.empty()) {
    // The row's fed object is wrapped under "values", the key FeedFactory looks for, and each of
    // its members becomes an output of the feed.
    b.add_node("Feed", "feed", ValueMap{{"values", Value(fed)}});
  } else {
    // The upstream node comes from the probe registry too, so its configuration and input reads go
    // into the same log as those of the node under test. Both are of one type and are measured
    // against one declaration, so an undeclared read by either is a real mismatch.
    b.add_node(row.type, "feed", object_of(row.upstream));
  }
  b.add_node(row.type, "node", object_of(row.config));
  // One connection per fed key, with the same name at both ends: {"a": 1, "b": 2} links feed.a to
  // node.a and feed.b to node.b. A row that feeds nothing leaves the two nodes unconnected.
  for (const auto& [key, value] : fed) b.connect("feed", key.view(), "node", key.view());
  // Building uses up the builder and makes the nodes through the probe factories; this is where
  // the configuration reads are noted.
  auto built = std::move(b).build(*probes());
  if (!built) {
    // The prefix lets the test tell a configuration that could not be built from a node that ran
    // and failed.
    seen.failure = "build: " + with_cause(built.error());
    return seen;
  }
  // The lookup cannot come back empty, since a node called "node" was added above. The reference
  // stays good while the built workflow is held in this function.
  const Node& node = (*built)->node(*(*built)->index_of("node"));
  // Copied before the run, so the declarations are there for the comparison even when the run ends
  // in an error.
  seen.inputs_declared = node.input_params();
  seen.outputs_declared = node.output_params();
  // A new engine for each row, on top of the shared probe registry and the shared asynchronous
  // runtime.
  auto rt = engine::Runtime::create(engine::RuntimeConfig::defaults(), probes(), async_runtime());
  if (!rt) {
    seen.failure = "runtime";
    return seen;
  }
  // No inputs are given from outside: whatever the node reads as an input has come over a
  // connection from the feed, or else it is a key it looked for and did not find.
  auto result = (*rt)->run(*built, {});
  {
    // Both sets are copied under one lock, so they belong to the same moment. The inner block is
    // needed to release the lock before the reset below, which takes the same non-recursive mutex.
    std::lock_guard lock(read_log().mu);
    seen.config_reads = read_log().config_reads;
    seen.input_reads = read_log().input_reads;
  }
  // Ends the input watch, which ProbeNode::execute starts but does not end. The watched map may be
  // gone by now and its address in use elsewhere. The sets have been copied, so nothing is lost.
  read_log().reset();
  if (!result) {
    // The text is put together here and not with with_cause, because the cause is also needed as
    // an object, to find out what kind of error it is.
    seen.failure = result.error().message();
    if (const auto* source = result.error().source()) {
      seen.failure += ": " + source->message();
      // The cause can be an error of another class. The cast then gives null and
      // refused_as_unknown keeps its default of false.
      if (const auto* e = dynamic_cast<const NodeError*>(source))
        seen.refused_as_unknown = std::holds_alternative<workflow::node_errors::UnknownParameters>(e->variant());
    }
    return seen;
  }
  // A connected node missing a required input is skipped, not run: that is no use of it.
  if (!result->results.contains("node")) {
    // The run as a whole can succeed without this node, so a missing result must be turned into a
    // failure here; otherwise a row that tested nothing would pass as one with no undeclared reads
    // or outputs.
    seen.failure = "the node did not run";
    return seen;
  }
  for (const auto& [key, value] : result->results.at("node")) seen.outputs.push_back(key.str());
  return seen;
}

// The differences between what the run showed and what the type declares.
std::vector<std::string> mismatches(const Row& row, const Seen& seen) {
  // One line of text for each difference, and an empty list when run and declaration agree. The
  // order is fixed: refusal, configuration reads, input reads, outputs. The test prints the whole
  // list, so one run shows all the differences of a row.
  std::vector<std::string> out;
  // The row's type must be registered in real(); tags and configuration keys are taken from there,
  // while the ports come from the built node in seen.
  const NodeMetadata& type = *real()->has_type(row.type);
  if (seen.refused_as_unknown) out.push_back("refused as unknown: " + seen.failure);
  // A type that declares no inputs makes no claim to compare with, so its reads are left alone.
  if (!seen.inputs_declared.empty()) {
    // Both kinds of read are accepted when the key is declared as either an input or a
    // configuration key, since the rows give some keys one way and some the other: "mode" is fed
    // in the first SessionManagerNode row and configured in a later one. The address of the set in
    // hand decides which word goes into the message.
    for (const auto* reads : {&seen.config_reads, &seen.input_reads})
      for (const std::string& key : *reads)
        if (!has_name(seen.inputs_declared, key) && !has_name(type.config, key))
          out.push_back(fmt::format("reads {} {:?}, declared neither as an input nor as a configuration key",
                                    reads == &seen.config_reads ? "configuration key" : "input", key));
  }
  // Outputs are compared in one direction: a key written but not declared is a mismatch, while a
  // declared output that this run did not write is not, because one operation of a type need not
  // fill them all.
  if (!seen.outputs_declared.empty() && !passes_through(type))
    for (const std::string& key : seen.outputs)
      if (!has_name(seen.outputs_declared, key)) out.push_back(fmt::format("writes undeclared output {:?}", key));
  return out;
}

// The loopback server (see Services).
#define NOWHERE "$SRV"

// Order matters among rows of one group, since some use what earlier ones left behind: the "ports"
// pool is connected before it is pinged, and "t1" is started before it is completed. NOWHERE
// splits the raw strings around it and the compiler joins the pieces, so R"({"url": ")" NOWHERE
// R"(/a"})" is {"url": "$SRV/a"}. A row that prepares another type repeats the setup, so that the
// other type's test passes when run alone. Each new registered type needs at least one row.
const Row kRows[] = {
    // ---- system, control flow, transform ----
    {"NoOpNode", "", R"({"data": 1})"},
    {"LogNode", R"({"message": "m", "level": "info"})", R"({"data": 1})"},
    {"SwitchNode", R"({"cases": {"a": "branch_a"}, "default_branch": "other"})", R"({"condition": "a", "data": 1})"},
    {"MergeNode", "", R"({"a": 1, "b": 2})"},
    {"LoopNode", R"({"max_iterations": 2})", R"({"items": [1, 2, 3]})"},
    {"ConditionalNode", R"({"if_value": "y", "else_value": "n"})", R"({"condition": true})"},
    {"WaitNode", R"({"duration_ms": 0})", R"({"data": 1})"},
    {"ParallelNode", R"({"branches": ["a", "b"]})", R"({"data": 1})"},
    {"ErrorHandlerNode", R"({"fallback_value": 0})", R"({"data": null})"},
    {"RetryNode", R"({"max_retries": 2, "initial_delay_ms": 1, "backoff_multiplier": 2.0})", R"({"data": 1, "attempt": 0, "error": "e"})"},
    {"GateNode", R"({"when": {"input": "data", "truthy": true}})", R"({"data": 1})"},
    {"SubworkflowNode", R"({"definition": "{\"version\":\"1.0\",\"nodes\":[{\"type_name\":\"LogNode\",\"node_id\":\"n\",\"config\":{}}],\"connections\":[],\"enable_cycles\":false}"})", R"({"data": 5, "message": "m"})"},
    {"JSONTransformNode", R"({"expression": "a"})", R"({"data": {"a": 1}})"},
    {"TextTransformNode", R"({"operation": "replace", "pattern": "a", "replacement": "b", "count": 1})", R"({"text": "aa"})"},
    {"TextTransformNode", R"({"operation": "repeat", "count": 2})", R"({"text": "a"})"},
    {"DataMapperNode", R"({"mapping": {"x": "a"}})", R"({"data": {"a": 1}})"},
    {"SchemaValidatorNode", R"({"schema": {"type": "object"}})", R"({"data": {"a": 1}})"},
    {"FormatConverterNode", R"({"operation": "serialize"})", R"({"data": {"a": 1}})"},
    {"FormatConverterNode", R"({"operation": "deserialize"})", R"({"data": "{\"a\": 1}"})"},
    {"ArrayOperationsNode", R"({"operation": "slice", "start": 0, "end": 1})", R"({"array": [1, 2]})"},
    {"ArrayOperationsNode", R"({"operation": "sort"})", R"({"array": [2, 1]})"},
    {"ArrayOperationsNode", R"({"operation": "unique"})", R"({"array": [1, 1]})"},
    {"ArrayOperationsNode", R"({"operation": "length"})", R"({"array": [1, 1]})"},
    {"StringOperationsNode", R"({"operation": "split", "delimiter": ","})", R"({"text": "a,b"})"},
    {"StringOperationsNode", R"({"operation": "join", "delimiter": ",", "array": ["a", "b"]})", R"({"text": ""})"},
    {"StringOperationsNode", R"({"operation": "substring", "start": 0, "end": 1})", R"({"text": "ab"})"},
    {"StringOperationsNode", R"({"operation": "char_at", "index": 0})", R"({"text": "ab"})"},
    {"StringOperationsNode", R"({"operation": "pad_left", "width": 4, "pad_char": "0"})", R"({"text": "ab"})"},
    {"StringOperationsNode", R"({"operation": "contains", "pattern": "a"})", R"({"text": "ab"})"},
    {"MathOperationsNode", R"({"operation": "add", "a": 1, "b": 2})", R"({"a": 1})"},
    {"MathOperationsNode", R"({"operation": "sum"})", R"({"array": [1, 2]})"},
    {"FilterNode", R"({"expression": {"field": "x", "op": "gt", "value": 1}})", R"({"data": [{"x": 1}, {"x": 2}]})"},

    // ---- http ----
    {"HTTPRequestNode", R"({"method": "POST", "timeout_ms": 30000, "max_retries": 0, "retry_backoff_ms": 1, "follow_redirects": false, "default_headers": {"x-a": "1"}, "auth_type": "api_key", "auth_credentials": "k", "auth_header_name": "X-Key", "allow_private_targets": true})", R"({"url": ")" NOWHERE R"(/a", "body": {"a": 1}, "headers": {"x-b": "2"}, "query_params": {"q": "1"}})"},
    {"HTTPRequestNode", R"({"auth_type": "bearer", "auth_credentials": "t", "max_retries": 0, "allow_private_targets": true})", R"({"url": ")" NOWHERE R"(/a"})"},
    {"HTTPRequestNode", R"({"auth_type": "basic", "auth_credentials": "u:p", "max_retries": 0, "allow_private_targets": true})", R"({"url": ")" NOWHERE R"(/a"})"},
    {"GraphQLNode", R"({"endpoint": ")" NOWHERE R"(/graphql", "timeout_ms": 30000, "allow_private_targets": true})", R"({"query": "{ a }", "variables": {"x": 1}})"},
    {"WebSocketNode", R"({"url": "$WS/ws", "message_timeout_ms": 30000, "allow_private_targets": true})", R"({"action": "send_and_receive", "message": "hi"})"},
    {"WebhookNode", R"({"path": "/hook", "timeout_ms": 1, "allowed_methods": ["POST"]})", R"({"start": true})", Ends::Refused},
    {"HTTPBatchNode", R"({"max_concurrent": 2, "timeout_ms": 30000, "error_mode": "fail_fast", "allow_private_targets": true})", R"({"requests": [{"url": ")" NOWHERE R"(/a", "method": "GET"}]})"},
    {"RateLimitedAPINode", R"({"requests_per_second": 10, "burst_size": 2, "timeout_ms": 30000, "max_wait_ms": 10, "allow_private_targets": true, "method": "GET"})", R"({"url": ")" NOWHERE R"(/a"})"},
    {"WebScrapingNode", R"({"timeout_ms": 30000, "extract": "text", "limit": 5})", R"({"html": "<p class='a'>x</p>", "selector": "p.a"})"},
    {"WebScrapingNode", R"({"timeout_ms": 30000, "allow_private_targets": true})", R"({"url": ")" NOWHERE R"(/page", "selector": "p"})"},
    // ---- kafka (in-process broker) ----
    {"KafkaProducerNode", R"({"key": "k", "headers": {"h": "1"}})", R"({"topic": "ports-t", "value": "v"})"},
    {"KafkaProducerNode", "", R"({"topic": "ports-t", "value": "v"})", Ends::Ok, {}, "KafkaConsumerNode"},
    {"KafkaConsumerNode", R"({"group_id": "g", "max_messages": 5, "timeout_ms": 10})", R"({"topic": "ports-t"})"},
    {"KafkaStreamNode", R"({"group_id": "g2", "transform_expression": "uppercase"})", R"({"source_topic": "ports-t", "target_topic": "ports-u"})"},
    // ---- file ----
    {"FileWriterNode", R"({"format": "text", "mode": "overwrite", "create_dirs": true, "atomic": true})", R"({"path": "$DIR/out.txt", "content": "a,b\n1,2\n"})"},
    {"FileWriterNode", "", R"({"path": "$DIR/out.txt", "content": "a,b\n1,2\n"})", Ends::Ok, {}, "FileReaderNode"},
    {"FileReaderNode", R"({"format": "text", "max_size_bytes": 1000})", R"({"path": "$DIR/out.txt"})"},
    {"FileWriterNode", "", R"({"path": "$DIR/out.txt", "content": "a,b\n1,2\n"})", Ends::Ok, {}, "CSVProcessorNode"},
    {"FileWriterNode", "", R"({"path": "$DIR/out.txt", "content": "a,b\n1,2\n"})", Ends::Ok, {}, "DirectoryReaderNode"},
    {"CSVProcessorNode", R"({"delimiter": ",", "has_headers": true, "field_mapping": {"a": "A"}})", R"({"action": "read", "source_path": "$DIR/out.txt"})"},
    {"CSVProcessorNode", R"({"delimiter": ","})", R"({"action": "transform", "data": [{"a": 1}]})"},
    {"CSVProcessorNode", R"({"delimiter": ","})", R"({"action": "read", "content": "a,b\n1,2\n"})"},
    {"CSVProcessorNode", R"({"delimiter": ","})", R"({"action": "write", "data": [{"a": 1}], "dest_path": "$DIR/w.csv"})"},
    {"DirectoryReaderNode", R"({"recursive": true, "max_depth": 2, "extensions": ["txt"], "glob_patterns": ["*.txt"]})", R"({"path": "$DIR"})"},
    {"XMLParserNode", "", R"({"operation": "parse", "content": "<a><b>1</b></a>"})"},
    {"XMLParserNode", "", R"({"operation": "xpath", "content": "<a><b>1</b></a>", "xpath": "/a/b"})"},
    {"XMLParserNode", "", R"({"operation": "generate", "data": {"a": {"b": "1"}}})"},
    {"ExcelReaderNode", R"({"sheet_name": "S", "sheet_index": 0, "has_header": true, "range": "A1:B2", "max_file_size_bytes": 1000})", R"({"file_path": "$DIR/none.xlsx"})", Ends::Refused},
    {"PDFReaderNode", R"({"pages": "1", "extract_metadata": true})", R"({"file_path": "$DIR/none.pdf"})", Ends::Refused},
    // ---- ai (a provider on a closed port) ----
    {"LLMNode", R"({"model": "gpt-4o-mini", "timeout_ms": 30000, "max_retries": 0, "retry_backoff_ms": 1, "temperature": 0.1, "max_tokens": 5, "system_prompt": "s", "allow_private_targets": true})", R"({"prompt": "hi"})"},
    {"LLMNode", R"({"model": "gpt-4o-mini", "timeout_ms": 30000})", R"({"messages": [{"role": "user", "content": "hi"}]})"},
    {"EmbeddingNode", R"({"model": "gpt-4o-mini", "timeout_ms": 30000, "allow_private_targets": true})", R"({"text": "hi"})"},
    {"EmbeddingNode", R"({"model": "gpt-4o-mini"})", R"({"texts": ["a", "b"]})"},
    {"ClassificationNode", R"({"model": "gpt-4o-mini", "labels": ["a", "b"], "examples": [], "multi_label": false, "temperature": 0.0, "timeout_ms": 30000, "allow_private_targets": true})", R"({"text": "hi"})"},
    {"SentimentNode", R"({"model": "gpt-4o-mini", "aspects": ["x"], "include_reasoning": true, "temperature": 0.0, "timeout_ms": 30000, "allow_private_targets": true})", R"({"text": "hi"})"},
    {"SummarizationNode", R"({"model": "gpt-4o-mini", "mode": "extractive", "length": "short", "language": "en", "focus_topics": ["x"], "max_tokens": 10, "temperature": 0.0, "timeout_ms": 30000, "allow_private_targets": true})", R"({"text": "hi"})"},
    {"VisionNode", R"({"model": "gpt-4o-mini", "max_tokens": 5, "timeout_ms": 30000, "allow_private_targets": true})", R"({"image": "aGk=", "prompt": "what"})"},
    {"AudioNode", R"({"model": "gpt-whisper-1", "language": "en", "timeout_ms": 30000, "allow_private_targets": true})", R"({"audio": "aGk="})"},
    {"ImageGenerationNode", R"({"model": "gpt-dall-e-3", "size": "256x256", "n": 1, "quality": "standard", "timeout_ms": 30000, "allow_private_targets": true})", R"({"prompt": "a cat"})"},
    {"TextToSpeechNode", R"({"model": "gpt-tts-1", "voice": "alloy", "speed": 1.0, "timeout_ms": 30000, "allow_private_targets": true})", R"({"text": "hi"})"},

    // ---- sql (SQLite) ----
    {"DatabaseConnectionNode", R"({"connection_string": "sqlite::memory:", "pool_key": "ports", "max_connections": 2, "min_connections": 0, "connect_timeout_ms": 30000, "idle_timeout_ms": 1000, "max_lifetime_ms": 10000})", R"({"action": "connect"})"},
    {"DatabaseConnectionNode", R"({"pool_key": "ports"})", R"({"action": "ping"})"},
    {"DatabaseConnectionNode", R"({"pool_key": "ports"})", R"({"action": "pool_status"})"},
    {"DatabaseConnectionNode", R"({"pool_key": "ports"})", R"({"action": "disconnect"})"},
    {"DatabaseConnectionNode", R"({"connection_string": "sqlite::memory:", "pool_key": "ports", "max_connections": 2})", R"({"action": "connect"})", Ends::Ok, {}, "SQLQueryNode"},
    {"SQLQueryNode", R"({"query": "SELECT 1 AS one", "max_rows": 10, "timeout_ms": 30000, "param_style": "positional"})", R"({"pool": "ports", "params": []})"},
    {"DatabaseConnectionNode", R"({"connection_string": "sqlite::memory:", "pool_key": "ports", "max_connections": 2})", R"({"action": "connect"})", Ends::Ok, {}, "SQLTransactionNode"},
    {"SQLTransactionNode", R"({"isolation_level": "serializable"})", R"({"pool": "ports", "action": "begin_and_execute", "queries": [{"query": "SELECT 1"}]})"},
    // ---- admin, alerts ----
    {"UserManagementNode", "", R"({"operation": "create", "user_data": {"email": "a@example.com", "name": "A"}})"},
    {"UserManagementNode", "", R"({"operation": "list", "filters": {}, "page": 1, "page_size": 10})"},
    {"UserManagementNode", "", R"({"operation": "search", "filters": {"name": "A"}})"},
    {"UserManagementNode", "", R"({"operation": "read", "user_id": "nobody"})"},
    {"UserManagementNode", R"({"user_data": {"name": "B"}})", R"({"operation": "update", "user_id": "u1"})"},
    {"UserManagementNode", "", R"({"operation": "delete", "user_id": "u1"})"},
    {"SecurityEventNode", R"({"alert_threshold": "warning"})", R"({"event_type": "login_attempt", "severity": "critical", "actor_id": "a", "details": {}, "source_ip": "10.0.0.1"})"},
    {"DiscordAlertNode", R"({"timeout_ms": 30000, "max_retries": 0, "allow_private_targets": true, "title": "t"})", R"({"webhook_url": ")" NOWHERE R"(/d", "message": "m", "severity": "info", "metadata": {"a": 1}})"},
    {"SlackAlertNode", R"({"timeout_ms": 30000, "max_retries": 0, "allow_private_targets": true, "channel": "#c"})", R"({"webhook_url": ")" NOWHERE R"(/s", "message": "m", "severity": "info", "metadata": {"a": 1}})"},
    {"TeamsAlertNode", R"({"timeout_ms": 30000, "max_retries": 0, "allow_private_targets": true})", R"({"webhook_url": ")" NOWHERE R"(/t", "message": "m", "severity": "info"})"},
    {"EmailAlertNode", R"({"timeout_ms": 30000, "max_retries": 0, "allow_private_targets": true, "smtp_port": 9, "from_address": "a@example.com", "use_tls": false})", R"({"smtp_host": "127.0.0.1", "to_address": "b@example.com", "subject": "s", "body": "b"})"},
    {"PagerDutyAlertNode", R"({"timeout_ms": 30000, "max_retries": 0, "allow_private_targets": true, "events_url": ")" NOWHERE R"(/e"})", R"({"routing_key": "r", "summary": "s", "severity": "info", "source": "x", "component": "c", "dedup_key": "d"})"},
    // ---- auth ----
    {"JWTAuthNode", R"({"allow_asymmetric_signing": false, "max_asymmetric_signs_per_minute": 5})", R"({"mode": "sign", "algorithm": "HS256", "expiry_seconds": 60, "secret": "s3cr3t-s3cr3t-s3cr3t-s3cr3t-s3cr3t", "payload": {"sub": "a"}})"},
    {"JWTAuthNode", "", R"({"mode": "validate", "algorithm": "HS256", "validate_exp": true, "secret": "s3cr3t-s3cr3t-s3cr3t-s3cr3t-s3cr3t", "token": "a.b.c"})"},
    {"OAuth2Node", R"({"timeout_ms": 30000, "auth_url": "https://idp.example.com/auth", "redirect_uri": "https://app.example.com/cb", "scopes": ["openid"], "state": "s"})", R"({"mode": "authorize", "client_id": "c"})"},
    {"OAuth2Node", R"({"timeout_ms": 30000, "token_url": ")" NOWHERE R"(/token", "redirect_uri": "https://app.example.com/cb", "client_secret": "x", "allow_private_targets": true})", R"({"mode": "exchange", "client_id": "c", "code": "k", "code_verifier": "v"})"},
    {"APIKeyAuthNode", R"({"expected_key": "k1", "key_location": "header", "header_name": "X-Key", "key_id": "id", "permissions": ["r"]})", R"({"api_key": "k1"})"},
    {"APIKeyAuthNode", R"({"expected_hash": "00"})", R"({"api_key": "k1"})"},
    {"MFANode", R"({"digits": 6, "period": 30, "window": 1})", R"({"mode": "totp_generate", "secret": "JBSWY3DPEHPK3PXP"})"},
    {"MFANode", R"({"digits": 6, "period": 30, "window": 1, "code": "000000"})", R"({"mode": "totp_validate", "secret": "JBSWY3DPEHPK3PXP"})"},
    {"MFANode", R"({"counter": 0, "code": "000000"})", R"({"mode": "hotp_validate", "secret": "JBSWY3DPEHPK3PXP"})"},
    {"MFANode", "", R"({"mode": "backup_generate", "secret": "JBSWY3DPEHPK3PXP"})"},
    {"MFANode", R"({"mode": "backup_validate", "code": "0000-0000", "secret": "JBSWY3DPEHPK3PXP"})", R"({"backup_hashes": 0})", Ends::Ok, R"({"mode": "backup_generate", "secret": "JBSWY3DPEHPK3PXP"})"},
    {"SSONode", R"({"client_id": "c", "client_secret": "s", "redirect_uri": "https://app.example.com/cb", "scopes": ["openid"], "state": "s", "tenant": "t"})", R"({"provider": "github"})"},
    {"SSONode", R"({"client_id": "c", "redirect_uri": "https://app.example.com/cb", "tenant": "t"})", R"({"provider": "azure_ad"})"},
    {"SessionManagerNode", R"({"metadata": {"a": 1}, "ttl_seconds": 60})", R"({"mode": "create", "user_id": "u"})"},
    {"SessionManagerNode", "", R"({"mode": "validate", "session_id": "none", "token": "t"})"},
    {"SessionManagerNode", R"({"mode": "validate"})", R"({"session_id": 0, "token": 0})", Ends::Ok, R"({"mode": "create", "user_id": "u"})"},
    {"SessionManagerNode", R"({"mode": "refresh", "ttl_seconds": 60})", R"({"session_id": 0, "token": 0})", Ends::Ok, R"({"mode": "create", "user_id": "u"})"},
    {"SessionManagerNode", R"({"mode": "revoke"})", R"({"session_id": 0})", Ends::Ok, R"({"mode": "create", "user_id": "u"})"},
    {"TokenGenerationNode", R"({"format": "hex", "length": 16, "prefix": "tk_"})", R"({"format": "hex"})"},
    {"CredentialValidatorNode", R"({"min_length": 8, "max_length": 64, "require_uppercase": true, "require_lowercase": true, "require_digit": true, "require_special": true, "check_common": true})", R"({"password": "Passw0rd!"})"},
    {"AuthFlowNode", R"({"stop_on_fail": true})", R"({"steps": [{"type": "ip_check", "params": {"password": "Passw0rd!"}}]})"},
    {"DirectoryIntegrationNode", R"({"base_dn": "dc=example,dc=com", "filter": "uid=a"})", R"({"operation": "search_users"})"},
    {"DirectoryIntegrationNode", R"({"dn": "uid=a,dc=example,dc=com", "password": "p"})", R"({"operation": "authenticate"})"},
    {"DirectoryIntegrationNode", R"({"user_dn": "uid=a,dc=example,dc=com"})", R"({"operation": "get_groups"})"},
    {"DirectoryIntegrationNode", R"({"user_dn": "uid=a,dc=example,dc=com"})", R"({"operation": "sync_user"})"},
    // ---- monitoring ----
    {"HealthCheckNode", R"({"default_timeout_ms": 30000, "parallel": true, "allow_private_targets": true})", R"({"targets": [{"url": ")" NOWHERE R"(/h", "type": "http"}]})"},
    {"MetricsCollectorNode", "", R"({"metrics": [{"name": "ports_total", "type": "counter", "value": 1, "labels": {"a": "b"}}]})"},
    {"LogProcessorNode", R"({"format": "json", "filters": [{"field": "level", "value": "error"}], "fields_to_extract": ["msg"]})", R"({"log_lines": ["{\"level\": \"error\", \"msg\": \"x\"}"]})"},
    {"PerformanceBenchmarkNode", R"({"iterations": 3, "warmup_iterations": 0})", R"({"values": [1, 2, 3]})"},
    {"TransactionMonitorNode", R"({"metadata": {"a": 1}})", R"({"transaction_id": "t1", "operation": "start"})"},
    {"TransactionMonitorNode", R"({"duration_ms": 5})", R"({"transaction_id": "t1", "operation": "update"})"},
    {"TransactionMonitorNode", "", R"({"transaction_id": "t1", "operation": "complete"})"},
    {"TransactionMonitorNode", "", R"({"transaction_id": "t2", "operation": "start"})"},
    {"TransactionMonitorNode", "", R"({"transaction_id": "t2", "operation": "fail"})"},
    {"DeadlockDetectorNode", R"({"detection_algorithm": "cycle_detection"})", R"({"edges": [{"holder": "a", "waiter": "b"}, {"holder": "b", "waiter": "a"}]})"},
    {"RaceConditionDetectorNode", R"({"analysis_type": "lock_based"})", R"({"execution_trace": [{"thread_id": "t1", "operation": "write", "resource": "r", "timestamp": 1}, {"thread_id": "t2", "operation": "write", "resource": "r", "timestamp": 2}]})"},
    {"PerformanceAnomalyNode", R"({"metric_name": "m", "detection_method": "zscore", "sensitivity": 2.0, "window_size": 3})", R"({"metrics_history": [1, 1, 1, 1, 9]})"},
    {"ConnectionDashboardNode", R"({"aggregate_by": "status"})", R"({"connections": [{"id": "c", "status": "active"}]})"},
    {"AlertNode", R"({"timeout_ms": 30000, "max_retries": 0, "allow_private_targets": true, "alert_type": "webhook", "severity": "info", "metadata": {"a": 1}})", R"({"message": "m", "webhook_url": ")" NOWHERE R"(/a"})"},

    // ---- transaction ----
    {"TransactionContextNode", R"({"metadata": {"a": 1}, "timeout_seconds": 30})", R"({"operation": "create"})"},
    {"TransactionContextNode", R"({"operation": "update", "participant": "p1", "metadata": {"b": 2}})", R"({"transaction_id": 0})", Ends::Ok, R"({"operation": "create"})"},
    {"TransactionContextNode", R"({"operation": "get"})", R"({"transaction_id": 0})", Ends::Ok, R"({"operation": "create"})"},
    {"TransactionContextNode", R"({"operation": "end", "end_status": "committed"})", R"({"transaction_id": 0})", Ends::Ok, R"({"operation": "create"})"},
    {"SagaStepNode", R"({"timeout_seconds": 5, "saga_id": "s", "action": {"type": "noop"}, "compensate_action": {"type": "noop"}})", R"({"step_id": "st", "operation": "execute"})"},
    {"SagaStepNode", R"({"saga_id": "s"})", R"({"step_id": "st", "operation": "compensate"})"},
    {"SagaCoordinatorNode", R"({"steps": [{"step_id": "a"}, {"step_id": "b"}]})", R"({"operation": "start"})"},
    {"SagaCoordinatorNode", R"({"operation": "step_complete", "step_id": "a", "step_result": {"ok": true}})", R"({"saga_id": 0})", Ends::Ok, R"({"operation": "start", "steps": [{"step_id": "a"}]})"},
    {"SagaCoordinatorNode", R"({"operation": "get_status"})", R"({"saga_id": 0})", Ends::Ok, R"({"operation": "start", "steps": [{"step_id": "a"}]})"},
    {"SagaCoordinatorNode", R"({"operation": "abort"})", R"({"saga_id": 0})", Ends::Ok, R"({"operation": "start", "steps": [{"step_id": "a"}]})"},
    {"TwoPhaseCommitCoordinatorNode", R"({"participants": [{"id": "p1"}], "timeout_seconds": 60})", R"({"operation": "prepare"})"},
    {"TwoPhaseCommitCoordinatorNode", R"({"operation": "register_participant", "participant_id": "p2"})", R"({"transaction_id": 0})", Ends::Ok, R"({"operation": "prepare", "participants": [{"id": "p1"}]})"},
    {"TwoPhaseCommitCoordinatorNode", R"({"operation": "vote", "participant_id": "p1", "vote": "yes"})", R"({"transaction_id": 0})", Ends::Ok, R"({"operation": "prepare", "participants": [{"id": "p1"}]})"},
    {"TwoPhaseCommitCoordinatorNode", R"({"operation": "get_status"})", R"({"transaction_id": 0})", Ends::Ok, R"({"operation": "prepare", "participants": [{"id": "p1"}]})"},
    {"TwoPhaseCommitCoordinatorNode", R"({"operation": "decide"})", R"({"transaction_id": 0})", Ends::Ok, R"({"operation": "prepare", "participants": [{"id": "p1"}]})"},
    {"DistributedTransactionManagerNode", R"({"transaction_type": "saga", "timeout_seconds": 30})", R"({"operation": "begin"})"},
    {"DistributedTransactionManagerNode", R"({"operation": "enlist", "resource": "db"})", R"({"transaction_id": 0})", Ends::Ok, R"({"operation": "begin", "transaction_type": "saga"})"},
    {"DistributedTransactionManagerNode", R"({"operation": "status"})", R"({"transaction_id": 0})", Ends::Ok, R"({"operation": "begin", "transaction_type": "saga"})"},
    {"DistributedTransactionManagerNode", R"({"operation": "rollback"})", R"({"transaction_id": 0})", Ends::Ok, R"({"operation": "begin", "transaction_type": "saga"})"},
    {"DistributedTransactionManagerNode", "", R"({"operation": "list"})"},
    {"BatchProcessorNode", R"({"batch_size": 2, "concurrency": 1, "on_error": "continue", "retry_attempts": 0})", R"({"items": [1, 2, 3]})"},
    // ---- security ----
    {"EncryptionNode", R"({"key": "0123456789abcdef0123456789abcdef", "aad": "x"})", R"({"operation": "encrypt", "data": "hello"})"},
    {"HashingNode", R"({"algorithm": "sha256", "salt": "s"})", R"({"data": "hello"})"},
    {"HashingNode", R"({"algorithm": "sha256", "hash_to_verify": "00"})", R"({"data": "hello"})"},
    {"CertificateNode", "", R"({"operation": "parse", "certificate": "not a certificate"})", Ends::Refused},
    {"CertificateNode", "", R"({"operation": "parse", "certificate": "$CERT"})"},
    {"CertificateNode", "", R"({"operation": "validate", "certificate": "$CERT"})"},
    {"CertificateNode", "", R"({"operation": "check_expiry", "certificate": "$CERT"})"},
    {"InputSanitizationNode", R"({"sanitization_type": "html", "allow_tags": ["b"]})", R"({"input": "<b>x</b><script>y</script>"})"},
    {"OutputEncodingNode", R"({"encoding": "base64"})", R"({"data": "hello"})"},
    {"SecretRotationNode", R"({"current_value": "v", "rotation_policy": {"max_age_days": 1}, "created_at": 1577836800})", R"({"secret_type": "api_key"})"},
    {"SignatureVerificationNode", R"({"algorithm": "ed25519"})", R"({"operation": "sign", "data": "hello", "key": "0123456789abcdef0123456789abcdef"})"},
    {"SignatureVerificationNode", R"({"algorithm": "ed25519", "signature": "AA=="})", R"({"operation": "verify", "data": "hello", "key": "0123456789abcdef0123456789abcdef"})", Ends::Refused},
    {"DataMaskingNode", R"({"patterns": ["email"], "masking_strategy": "partial"})", R"({"data": "mail a@example.com now"})"},
    {"ComplianceCheckNode", R"({"regulations": ["gdpr"], "check_type": "retention"})", R"({"data": {"email": "a@example.com"}})"},
    {"ThreatDetectionNode", R"({"rate_threshold": 10, "check_types": ["attack_patterns", "ip_reputation"]})", R"({"request_data": {"query": "1 OR 1=1"}})"},
    {"BehaviorAnalysisNode", R"({"anomaly_threshold": 0.5, "baseline": {}})", R"({"session_data": {"user_id": "u", "actions": []}})"},
    // ---- edge ----
    {"KubernetesNode", R"({"api_server": ")" NOWHERE R"(", "bearer_token": "t", "default_namespace": "ns", "timeout_ms": 30000})", R"({"operation": "list_pods", "namespace": "ns"})"},
    {"KubernetesNode", R"({"api_server": ")" NOWHERE R"(", "timeout_ms": 30000})", R"({"operation": "scale", "name": "d", "replicas": 2})"},
    {"KubernetesNode", R"({"api_server": ")" NOWHERE R"(", "timeout_ms": 30000})", R"({"operation": "get_logs", "name": "p", "container": "c"})"},
    {"KubernetesNode", R"({"api_server": ")" NOWHERE R"(", "timeout_ms": 30000})", R"({"operation": "deploy", "manifest": {"kind": "Deployment"}})"},
    {"KubernetesNode", R"({"api_server": ")" NOWHERE R"(", "timeout_ms": 30000})", R"({"operation": "get_pod", "name": "p"})"},
    {"KubernetesNode", R"({"api_server": ")" NOWHERE R"(", "timeout_ms": 30000})", R"({"operation": "delete", "name": "p"})"},
    {"DockerNode", R"({"api_url": ")" NOWHERE R"(", "timeout_ms": 30000})", R"({"operation": "list_containers", "all": true})"},
    {"DockerNode", R"({"api_url": ")" NOWHERE R"(", "timeout_ms": 30000})", R"({"operation": "run", "image": "alpine", "env": {"A": "1"}, "ports": {"80": "8080"}})"},
    {"DockerNode", R"({"api_url": ")" NOWHERE R"(", "timeout_ms": 30000})", R"({"operation": "stop", "container_id": "c1"})"},
    {"DockerNode", R"({"api_url": ")" NOWHERE R"(", "timeout_ms": 30000})", R"({"operation": "remove", "container_id": "c1"})"},
    {"DockerNode", R"({"api_url": ")" NOWHERE R"(", "timeout_ms": 30000})", R"({"operation": "inspect", "container_id": "c1"})"},
    {"DockerNode", R"({"api_url": ")" NOWHERE R"(", "timeout_ms": 30000})", R"({"operation": "logs", "container_id": "c1"})"},
    {"CloudNode", R"({"provider": "generic", "base_url": ")" NOWHERE R"(", "api_key": "k", "timeout_ms": 30000})", R"({"operation": "create_instance", "region": "r", "instance_type": "t", "config": {}})"},
    {"CloudNode", R"({"provider": "generic", "base_url": ")" NOWHERE R"(", "timeout_ms": 30000})", R"({"operation": "get_instance", "instance_id": "i"})"},
    {"CloudNode", R"({"provider": "generic", "base_url": ")" NOWHERE R"(", "timeout_ms": 30000})", R"({"operation": "list_instances", "region": "r"})"},
    {"CloudNode", R"({"provider": "generic", "base_url": ")" NOWHERE R"(", "timeout_ms": 30000})", R"({"operation": "start_instance", "instance_id": "i"})"},
    {"CloudNode", R"({"provider": "generic", "base_url": ")" NOWHERE R"(", "timeout_ms": 30000})", R"({"operation": "stop_instance", "instance_id": "i"})"},
    {"CloudNode", R"({"provider": "generic", "base_url": ")" NOWHERE R"(", "timeout_ms": 30000})", R"({"operation": "delete_instance", "instance_id": "i"})"},
    {"PlatformNode", "", R"({"operation": "info"})"},
    {"PlatformNode", R"({"env_var": "PATH"})", R"({"operation": "env"})"},
    {"PlatformNode", "", R"({"operation": "os"})"},
    {"PlatformNode", "", R"({"operation": "arch"})"},
    {"PlatformNode", "", R"({"operation": "cpus"})"},
    {"ResourceAnalyzerNode", R"({"trend_threshold": 0.1, "resource_name": "cpu"})", R"({"operation": "analyze", "samples": [1, 2, 3]})"},
    {"ResourceAnalyzerNode", "", R"({"operation": "summarize", "nodes_data": [{"cpu_percent": 10, "memory_percent": 20}]})"},
    {"ResourceAnalyzerNode", R"({"analysis": {"trend": "increasing", "average": 90}})", R"({"operation": "recommend", "samples": [90, 95]})"},
    {"ResourceOptimizerNode", R"({"high_cpu_threshold": 80, "low_cpu_threshold": 20, "high_memory_threshold": 80, "low_memory_threshold": 20, "memory_percent": 50, "current_instances": 2, "cost_per_instance": 1.0, "constraints": {}})", R"({"operation": "optimize", "cpu_percent": 90})"},
    {"ResourceScalerNode", R"({"min_instances": 1, "max_instances": 5, "target_cpu_percent": 70, "cooldown_seconds": 0, "memory_percent": 50})", R"({"operation": "auto_scale", "current_instances": 2, "cpu_percent": 90})"},
    {"ResourceScalerNode", R"({"target_instances": 3})", R"({"operation": "scale_horizontal", "current_instances": 2})"},
    {"ResourceScalerNode", R"({"cpu_cores": 2, "memory_gb": 4})", R"({"operation": "scale_vertical", "current_instances": 2})"},
    {"ResourceScalerNode", R"({"target_instances": 3})", R"({"operation": "plan", "current_instances": 2, "cpu_percent": 90})"},
    {"EdgeStateMachineNode", R"({"states": ["a", "b"], "transitions": [{"from": "a", "to": "b"}], "initial_state": "a"})", R"({"operation": "define", "machine_id": "ports-m"})"},
    {"EdgeStateMachineNode", R"({"target_state": "b"})", R"({"operation": "transition", "machine_id": "ports-m"})"},
    {"EdgeStateMachineNode", "", R"({"operation": "get_state", "machine_id": "ports-m"})"},
    {"EdgeStateMachineNode", "", R"({"operation": "reset", "machine_id": "ports-m"})"},
    {"EdgeStateMachineNode", "", R"({"operation": "list"})"},
    {"EdgeDataNode", R"({"data": {"a": 1}})", R"({"operation": "store", "key": "ports-k"})"},
    {"EdgeDataNode", "", R"({"operation": "retrieve", "key": "ports-k"})"},
    {"EdgeDataNode", R"({"source_key": "ports-k", "target_key": "ports-k2"})", R"({"operation": "sync"})"},
    {"EdgeDataNode", R"({"data": {"a": 1}})", R"({"operation": "validate", "key": "ports-k"})"},
    {"EdgeDataNode", R"({"source_key": "ports-k", "target_key": "ports-k2"})", R"({"operation": "diff"})"},
    {"EdgeDataNode", "", R"({"operation": "list"})"},
    {"EdgeDataNode", "", R"({"operation": "delete", "key": "ports-k2"})"},
    {"EdgeCoordinationNode", R"({"quorum_fraction": 0.5, "members": ["m1", "m2"]})", R"({"operation": "create_cluster", "cluster_id": "ports-c"})"},
    {"EdgeCoordinationNode", R"({"member_id": "m3"})", R"({"operation": "join", "cluster_id": "ports-c"})"},
    {"EdgeCoordinationNode", "", R"({"operation": "elect_leader", "cluster_id": "ports-c"})"},
    {"EdgeCoordinationNode", "", R"({"operation": "get_leader", "cluster_id": "ports-c"})"},
    {"EdgeCoordinationNode", "", R"({"operation": "get_members", "cluster_id": "ports-c"})"},
    {"EdgeCoordinationNode", R"({"member_id": "m3"})", R"({"operation": "leave", "cluster_id": "ports-c"})"},
    {"EdgeWarmingNode", R"({"concurrency": 2, "timeout_seconds": 30, "allow_private_targets": true, "requests": 2})", R"({"operation": "warm", "url": ")" NOWHERE R"(/w"})"},
    {"EdgeWarmingNode", R"({"timeout_seconds": 30, "allow_private_targets": true})", R"({"operation": "check", "url": ")" NOWHERE R"(/w"})"},
    {"EdgeWarmingNode", R"({"timeout_seconds": 30, "allow_private_targets": true})", R"({"operation": "batch", "urls": [")" NOWHERE R"(/w"]})"},
    {"EdgeMonitoringNode", R"({"cpu_degraded_threshold": 70, "cpu_unhealthy_threshold": 90, "memory_degraded_threshold": 70, "memory_unhealthy_threshold": 90, "thresholds": {}})", R"({"operation": "aggregate", "nodes_metrics": [{"node_id": "n", "cpu_percent": 50, "memory_percent": 50}]})"},
    {"EdgeMigrationNode", R"({"source": "a", "target": "b", "strategy": "canary", "canary_percent": 10})", R"({"operation": "plan"})"},
    {"EdgeMigrationNode", R"({"operation": "start"})", R"({"migration_id": 0})", Ends::Ok, R"({"operation": "plan", "source": "a", "target": "b"})"},
    {"EdgeMigrationNode", R"({"operation": "status"})", R"({"migration_id": 0})", Ends::Ok, R"({"operation": "plan", "source": "a", "target": "b"})"},
    {"EdgeMigrationNode", R"({"operation": "rollback"})", R"({"migration_id": 0})", Ends::Ok, R"({"operation": "plan", "source": "a", "target": "b"})"},
    {"EdgeMigrationNode", R"({"operation": "advance"})", R"({"migration_id": 0})", Ends::Ok, R"({"operation": "plan", "source": "a", "target": "b"})"},
    {"EdgeMigrationNode", R"({"operation": "complete"})", R"({"migration_id": 0})", Ends::Ok, R"({"operation": "plan", "source": "a", "target": "b"})"},
    {"EdgeMigrationNode", "", R"({"operation": "list"})"},
    // ---- enterprise, mcp ----
    {"DataLineageNode", R"({"source_ids": [], "metadata": {"a": 1}})", R"({"operation": "record_source", "data_id": "ports-d1"})"},
    {"DataLineageNode", R"({"source_ids": ["ports-d1"], "transform_type": "map"})", R"({"operation": "record_transform", "data_id": "ports-d2"})"},
    {"DataLineageNode", "", R"({"operation": "get_lineage", "data_id": "ports-d2"})"},
    {"DataLineageNode", "", R"({"operation": "get_impact", "data_id": "ports-d1"})"},
    {"EnterpriseAuditLoggerNode", R"({"signing_key": "ports-key", "actor_role": "admin", "resource": "r", "outcome": "success", "tenant_id": "t", "metadata": {"a": 1}, "regulatory_scope": ["SOX"]})", R"({"event_type": "export", "actor_id": "ann", "action": "download"})"},
    {"TenantAssignmentNode", R"({"role_in_tenant": "admin"})", R"({"operation": "assign", "user_id": "u", "tenant_id": "ports-t"})"},
    {"TenantAssignmentNode", "", R"({"operation": "get_tenant", "user_id": "u", "tenant_id": "ports-t"})"},
    {"TenantAssignmentNode", "", R"({"operation": "list_tenants", "user_id": "u"})"},
    {"TenantAssignmentNode", R"({"resource_id": "r"})", R"({"operation": "check_isolation", "user_id": "u", "tenant_id": "ports-t"})"},
    {"TenantAssignmentNode", "", R"({"operation": "revoke", "user_id": "u", "tenant_id": "ports-t"})"},
    {"DataRetentionPolicyNode", R"({"policy": {"retention_days": 30}})", R"({"operation": "evaluate", "records": [{"id": "r", "created_at": 1577836800}]})"},
    {"DataRetentionPolicyNode", R"({"policy": {"retention_days": 30}})", R"({"operation": "enforce", "records": [{"id": "r", "created_at": 1577836800}]})"},
    {"DataRetentionPolicyNode", R"({"policy": {"retention_days": 30}})", R"({"operation": "report", "records": []})"},
    {"GDPRComplianceNode", R"({"consent_type": "marketing"})", R"({"operation": "grant_consent", "user_id": "u"})"},
    {"GDPRComplianceNode", R"({"consent_type": "marketing"})", R"({"operation": "consent_check", "user_id": "u"})"},
    {"GDPRComplianceNode", R"({"request_type": "access"})", R"({"operation": "data_subject_request", "user_id": "u"})"},
    {"GDPRComplianceNode", "", R"({"operation": "right_to_erasure", "user_id": "u"})"},
    {"GDPRComplianceNode", "", R"({"operation": "data_portability", "user_id": "u"})"},
    {"GDPRComplianceNode", "", R"({"operation": "audit_trail", "user_id": "u"})"},
    {"MCPServiceDiscoveryNode", R"({"service_endpoint": "http://127.0.0.1:9/mcp", "capabilities": ["search"], "metadata": {"a": 1}})", R"({"operation": "register", "service_name": "ports-svc"})"},
    {"MCPServiceDiscoveryNode", R"({"filter": {}})", R"({"operation": "discover", "capabilities": ["search"]})"},
    {"MCPServiceDiscoveryNode", "", R"({"operation": "list"})"},
    {"MCPServiceDiscoveryNode", R"({"operation": "health_check"})", R"({"service_id": 0})", Ends::Ok, R"({"operation": "register", "service_name": "ports-svc2", "service_endpoint": "http://127.0.0.1:9/mcp"})"},
    {"MCPServiceDiscoveryNode", R"({"operation": "deregister"})", R"({"service_id": 0})", Ends::Ok, R"({"operation": "register", "service_name": "ports-svc3", "service_endpoint": "http://127.0.0.1:9/mcp"})"},
    {"EnterpriseMCPExecutorNode", R"({"timeout_seconds": 1, "retry_on_failure": false, "tool_args": {"q": "x"}})", R"({"service_id": "none", "tool_name": "search"})", Ends::Refused},
    {"ABACPermissionEvaluatorNode", R"({"strategy": "deny_override", "environment": {}, "policies": [{"id": "p", "effect": "allow", "subject_conditions": [{"attribute": "role", "operator": "equals", "value": "admin"}]}]})", R"({"subject": {"role": "admin"}, "resource": {"id": "r"}, "action": "read"})"},
    // ---- code ----
    {"EmbeddedPythonNode", R"({"timeout_seconds": 60, "allowed_imports": ["json"], "output_vars": ["total"]})", R"({"code": "total = x + 1", "inputs": {"x": 1}})"},
    {"EmbeddedJSNode", R"({"timeout_ms": 60000, "console_capture": true, "output_vars": ["total"]})", R"({"code": "total = x + 1; console.log(total);", "inputs": {"x": 1}})"},
    {"SubprocessNode", R"({"timeout_seconds": 60, "allowed_commands": ["echo"], "capture_stderr": true})", R"({"command": "echo", "args": ["hi"], "env": {"A": "1"}, "stdin_data": ""})"},
    {"CodeValidationNode", R"({"language": "json"})", R"({"code": "{\"a\": 1}"})"},
    {"CodeValidationNode", R"({"language": "python"})", R"({"code": "x = 1"})"},
    // ---- cache, rag ----
    {"CacheSetNode", R"({"default_ttl_secs": 60, "ttl_secs": 30})", R"({"key": "ports:k", "value": {"a": 1}})"},
    {"CacheSetNode", "", R"({"key": "ports:k", "value": 1})", Ends::Ok, {}, "CacheGetNode"},
    {"CacheGetNode", "", R"({"key": "ports:k"})"},
    {"CacheInvalidateNode", R"({"pattern": "ports:"})", R"({"key": "ports:k"})"},
    {"TextSplitterNode", R"({"strategy": "fixed_size", "chunk_size": 5, "overlap": 1})", R"({"text": "hello world, hello"})"},
    {"TextSplitterNode", R"({"strategy": "sentence", "chunk_size": 50, "overlap": 0})", R"({"text": "One. Two. Three."})"},
    {"EmbeddingStoreNode", R"({"collection": "ports", "metadata": {"s": "a"}})", R"({"chunks": ["a"], "embeddings": [[1.0, 0.0]]})"},
    {"EmbeddingStoreNode", R"({"collection": "ports"})", R"({"chunks": ["a"], "embeddings": [[1.0, 0.0]]})", Ends::Ok, {}, "VectorSearchNode"},
    {"VectorSearchNode", R"({"collection": "ports", "top_k": 2})", R"({"query_embedding": [1.0, 0.0]})"},
    {"DocumentLoaderNode", R"({"source_type": "string", "metadata": {"a": 1}})", R"({"content": "text"})"},
    {"ContextAssemblerNode", R"({"max_tokens": 100, "separator": "\n", "query": "q"})", R"({"chunks": [{"content": "a", "score": 1.0}]})"},
    {"RerankNode", R"({"query": "a"})", R"({"results": [{"text": "a b", "score": 0.5}]})"},
    {"EmbeddingStoreNode", R"({"collection": "ports"})", R"({"chunks": ["a"], "embeddings": [[1.0, 0.0]]})", Ends::Ok, {}, "RAGPipelineNode"},
    {"RAGPipelineNode", R"({"collection": "ports", "top_k": 2, "max_context_tokens": 100, "query_embedding": [1.0, 0.0]})", R"({"query": "a"})"},
    // ---- redis, streaming ----
    {"RedisCommandNode", R"({"args": ["ports:r", "1"]})", R"({"command": "SET"})"},
    {"RedisCommandNode", R"({"args": ["ports:r"]})", R"({"command": "GET"})"},
    {"RedisPubSubNode", R"({"mode": "publish"})", R"({"channel": "ports", "message": "m"})"},
    {"RedisStreamNode", R"({"operation": "xadd", "entries": {"a": "1"}})", R"({"stream": "ports-s"})"},
    {"RedisStreamNode", R"({"operation": "xread", "count": 5})", R"({"stream": "ports-s"})"},
    {"RedisStreamNode", R"({"operation": "xreadgroup", "group": "g", "consumer": "c", "count": 5})", R"({"stream": "ports-s"})", Ends::Refused},
    {"StreamProducerNode", R"({"batch_size": 2})", R"({"data": [1, 2, 3]})"},
    {"StreamConsumerNode", R"({"operation": "sum"})", R"({"items": [1, 2, 3]})"},
    {"StreamConsumerNode", R"({"operation": "collect"})", R"({"items": [1, 2, 3]})"},
    {"StreamConsumerNode", R"({"operation": "count"})", R"({"items": [1, 2, 3]})"},
    {"StreamConsumerNode", R"({"operation": "first"})", R"({"items": [1, 2, 3]})"},
    {"StreamConsumerNode", R"({"operation": "flatten"})", R"({"items": [[1], [2]]})"},
    {"StreamTransformNode", R"({"operation": "take", "count": 2})", R"({"items": [1, 2, 3]})"},
    {"StreamTransformNode", R"({"operation": "sort", "field": "a", "ascending": false})", R"({"items": [{"a": 1}, {"a": 2}]})"},
    {"StreamTransformNode", R"({"operation": "filter_field", "field": "a", "value": 1})", R"({"items": [{"a": 1}, {"a": 2}]})"},
    {"StreamTransformNode", R"({"operation": "map_field", "field": "a", "expression": "upper"})", R"({"items": [{"a": "x"}]})"},
    {"StreamTransformNode", R"({"operation": "skip", "count": 1})", R"({"items": [1, 2, 3]})"},
    {"StreamTransformNode", R"({"operation": "reverse"})", R"({"items": [1, 2, 3]})"},
    {"StreamTransformNode", R"({"operation": "unique"})", R"({"items": [1, 1, 3]})"},
    // ---- vector, graph, document ----
    {"VectorUpsertNode", R"({"collection": "ports-v", "dimension": 2})", R"({"vectors": [{"id": "a", "embedding": [1.0, 0.0], "metadata": {"k": "v"}}]})"},
    {"VectorUpsertNode", R"({"collection": "ports-v", "dimension": 2})", R"({"vectors": [{"id": "a", "embedding": [1.0, 0.0], "metadata": {"k": "v"}}]})", Ends::Ok, {}, "VectorQueryNode"},
    {"VectorQueryNode", R"({"collection": "ports-v", "metric": "cosine", "top_k": 1, "filter": {"k": "v"}})", R"({"query_vector": [1.0, 0.0]})"},
    {"VectorDeleteNode", R"({"collection": "ports-v"})", R"({"ids": ["a"]})"},
    {"VectorDeleteNode", R"({"collection": "ports-v"})", R"({"filter": {"k": "v"}})"},
    {"GraphDatabaseNode", R"({"labels": ["Person"], "properties": {"name": "a"}})", R"({"operation": "create_node"})"},
    {"GraphDatabaseNode", R"({"operation": "create_relationship", "from_id": "none", "to_id": "none", "relationship_type": "KNOWS", "properties": {}})", "", Ends::Refused},
    {"GraphDatabaseNode", R"({"labels": ["Person"], "filter": {"name": "a"}})", R"({"operation": "match"})"},
    {"GraphDatabaseNode", R"({"query": "MATCH (n:Person {name: 'a'}) RETURN n"})", R"({"operation": "query"})"},
    {"GraphDatabaseNode", R"({"operation": "delete_node"})", R"({"node_id": 0})", Ends::Ok, R"({"operation": "create_node", "labels": ["P"]})"},
    {"DocumentStoreNode", R"({"collection": "ports", "document": {"a": 1}})", R"({"operation": "insert"})"},
    {"DocumentStoreNode", R"({"collection": "ports", "filter": {"a": 1}})", R"({"operation": "find"})"},
    {"DocumentStoreNode", R"({"collection": "ports", "filter": {"a": 1}, "update": {"$set": {"b": 2}}})", R"({"operation": "update"})"},
    {"DocumentStoreNode", R"({"collection": "ports", "filter": {}})", R"({"operation": "count"})"},
    {"DocumentStoreNode", R"({"collection": "ports", "pipeline": [{"$match": {"a": 1}}]})", R"({"operation": "aggregate"})"},
    {"DocumentStoreNode", R"({"collection": "ports", "filter": {"a": 1}})", R"({"operation": "delete"})"},

};

// Guards the table against the registry: a type that is registered but has no row fails here. It
// also confirms that the registry the rows use declares the same ports as the default one, so what
// the other tests find holds for the types as they are handed out.
TEST(CataloguePorts, EveryRegisteredTypeHasARow) {
  std::set<std::string_view> covered;
  for (const Row& row : kRows) covered.insert(row.type);
  // Held in a local because the names and metadata pointers taken from it are used through the
  // rest of the test.
  const auto defaults = app::build_default_registry();
  std::vector<std::string_view> names = defaults->list_types();
  // The default registry does not include this type; real_registry adds it separately, so it is
  // added to the list by hand here as well.
  names.push_back("SubworkflowNode");
  std::vector<std::string_view> missing;
  for (std::string_view name : names) {
    // Gathered instead of failing at once, so the final message names all the types that lack a
    // row.
    if (!covered.contains(name)) missing.push_back(name);
    // The table's registry differs from the default one only in where the AI types send.
    const NodeMetadata* probed = real()->has_type(name);
    // SubworkflowNode has no entry in the default registry to compare with, so it stands against
    // itself and the three comparisons below hold trivially for it.
    const NodeMetadata* shipped = name == "SubworkflowNode" ? probed : defaults->has_type(name);
    // ASSERT, because the lines below dereference the pointer; a null one has to end the test.
    ASSERT_NE(probed, nullptr) << name;
    // Compares the names and their order; types, defaults and descriptions of the ports are not
    // part of this check.
    EXPECT_EQ(names_of(probed->inputs), names_of(shipped->inputs)) << name;
    EXPECT_EQ(names_of(probed->outputs), names_of(shipped->outputs)) << name;
    EXPECT_EQ(names_of(probed->config), names_of(shipped->config)) << name;
  }
  // The loop has shown that each listed name is in real(). Equal sizes then mean that real() holds
  // nothing beyond them, which the loop alone would not notice.
  EXPECT_EQ(real()->size(), names.size());
  // Sorted so that the failure message does not depend on the order of registration.
  std::sort(missing.begin(), missing.end());
  EXPECT_TRUE(missing.empty()) << fmt::format("types without a row: {}", missing);
}

// How a node nothing feeds ends when its documented configuration also carries a key its type
// does not declare, with what the row feeds given as the run's inputs: the build's or the run's
// error text, or empty when it ran.
std::string refusal_on_a_root(const Row& row, std::string_view stray) {
  // The row's own configuration with one more key, so that apart from the stray key the node has
  // the settings it is documented with.
  ValueMap config = object_of(row.config);
  config.insert(stray, Value(1));
  workflow::WorkflowBuilder b;
  // A single node and no connections: this makes it a root, whose inputs come from the run's own
  // arguments and not from another node.
  b.add_node(row.type, "node", std::move(config));
  // Uses the real registry and not the probes, since only the error text matters here and no reads
  // are compared.
  auto built = std::move(b).build(*real());
  // A type may turn the key down while the node is being made; that refusal counts as much as one
  // at run time, so its text is returned in the same way.
  if (!built) return with_cause(built.error());
  auto rt = engine::Runtime::create(engine::RuntimeConfig::defaults(), real(), async_runtime());
  // This word matches neither of the wordings the test looks for, so an engine that cannot be made
  // shows up as a failure and not as a refusal.
  if (!rt) return "runtime";
  // What the row would have fed over connections is given as the run's inputs, so required inputs
  // are present and the stray key is left as the reason to refuse.
  auto result = (*rt)->run(*built, object_of(row.fed));
  // Empty means the node ran in spite of the stray key; the test reports that as "ran".
  if (result) return {};
  return with_cause(result.error());
}

// A misspelt key is refused on a node nothing feeds as on a fed one, for every type that
// declares its inputs and takes no undeclared keys (a pass-through type forwards them).
TEST(CataloguePorts, AKeyNoTypeDeclaresIsRefusedOnANodeNothingFeeds) {
  // The types already dealt with. One row per type is enough, because the refusal concerns the key
  // and not the operation the row chooses.
  std::set<std::string_view> tried;
  for (const Row& row : kRows) {
    // insert reports false for a type seen before, so the first row of each type is the one used:
    // of the two TextTransformNode rows, "replace" is tried and "repeat" is passed over.
    if (!tried.insert(row.type).second) continue;
    const NodeMetadata& type = *real()->has_type(row.type);
    // Left out are types that declare no inputs, types that forward what they get, and types whose
    // settings are marked open. The settings may be absent, so they are tested before the flag is
    // read.
    if (type.inputs.empty() || passes_through(type) || (type.settings && type.settings->open)) continue;
    // Types that check their configuration when made name the key in their own words.
    const std::string text = refusal_on_a_root(row, "colour");
    // Either of two wordings counts. For HashingNode the first one reads: unknown parameter(s) for
    // node 'HashingNode': ["colour"]. The list must hold exactly this key, so a documented key
    // that is also turned down changes the text and fails the test. The search is for a part of
    // the text because the message may come after that of an outer error.
    const bool refused = text.find(fmt::format("unknown parameter(s) for node '{}': [\"colour\"]", row.type)) !=
                             std::string::npos ||
                         text.find("invalid input 'colour': expected a configuration key declared by") !=
                             std::string::npos;
    // EXPECT lets the loop go on, so one run reports all the types that accept the key.
    EXPECT_TRUE(refused) << row.type << ": " << (text.empty() ? "ran" : text);
  }
}

// Decides in whose test a row runs. The FileWriterNode row that prepares FileReaderNode belongs to
// the FileReaderNode group, while a FileWriterNode row without that column belongs to its own.
std::string_view group_of(const Row& row) { return row.prepares.empty() ? row.type : row.prepares; }

// The types with rows, in the order of their first row.
std::vector<std::string_view> grouped_types() {
  // Each group appears once, which also matters for the test names, as they are made from these
  // values and gtest requires them to be unique.
  std::vector<std::string_view> out;
  for (const Row& row : kRows)
    if (std::ranges::find(out, group_of(row)) == out.end()) out.push_back(group_of(row));
  return out;
}

// One test per type and not per row, because the rows of a type may build on each other and have
// to run in order within the same process.
class DeclaredPorts : public ::testing::TestWithParam<std::string_view> {};

// Runs the rows of one group in table order and checks for each that it ended as the row says and
// that no undeclared key was read or written.
TEST_P(DeclaredPorts, AreTheKeysTheNodeReadsAndWrites) {
  // Walks the whole table and skips the other groups, which keeps the table's order. For
  // CacheGetNode that means the CacheSetNode row that stores "ports:k" and then the row that reads
  // it.
  for (const Row& row : kRows) {
    if (group_of(row) != GetParam()) continue;
    // Adds the row to each failure reported in this turn of the loop, since the test's name gives
    // just the type.
    SCOPED_TRACE(fmt::format("{} {} {}", row.type, row.config, row.fed));
    const Seen seen = run_row(row);
    if (row.ends == Ends::Ok) {
      // EXPECT and not ASSERT, so the later rows of the type still run and report their own
      // differences.
      EXPECT_TRUE(seen.failure.empty()) << seen.failure;
    } else {
      EXPECT_FALSE(seen.failure.empty()) << row.type << " succeeded";
      // A refusal counts only if the node could be built. rfind with position 0 can match at the
      // very start and nowhere else, so npos means that the text does not begin with "build:".
      EXPECT_EQ(seen.failure.rfind("build:", 0), std::string::npos) << seen.failure;
      // Nor may the failure come from the node having been skipped, because then it was never
      // tried on what it was given.
      EXPECT_NE(seen.failure, "the node did not run");
    }
    // Done for refused rows too: a node that fails has still read its keys, and those must be
    // declared. Comparing with an empty list instead of testing for emptiness makes gtest print
    // the differences.
    EXPECT_EQ(mismatches(row, seen), std::vector<std::string>{});
  }
}

// Makes one test for each group, named after its type, as in
// Catalogue/DeclaredPorts.AreTheKeysTheNodeReadsAndWrites/NoOpNode, so a single type can be picked
// with a filter.
INSTANTIATE_TEST_SUITE_P(Catalogue, DeclaredPorts, ::testing::ValuesIn(grouped_types()),
                         [](const ::testing::TestParamInfo<std::string_view>& info) {
                           // gtest allows letters, digits and underscores in these names, so a
                           // type name used in the table has to keep to them.
                           return std::string(info.param);
                         });

}  // namespace
}  // namespace verided
