// The per-request metadata form, result annotation, response shape, subscription URI check,
// the shallow schema check, the check of tool arguments, the refused cursor and the answers a
// client owes the server's requests.
#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "mcp/protocol.hpp"
#include "mcp/transport.hpp"

namespace verided::mcp {
namespace {

using core::json::Json;

// The parse result is dereferenced unchecked, so the text must be valid JSON. The reader that
// keeps number text is used because the strict one refuses input such as 1e400, which the range
// tests below need to hand to the checker.
Json parse_json(std::string_view text) { return *core::json::parse_keeping_number_text(text); }

// Empty text leaves params unset, which is a different input from "{}": it stands for a request
// that carries no params at all. Method and id are fixed, so whatever differs between the results
// of two cases comes from the params alone.
JsonRpcRequest request_with(std::string_view params) {
  JsonRpcRequest request{"ping", std::nullopt, JsonRpcId{std::int64_t{1}}};
  if (!params.empty()) request.params = parse_json(params);
  return request;
}

// Neither of the two protocol keys present means Legacy, even when `_meta` is a string or holds
// other members. Once one key is there, the other is owed, and the form's text names the key that
// is missing. A version that is not a string, such as 5, counts as missing. With both present the
// form is Versioned and its text is the version as sent.
TEST(RequestMetaTest, ClassifiesAndTheDispatchErrorFollows) {
  struct Case {
    std::string params;
    RequestMetaForm::Kind kind;
    std::string text;
    std::string wire;  // the JSON-RPC error the dispatch would answer; empty for none
  };
  // Two cases mark the edges of Versioned. A null clientCapabilities still counts as given, so
  // only the presence of that key matters. The version "2025-11-25" is classified like any other
  // string, and it is meta_form_error that turns it down, echoing the requested version beside the
  // supported list.
  const std::vector<Case> cases{
      {"", RequestMetaForm::Kind::Legacy, "", ""},
      {R"({"_meta":{"progressToken":1}})", RequestMetaForm::Kind::Legacy, "", ""},
      {R"({"_meta":"x"})", RequestMetaForm::Kind::Legacy, "", ""},
      {R"({"_meta":{"io.modelcontextprotocol/clientCapabilities":{}}})", RequestMetaForm::Kind::MissingKey,
       "io.modelcontextprotocol/protocolVersion",
       R"({"code":-32602,"message":"malformed 2026-07-28 request: `_meta[\"io.modelcontextprotocol/protocolVersion\"]` is required on every request"})"},
      {R"({"_meta":{"io.modelcontextprotocol/protocolVersion":5,"io.modelcontextprotocol/clientCapabilities":{}}})",
       RequestMetaForm::Kind::MissingKey, "io.modelcontextprotocol/protocolVersion", ""},
      {R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}})", RequestMetaForm::Kind::MissingKey,
       "io.modelcontextprotocol/clientCapabilities", ""},
      {R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":null}})",
       RequestMetaForm::Kind::Versioned, "2026-07-28", ""},
      {R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-11-25","io.modelcontextprotocol/clientCapabilities":{}}})",
       RequestMetaForm::Kind::Versioned, "2025-11-25",
       R"({"code":-32022,"message":"Unsupported protocol version","data":{"requested":"2025-11-25","supported":["2026-07-28"]}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    const RequestMetaForm form = classify_request_meta(request_with(c.params));
    EXPECT_EQ(form.kind, c.kind);
    EXPECT_EQ(form.text, c.text);
    auto error = meta_form_error(form);
    // An empty wire asserts that there is no error only for Legacy and Versioned forms. For a
    // MissingKey case it leaves the error unasserted, so a new case of that kind needs its wire
    // text filled in if the answer is to be pinned.
    if (!c.wire.empty()) {
      ASSERT_TRUE(error.has_value());
      EXPECT_EQ(encode_error(error->to_jsonrpc_error()), c.wire);
    } else if (form.kind != RequestMetaForm::Kind::MissingKey) {
      EXPECT_FALSE(error.has_value());
    }
  }
  // Presence is what counts here, not type: the value 5 gives true, although classify_request_meta
  // reports the same key as missing because it is no string.
  EXPECT_TRUE(request_has_meta_protocol_version(request_with(R"({"_meta":{"io.modelcontextprotocol/protocolVersion":5}})")));
  EXPECT_FALSE(request_has_meta_protocol_version(request_with(R"({"_meta":{"progressToken":1}})")));
}

// Annotation adds members only where they are absent. A ttlMs of 5 survives while cacheScope and
// resultType are filled in around it. A result that already says "partial" gets nothing, not even
// the cache members, and a result that is no object is left as it was. A tools/call result gains
// resultType alone.
TEST(RequestMetaTest, AnnotatesCompleteResultsAndCachesOnlyListsAndReads) {
  struct Case {
    std::string method;
    std::string result;
    std::string annotated;
  };
  const std::vector<Case> cases{
      {"tools/list", "{}", R"({"cacheScope":"private","resultType":"complete","ttlMs":0})"},
      {"resources/read", R"({"ttlMs":5})", R"({"cacheScope":"private","resultType":"complete","ttlMs":5})"},
      {"tools/call", "{}", R"({"resultType":"complete"})"},
      {"tools/list", R"({"resultType":"partial"})", R"({"resultType":"partial"})"},
      {"tools/list", "[1]", "[1]"},
  };
  for (const Case& c : cases) {
    // Parsed afresh for each case because the annotation changes the value in place. The expected
    // texts list members in name order, since the comparison is of the dumped text and not of the
    // values.
    Json result = parse_json(c.result);
    annotate_cacheable_result(c.method, result);
    EXPECT_EQ(result.dump(), c.annotated) << c.method << " " << c.result;
  }
  EXPECT_EQ(server_info_meta("s", "1").dump(), R"({"io.modelcontextprotocol/serverInfo":{"name":"s","version":"1"}})");
}

// A response is an object with a `result` or `error` member and no `method`. The member's presence
// decides, so a null result still counts, and a message with both `method` and `result` is not a
// response.
TEST(RequestMetaTest, ResponseShapeAndSubscriptionUri) {
  EXPECT_TRUE(message_is_response(parse_json(R"({"id":1,"result":null})")));
  EXPECT_TRUE(message_is_response(parse_json(R"({"error":1})")));
  EXPECT_FALSE(message_is_response(parse_json(R"({"method":"x","result":1})")));
  EXPECT_FALSE(message_is_response(parse_json("[]")));
  EXPECT_FALSE(message_is_response(parse_json("{}")));

  // The blank check does not trim what is returned: " x " comes back with its spaces, so callers
  // get the URI exactly as the peer wrote it.
  EXPECT_EQ(*require_params_uri(request_with(R"({"uri":" x "})"), "resources/subscribe"), " x ");
  // Blank text, a non-string, a missing member, params that are an array and params left unset
  // must give one and the same message, which names the method passed in and not the request's own
  // "ping".
  for (std::string_view params : {R"({"uri":"  "})", R"({"uri":7})", "{}", "[]", ""}) {
    auto uri = require_params_uri(request_with(params), "resources/subscribe");
    ASSERT_FALSE(uri.has_value()) << params;
    EXPECT_EQ(uri.error().to_string(), "MCP protocol error: resources/subscribe requires a non-empty params.uri");
  }
}

// This check looks at the type word and the required names and goes no deeper: {"a":1} passes
// although the schema's property "a" asks for a string. What it cannot interpret it accepts,
// namely a list of types, an unknown type word and a schema that is not an object.
TEST(SchemaCheckTest, TypeWordAndRequiredNamesOnly) {
  struct Case {
    std::string value;
    std::string schema;
    std::string error;  // empty: accepted
  };
  // Integer is judged by how the number is written, so 3.0 is a 'number' and is refused, whereas
  // tool_argument_fault further down takes 2.0 as an integer. An empty `required` list still
  // demands an object, which is why the string "x" fails. In ["a",7,"b"] the entry 7 is skipped
  // and the first absent name, 'b', is reported.
  const std::vector<Case> cases{
      {"3.0", R"({"type":"integer"})", "type mismatch: schema requires 'integer', got 'number'"},
      {"3.5", R"({"type":"integer"})", "type mismatch: schema requires 'integer', got 'number'"},
      {"-4", R"({"type":"integer"})", ""},
      {"3.5", R"({"type":"number"})", ""},
      {"true", R"({"type":"string"})", "type mismatch: schema requires 'string', got 'boolean'"},
      {"1", R"({"type":["string","null"]})", ""},
      {"1", R"({"type":"widget"})", ""},
      {R"("x")", R"({"required":[]})", "required fields declared but value is not an object"},
      {R"({"a":1})", R"({"required":["a",7,"b"]})", "missing required field 'b'"},
      {R"({"a":1})", R"({"type":"object","required":["a"],"properties":{"a":{"type":"string"}}})", ""},
      {"null", R"("string")", ""},
  };
  for (const Case& c : cases) {
    auto checked = check_against_schema(parse_json(c.value), parse_json(c.schema));
    if (c.error.empty()) {
      EXPECT_TRUE(checked.has_value()) << c.value << " " << c.schema;
    } else {
      ASSERT_FALSE(checked.has_value()) << c.value << " " << c.schema;
      EXPECT_EQ(checked.error(), c.error);
    }
  }
}

// Null arguments are treated as an empty object, so they fail on the missing "n" and not on their
// type, while [1] is refused outright. A property with an unknown type word or with no type takes
// any value, and a member the schema does not mention passes because additionalProperties is not
// set.
TEST(ToolArgumentCheckTest, RequiredNamesAndPropertyTypes) {
  const std::string schema =
      R"({"type":"object","required":["n"],"properties":{"n":{"type":"integer"},"s":{"type":["string","null"]},)"
      R"("w":{"type":"widget"},"o":{"description":"any"}}})";
  struct Case {
    std::string arguments;
    std::string fault;  // empty: accepted
  };
  // The value 18446744073709551615 is 2^64-1, past the signed 64-bit range, and must still count
  // as an integer. A type list is worded as alternatives in the fault, as in "string or null".
  const std::vector<Case> cases{
      {R"({"n":1})", ""},
      {"null", R"(missing required argument "n")"},
      {R"({})", R"(missing required argument "n")"},
      {R"([1])", "arguments must be a JSON object"},
      {R"({"n":"1"})", R"(argument "n" must be integer, not string)"},
      {R"({"n":true})", R"(argument "n" must be integer, not boolean)"},
      {R"({"n":1.5})", R"(argument "n" must be integer, not number)"},
      {R"({"n":18446744073709551615})", ""},
      // A null passes only where the type names null.
      {R"({"n":null})", R"(argument "n" must be integer, not null)"},
      {R"({"n":1,"s":null})", ""},
      {R"({"n":1,"s":2})", R"(argument "s" must be string or null, not integer)"},
      {R"({"n":1,"s":"x","w":[],"o":{},"extra":5})", ""},
  };
  for (const Case& c : cases) {
    // The result is an optional text: no value means the arguments are accepted. Folding that into
    // "" lets one comparison serve accepted and refused cases, and shows the unexpected fault text
    // when a case breaks.
    auto fault = tool_argument_fault(parse_json(schema), parse_json(c.arguments));
    EXPECT_EQ(fault.value_or(""), c.fault) << c.arguments;
  }
  EXPECT_FALSE(tool_argument_fault(Json(), parse_json(R"({"a":1})")));  // no schema, nothing to check
}

// The keywords below the top level, each refusing with the path of what it refuses; the schema
// is written as a peer's model-derived schemas are ($defs, $ref, anyOf for an optional).
TEST(ToolArgumentCheckTest, NestedKeywordsNameThePathOfTheFault) {
  // The schema closes both the top level and Address with additionalProperties false, so a case
  // may only use names declared here, unless the refusal of an undeclared name is what it tests.
  const std::string schema = R"({"type":"object","required":["address","tags"],"additionalProperties":false,)"
                             R"("$defs":{"Address":{"type":"object","required":["zip"],"additionalProperties":false,)"
                             R"("properties":{"zip":{"type":"integer","minimum":1000,"maximum":99999},)"
                             R"("street":{"type":"string","minLength":1,"maxLength":5,"pattern":"^[a-z]+$"}}}},)"
                             R"("properties":{"address":{"$ref":"#/$defs/Address"},)"
                             R"("tags":{"type":"array","items":{"type":"string"},"minItems":1,"maxItems":3,)"
                             R"("uniqueItems":true},)"
                             R"("unit":{"enum":["c","f"]},"ratio":{"type":"number","exclusiveMinimum":0,"multipleOf":0.25},)"
                             R"("note":{"anyOf":[{"type":"string"},{"type":"null"}]},)"
                             R"("pair":{"type":"array","prefixItems":[{"type":"integer"},{"type":"string"}]},)"
                             R"("kind":{"const":"x"},"either":{"oneOf":[{"type":"integer"},{"type":"number"}]},)"
                             R"("neither":{"not":{"type":"string"}},"meta":{"type":"object","maxProperties":1,)"
                             R"("additionalProperties":{"type":"integer"}}}})";
  // Required members that let a case name only what it tests. A case that repeats "address" or
  // "tags" relies on the reader letting the later duplicate win:
  // {"address":{"zip":12345},"tags":["a"],"address":{}} is checked with the empty address and
  // reports "address.zip" as missing.
  const std::string base = R"("address":{"zip":12345},"tags":["a"])";
  struct Case {
    std::string arguments;  // members after the base ones
    std::string fault;      // empty: accepted
  };
  // Several values sit just past a limit: zip 999 and 100000 against 1000 to 99999, or four tags
  // against three. Length is counted in characters, so six "é" give 6 and not their 12 UTF-8
  // bytes. For "either", 1.5 is only a number and passes, while 1 is both integer and number and
  // so breaks oneOf. When the branches of anyOf fail on type alone, their types merge into one
  // phrase, as for "note".
  const std::vector<Case> cases{
      {"", ""},
      {R"(,"unit":"f","ratio":0.5,"note":null,"pair":[1,"b",true],"kind":"x","either":1.5,"neither":1,"meta":{"a":1})",
       ""},
      {R"(,"extra":1)", R"(unexpected argument "extra": the schema allows no other members)"},
      {R"(,"address":{"zip":null})", R"(argument "address.zip" must be integer, not null)"},
      {R"(,"address":{})", R"(missing required argument "address.zip")"},
      {R"(,"address":{"zip":"12345"})", R"(argument "address.zip" must be integer, not string)"},
      {R"(,"address":{"zip":12345,"city":"x"})", R"(unexpected argument "address.city": the schema allows no other members)"},
      {R"(,"address":{"zip":999})", R"(argument "address.zip" must be at least 1000)"},
      {R"(,"address":{"zip":100000})", R"(argument "address.zip" must be at most 99999)"},
      {R"(,"address":{"zip":12345,"street":""})", R"(argument "address.street" must be at least 1 characters long, not 0)"},
      {R"(,"address":{"zip":12345,"street":"éééééé"})",
       R"(argument "address.street" must be at most 5 characters long, not 6)"},
      {R"(,"address":{"zip":12345,"street":"AB"})", R"(argument "address.street" must match the pattern "^[a-z]+$")"},
      {R"(,"address":null)", R"(argument "address" must be object, not null)"},
      {R"(,"tags":[])", R"(argument "tags" must hold at least 1 items, not 0)"},
      {R"(,"tags":["a","b","c","d"])", R"(argument "tags" must hold at most 3 items, not 4)"},
      {R"(,"tags":["a",2])", R"(argument "tags[1]" must be string, not integer)"},
      {R"(,"tags":["a","a"])", R"(argument "tags" must hold unique items, but items 0 and 1 are equal)"},
      {R"(,"meta":{},"pair":[1,"x"],"tags":["b","a","c"])", ""},
      {R"(,"unit":"k")", R"(argument "unit" must be one of ["c","f"])"},
      {R"(,"ratio":0)", R"(argument "ratio" must be greater than 0)"},
      {R"(,"ratio":0.3)", R"(argument "ratio" must be a multiple of 0.25)"},
      {R"(,"note":5)", R"(argument "note" must be string or null, not integer)"},
      {R"(,"pair":["1","b"])", R"(argument "pair[0]" must be integer, not string)"},
      {R"(,"kind":"y")", R"(argument "kind" must be "x")"},
      {R"(,"either":1)", R"(argument "either" matches more than one of the schemas under oneOf, not exactly one)"},
      {R"(,"neither":"s")", R"(argument "neither" matches the schema under not)"},
      {R"(,"meta":{"a":"1"})", R"(argument "meta.a" must be integer, not string)"},
      {R"(,"meta":{"a":1,"b":2})", R"(argument "meta" must hold at most 1 members, not 2)"},
  };
  for (const Case& c : cases) {
    const std::string arguments = "{" + base + c.arguments + "}";
    auto fault = tool_argument_fault(parse_json(schema), parse_json(arguments));
    EXPECT_EQ(fault.value_or(""), c.fault) << arguments;
  }
}

// Unique items are told by value: 1 and 1.0 are one number, members in any order one object.
TEST(ToolArgumentCheckTest, UniqueItemsCompareValues) {
  const Json schema = parse_json(R"({"properties":{"a":{"type":"array","uniqueItems":true}}})");
  // The 2 in between shows that equal items need not be neighbours; both positions are reported,
  // counted from zero.
  EXPECT_EQ(tool_argument_fault(schema, parse_json(R"({"a":[1,2,1.0]})")).value_or(""),
            R"(argument "a" must hold unique items, but items 0 and 2 are equal)");
  EXPECT_EQ(tool_argument_fault(schema, parse_json(R"({"a":[{"x":1,"y":[2]},{"y":[2.0],"x":1}]})")).value_or(""),
            R"(argument "a" must hold unique items, but items 0 and 1 are equal)");
  // These items look alike but differ in type, so none may be merged: the number 1, the text "1",
  // an array holding 1, an object keyed by "1" and true.
  EXPECT_FALSE(tool_argument_fault(schema, parse_json(R"({"a":[1,"1",[1],{"1":1},true,null,1.5]})")));
  // Many items are told apart without comparing every pair.
  std::string many = R"({"a":[)";
  // The array holds 0 to 49999 and then 49999 again, so the only equal pair is the last two of
  // 50001 items. Comparing every pair would take about 1.25 billion comparisons before reaching
  // it.
  for (int i = 0; i < 50000; ++i) many += std::to_string(i) + ",";
  many += "49999]}";
  EXPECT_EQ(tool_argument_fault(schema, parse_json(many)).value_or(""),
            R"(argument "a" must hold unique items, but items 49999 and 50000 are equal)");
}

// A schema that refers nowhere, or only to itself, refuses the call instead of passing it.
TEST(ToolArgumentCheckTest, ReferencesThatLeadNowhereRefuse) {
  EXPECT_EQ(tool_argument_fault(parse_json(R"({"properties":{"a":{"$ref":"#/$defs/Missing"}}})"),
                                parse_json(R"({"a":1})"))
                .value_or(""),
            R"(argument "a": the schema's $ref "#/$defs/Missing" cannot be resolved)");
  // L is defined as a reference to itself, so resolving it never reaches a keyword that could
  // judge the value 1. Unlike the missing definition above, each reference resolves, and it is the
  // repetition on the same value that is refused.
  EXPECT_EQ(tool_argument_fault(parse_json(R"({"$defs":{"L":{"$ref":"#/$defs/L"}},"properties":{"a":{"$ref":"#/$defs/L"}}})"),
                                parse_json(R"({"a":1})"))
                .value_or(""),
            R"(argument "a": the schema applies itself to the same value again without descending into it (a loop )"
            R"(of references))");
  // A recursive schema is followed as deep as the value goes.
  const std::string tree = R"({"$defs":{"T":{"type":"object","properties":{"c":{"$ref":"#/$defs/T"},)"
                           R"("v":{"type":"integer"}}}},"properties":{"t":{"$ref":"#/$defs/T"}}})";
  // Built from the inside out: the faulty "v" is the innermost object and each turn wraps it in
  // one more "c". Each reference to T then meets a new, smaller value, which is what separates
  // this recursion from a loop.
  std::string deep = R"({"v":"x"})";
  for (int i = 0; i < 100; ++i) deep = R"({"c":)" + deep + "}";
  // The path must name each step down, so it is "t", then ".c" a hundred times, then ".v".
  std::string expected = "t";
  for (int i = 0; i < 100; ++i) expected += ".c";
  EXPECT_EQ(tool_argument_fault(parse_json(tree), parse_json(R"({"t":)" + deep + "}")).value_or(""),
            "argument \"" + expected + ".v\" must be integer, not string");
}

// Each value is checked against each schema once, however many branches reach the pair: work
// that multiplied with the nesting of the value stays linear, and a fault deep down is told
// (its text bounded however the branches nest). Work that cannot be shared is cut off at the
// budget, and the call refused saying so.
TEST(ToolArgumentCheckTest, BranchesThatMultiplyWorkStayBounded) {
  // Both array branches send their items back to the same definition and differ only in maxItems,
  // which these one-item arrays never reach. Without sharing, each array level would therefore
  // double the number of checks below it.
  const std::string doubling = R"({"properties":{"v":{"$ref":"#/$defs/t"}},"$defs":{"t":{"anyOf":[)"
                               R"({"type":"array","items":{"$ref":"#/$defs/t"}},)"
                               R"({"type":"array","maxItems":1000,"items":{"$ref":"#/$defs/t"}},)"
                               R"({"type":"integer"}]}}})";
  // Wraps the leaf in the given number of one-item arrays: nested(2, "1") gives {"v":[[1]]}.
  auto nested = [](int depth, std::string_view leaf) {
    return R"({"v":)" + std::string(depth, '[') + std::string(leaf) + std::string(depth, ']') + "}";
  };
  // At depth 40 the unshared work would be 2^40 visits to the leaf, about a million million, so
  // this passes within the default budget only because a value and schema already checked together
  // are not checked again.
  EXPECT_FALSE(tool_argument_fault(parse_json(doubling), parse_json(nested(40, "1"))));
  // The string leaf fits no branch, so the failure climbs through all 100 levels. Each level
  // quotes the faults of its branches, and the text would double on the way up as the work would,
  // hence the limit on its size.
  const auto deep = tool_argument_fault(parse_json(doubling), parse_json(nested(100, R"("x")")));
  ASSERT_TRUE(deep);
  EXPECT_TRUE(deep->starts_with(R"(argument "v" matches none of the schemas under anyOf: argument "v[0]" )")) << *deep;
  EXPECT_LE(deep->size(), 700u);
  // One level shows how the text is put together. Both array branches descend to v[0], where the
  // string fits none of the three types, so the merged phrase appears twice, "array or array"
  // included. The integer branch then refuses "v" itself for being an array.
  EXPECT_EQ(tool_argument_fault(parse_json(doubling), parse_json(nested(1, R"("x")"))).value_or(""),
            R"(argument "v" matches none of the schemas under anyOf: argument "v[0]" must be array or array or )"
            R"(integer, not string; argument "v[0]" must be array or array or integer, not string; argument "v" )"
            R"(must be integer, not array)");
  // Two self-references: a loop, refused at once; under `not` no pass.
  for (std::string_view wrap : {R"({"$ref":"#/$defs/l"})", R"({"not":{"$ref":"#/$defs/l"}})"}) {
    // The definition applies itself twice to the same value 1. If the loop were treated as a plain
    // mismatch, `not` would turn it into a pass, so the refusal has to come through the wrapping
    // keyword unchanged.
    const std::string loop = R"({"$defs":{"l":{"anyOf":[{"$ref":"#/$defs/l"},{"$ref":"#/$defs/l"}]}},)"
                             R"("properties":{"a":)" + std::string(wrap) + "}}";
    EXPECT_EQ(tool_argument_fault(parse_json(loop), parse_json(R"({"a":1})")).value_or(""),
              R"(argument "a": the schema applies itself to the same value again without descending into it (a )"
              R"(loop of references))")
        << wrap;
  }
  // Work no memo shares (each item against a long enum) spends the budget; the refusal names
  // the limit and how a tool raises it, and a raised limit lets the check finish.
  std::string wide = R"({"properties":{"l":{"items":{"enum":[)";
  // The enum lists 0 to 5000 and each of the 201 items is 4999, found almost at its end. That is
  // about a million comparisons against a limit of roughly 113,000: the base of 100,000 plus 64
  // for each of some two hundred values and members.
  for (int i = 0; i < 5000; ++i) wide += std::to_string(i) + ",";
  wide += R"(5000]}}}})";
  std::string items = R"({"l":[)";
  for (int i = 0; i < 200; ++i) items += "4999,";
  items += "4999]}";
  const auto spent = tool_argument_fault(parse_json(wide), parse_json(items));
  ASSERT_TRUE(spent);
  EXPECT_TRUE(spent->starts_with("checking the arguments against the tool's input schema takes more than ")) << *spent;
  EXPECT_NE(spent->find("(the limit for arguments of this size: 100000 and 64 for each value and member they hold)"),
            std::string::npos)
      << *spent;
  EXPECT_NE(spent->find("check_steps"), std::string::npos) << *spent;
  // The same input is valid once the base limit is ten million, which shows that the earlier
  // refusal was about cost and not about the arguments. The empty braces take the place of the
  // stop callback, so nothing interrupts this run.
  EXPECT_FALSE(tool_argument_fault(parse_json(wide), parse_json(items), {}, ArgumentCheckLimits{10'000'000, 64}));
  // Reading a long text spends by its length, once per schema.
  const std::string long_text(1 << 20, 'a');
  // The text is 1,048,576 characters, about ten times the base limit, so it can pass under the
  // default limits only if reading costs less than one step for each character. The maxLength of
  // 2,000,000 leaves it room, so length is not what is tested.
  const std::string patterned = R"({"properties":{"b":{"type":"string","pattern":"a$","maxLength":2000000}}})";
  EXPECT_FALSE(tool_argument_fault(parse_json(patterned), parse_json(R"({"b":")" + long_text + R"("})")));
  // The caller may stop a check early.
  const std::function<bool()> stop = [] { return true; };
  // The same input as the one that ran out of budget, so the answer also shows that the stop is
  // asked about before the budget is gone.
  EXPECT_EQ(tool_argument_fault(parse_json(wide), parse_json(items), stop).value_or(""), kArgumentCheckStopped);
}

// Every keyword that applies a schema in place leads back to the same check alike: a loop
// through any of them is refused, never followed until the stack ends; under `not` or `if`
// the refusal stays one.
TEST(ToolArgumentCheckTest, EveryInPlaceApplicatorRefusesItsLoop) {
  // Here "#" is the whole schema, so each entry applies itself to the same {"a":1}. The value
  // needs its member "a", or the two dependency forms would not fire. The `true` first in oneOf
  // and the `if` fixed to true or false steer the check into the branch that loops.
  const std::string_view loops[] = {
      R"({"dependentSchemas":{"a":{"$ref":"#"}}})", R"({"dependencies":{"a":{"$ref":"#"}}})",
      R"({"allOf":[{"$ref":"#"}]})",                R"({"anyOf":[{"$ref":"#"}]})",
      R"({"oneOf":[true,{"$ref":"#"}]})",           R"({"not":{"$ref":"#"}})",
      R"({"if":{"$ref":"#"},"then":true})",         R"({"if":true,"then":{"$ref":"#"}})",
      R"({"if":false,"else":{"$ref":"#"}})",        R"({"$ref":"#"})",
      R"({"not":{"not":{"allOf":[{"$ref":"#"}]}}})",
  };
  for (std::string_view loop : loops) {
    // The fault begins with "arguments:" and no quoted name, because the loop is met at the top
    // level, before any member has been entered.
    EXPECT_EQ(tool_argument_fault(parse_json(loop), parse_json(R"({"a":1})")).value_or(""),
              R"(arguments: the schema applies itself to the same value again without descending into it (a loop )"
              R"(of references))")
        << loop;
  }
  // A reference that descends into the value is followed as deep as the value goes, through
  // every applicator that descends.
  const std::string_view descending[] = {
      R"({"properties":{"a":{"$ref":"#"}}})",        R"({"additionalProperties":{"$ref":"#"}})",
      R"({"patternProperties":{"":{"$ref":"#"}}})",  R"({"items":{"$ref":"#"}})",
      R"({"prefixItems":[{"$ref":"#"}]})",           R"({"contains":{"$ref":"#"},"minContains":0})",
      R"({"propertyNames":{"$ref":"#"}})",           R"({"dependentSchemas":{"a":{"properties":{"a":{"$ref":"#"}}}}})",
  };
  std::string deep = "1";
  // Each turn adds an object holding a one-item array. None of the schemas restricts a type or a
  // size, so any fault reported for this value would be a descent mistaken for a loop.
  for (int i = 0; i < 60; ++i) deep = R"({"a":[)" + deep + "]}";
  for (std::string_view schema : descending)
    EXPECT_FALSE(tool_argument_fault(parse_json(schema), parse_json(deep))) << schema;
  // Schemas nested past the checker's stack refuse the call rather than end the process.
  Json tall(true);
  // Each of the 1100 levels is a schema of its own, so the loop check has nothing to recognise,
  // and the value {} is never descended into. Only the limit of 1024 on nested schemas can refuse
  // it.
  for (int i = 0; i < 1100; ++i) tall = Json(core::json::JsonObject{{"allOf", Json(Json::Array{std::move(tall)})}});
  EXPECT_EQ(tool_argument_fault(tall, parse_json("{}")).value_or(""),
            "arguments: the schema applies schemas within schemas deeper than 1024");
}

// A pattern match the engine could not finish is no answer: under `not`, `if`, propertyNames
// or patternProperties the call is refused, never passed; the backtracking engine's work is
// counted against the budget, and a stop asked for while a match runs ends it.
TEST(ToolArgumentCheckTest, AnUndecidedPatternRefusesTheCall) {
  // The backslashes are doubled because this text is pasted into JSON; once parsed, the expression
  // is ^(?:(\w+\s?)*\b#|.*x). The first alternative can split a run of letters in exponentially
  // many ways while looking for a "#", and only when it gives up does the second find the final
  // "x".
  const std::string pattern = R"(^(?:(\\w+\\s?)*\\b#|.*x))";
  const std::string value = std::string(32, 'a') + "!x";  // matched, after exponential work
  // In each schema, taking an unfinished match for "no match" would let the call through: `not`
  // would hold, `if` would skip its false `then`, and anyOf would fall back on `true`. That makes
  // each of them a test that the undecided state is kept apart.
  const std::string schemas[] = {
      R"({"properties":{"s":{"not":{"pattern":")" + pattern + R"("}}}})",
      R"({"properties":{"s":{"if":{"pattern":")" + pattern + R"("},"then":false}}})",
      R"({"properties":{"s":{"anyOf":[{"pattern":")" + pattern + R"("},true]}}})",
  };
  // The engine's work spends the budget first; with a budget raised past it, the engine's own
  // time limit ends the match, and that is no answer either.
  const ArgumentCheckLimits raised{1'000'000'000, 64};
  // Runs each input twice, once to exhaust the default budget and once with a budget so large that
  // the engine's own time limit comes first. A failed ASSERT here leaves only the lambda, so the
  // remaining schemas are still tried.
  const auto refuses = [&](const std::string& schema, const std::string& arguments) {
    const auto spent = tool_argument_fault(parse_json(schema), parse_json(arguments));
    ASSERT_TRUE(spent) << schema;
    EXPECT_TRUE(spent->starts_with("checking the arguments against the tool's input schema takes more than ")) << *spent;
    const auto timed_out = tool_argument_fault(parse_json(schema), parse_json(arguments), {}, raised);
    ASSERT_TRUE(timed_out) << schema;
    // The fault quotes the pattern in its JSON form with the backslashes still doubled, and each
    // is doubled once more for this C++ literal, hence four in a row.
    EXPECT_NE(timed_out->find(": the schema's pattern \"^(?:(\\\\w+\\\\s?)*\\\\b#|.*x)\" cannot be checked: regex match "
                              "exceeded its time limit"),
              std::string::npos)
        << *timed_out;
  };
  for (const std::string& schema : schemas) refuses(schema, R"({"s":")" + value + R"("})");
  // These keywords match member names, so the slow text becomes the key. With patternProperties
  // the matching member is forbidden by `false`, and an unfinished match read as "no match" would
  // let it pass.
  for (const std::string& schema : {R"({"propertyNames":{"not":{"pattern":")" + pattern + R"("}}})",
                                    R"({"patternProperties":{")" + pattern + R"(":false}})"})
    refuses(schema, R"({")" + value + R"(":1})");
  // A stop asked for while the engine runs ends the match there: the answer is the stop.
  int polls = 0;
  // The first poll answers no and later ones yes, so the check gets under way before the stop
  // arrives. A callback that said yes at once would not show that polling goes on during the work.
  const std::function<bool()> stop_soon = [&polls] { return ++polls > 1; };
  EXPECT_EQ(tool_argument_fault(parse_json(schemas[0]), parse_json(R"({"s":")" + value + R"("})"), stop_soon)
                .value_or(""),
            kArgumentCheckStopped);
  // A pattern the engine decides at once is judged as usual.
  EXPECT_FALSE(tool_argument_fault(parse_json(schemas[0]), parse_json(R"({"s":"y"})")));
  // "x" matches through the second alternative, so the same schema that accepts "y" refuses it,
  // with the ordinary `not` fault and no word of time or budget.
  EXPECT_EQ(tool_argument_fault(parse_json(schemas[0]), parse_json(R"({"s":"x"})")).value_or(""),
            R"(argument "s" matches the schema under not)");
}

// A number beyond the double range reaches the check as written: an integer of any size is
// checked exactly, any other such number refused by name.
TEST(ToolArgumentCheckTest, NumbersBeyondTheDoubleRange) {
  // 309 nines are just under 1e309, while the largest double is about 1.8e308. Converted to a
  // double, the number would be lost as infinity.
  const std::string digits(309, '9');
  EXPECT_FALSE(tool_argument_fault(parse_json(R"({"properties":{"n":{"type":"integer","minimum":1e308}}})"),
                                   parse_json(R"({"n":)" + digits + "}")));
  // The upper bound shows that the integer is really compared and not waved through for its size;
  // the bound is printed as the schema wrote it.
  EXPECT_EQ(tool_argument_fault(parse_json(R"({"properties":{"n":{"maximum":1e308}}})"),
                                parse_json(R"({"n":)" + digits + "}"))
                .value_or(""),
            R"(argument "n" must be at most 1e308)");
  // There is no schema at all, yet the range check still walks the whole value and names the place
  // inside the array and object. Unlike the integers above, -1e400 is written with an exponent, so
  // it is refused.
  EXPECT_EQ(tool_argument_fault(Json(), parse_json(R"({"a":[1,{"f":-1e400}]})")).value_or(""),
            R"(argument "a[1].f" is -1e400, beyond the range of the numbers a tool can be given (a double, up to )"
            R"(about 1.8e308); an integer written in full digits may be of any size)");
  // The strict reader still refuses what it cannot hold.
  EXPECT_FALSE(core::json::parse("1e400"));
}

// The keywords of conditions, patterns and dependencies, and references written as URI fragments.
TEST(ToolArgumentCheckTest, ConditionalPatternAndDependentKeywords) {
  // Three ways to write a reference are covered: %20 decodes to the space in "My Model", ~1 is the
  // JSON Pointer escape for the slash in "a/b", and "#node" finds the definition by its $anchor
  // and not by its path.
  const std::string schema =
      R"({"$defs":{"My Model":{"type":"integer"},"a/b":{"type":"string"},"n":{"$anchor":"node","type":"boolean"}},)"
      R"("properties":{"m":{"$ref":"#/$defs/My%20Model"},"s":{"$ref":"#/$defs/a~1b"},"b":{"$ref":"#node"},)"
      R"("c":{"if":{"type":"integer"},"then":{"minimum":10},"else":{"type":"string"}},)"
      R"("p":{"type":"object","patternProperties":{"^x":{"type":"integer"}},"additionalProperties":false,)"
      R"("propertyNames":{"maxLength":3}},)"
      R"("l":{"type":"array","contains":{"type":"string"},"minContains":2,"maxContains":3}},)"
      R"("dependentRequired":{"card":["cvv"]},"dependentSchemas":{"m":{"required":["s"]}}})";
  // The dependent keywords shape these inputs. Since "m" makes "s" required, the type fault for
  // "m" is tested with "s" present, and {"m":1} alone reports "s". For "c", 5 is an integer and so
  // meets the minimum of 10, while true is not and so falls to the string rule. The name "xlong"
  // fits the pattern and its value is valid, so only its five characters against three refuse it.
  const struct {
    std::string arguments, fault;
  } cases[] = {
      {R"({})", ""},
      {R"({"m":2.0,"s":"x","b":true,"c":12,"p":{"x1":1},"l":["a",1,"b"],"card":1,"cvv":2})", ""},
      {R"({"m":"x","s":"x"})", R"(argument "m" must be integer, not string)"},
      {R"({"s":1})", R"(argument "s" must be string, not integer)"},
      {R"({"b":1})", R"(argument "b" must be boolean, not integer)"},
      {R"({"c":5})", R"(argument "c" must be at least 10)"},
      {R"({"c":true})", R"(argument "c" must be string, not boolean)"},
      {R"({"p":{"x1":"1"}})", R"(argument "p.x1" must be integer, not string)"},
      {R"({"p":{"y":1}})", R"(unexpected argument "p.y": the schema allows no other members)"},
      {R"({"p":{"xlong":1}})",
       R"(the name of argument "p.xlong" is refused by the schema's propertyNames: argument "p.xlong" must be at )"
       R"(most 3 characters long, not 5)"},
      {R"({"l":["a"]})", R"(argument "l" must hold at least 2 items that match the schema under contains, not 1)"},
      {R"({"l":["a","b","c","d"]})", R"(argument "l" must hold at most 3 items that match the schema under contains)"},
      {R"({"card":1})", R"(missing required argument "cvv": "card" is given)"},
      {R"({"m":1})", R"(missing required argument "s")"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tool_argument_fault(parse_json(schema), parse_json(c.arguments)).value_or(""), c.fault) << c.arguments;
}

// The server puts each list on one page, so no cursor a client sends can be one it issued. Absent
// params and a null cursor mean the first page and pass, but an empty string is a cursor and is
// refused.
TEST(ToolArgumentCheckTest, CursorsAndTheAnswersOwedToTheServer) {
  EXPECT_FALSE(unissued_cursor_fault(std::nullopt, "tools/list"));
  EXPECT_FALSE(unissued_cursor_fault(parse_json(R"({"cursor":null})"), "tools/list"));
  EXPECT_EQ(unissued_cursor_fault(parse_json(R"({"cursor":""})"), "prompts/list").value_or(""),
            "prompts/list: invalid cursor: this server lists every entry on one page and issued no cursor");

  // The answer echoes the id in its own type, here text and in the next case a number. A ping gets
  // an empty result, while a method the client does not offer still gets an answer, the JSON-RPC
  // error -32601, so that the server is not left waiting.
  EXPECT_EQ(answer_to_server_request(R"({"jsonrpc":"2.0","id":"a","method":"ping","params":{}})").value_or(""),
            R"({"id":"a","jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(answer_to_server_request(R"({"jsonrpc":"2.0","id":3,"method":"roots/list"})").value_or(""),
            R"({"error":{"code":-32601,"message":"Method not found"},"id":3,"jsonrpc":"2.0"})");
  // Nothing is owed without both a usable id and a method given as text. The cases are a
  // notification, a null id, a response, a method that is a number, a message that is no object,
  // and text that does not parse, which must be passed over without an error.
  for (std::string_view not_owed : {R"({"jsonrpc":"2.0","method":"notifications/progress"})",
                                    R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
                                    R"({"jsonrpc":"2.0","id":1,"result":{}})", R"({"id":1,"method":7})", "[1]", "{"})
    EXPECT_FALSE(answer_to_server_request(not_owed)) << not_owed;
}

}  // namespace
}  // namespace verided::mcp
