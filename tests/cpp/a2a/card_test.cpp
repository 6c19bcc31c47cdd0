/*
 * Pins down how agent cards and the records inside them are read from JSON and written back,
 * including the exact wording of refusals. Most tests walk a table of input and expected text: the
 * input is read, the result is serialised again, and either the written JSON or the error is
 * compared. Card-level rows go through card_with, written_part and round_trip_card, which also
 * checks that a second round trip changes nothing. Smaller records are read directly, and the last
 * test looks at the card a running service builds from its settings.
 */
#include <gtest/gtest.h>

#include "a2a/card.hpp"
#include "a2a_service_support.hpp"
#include "core/json/writer.hpp"

namespace verided::a2a {
namespace {

// Holds just the members a card cannot do without. The order matters to the tests that edit this
// text: the first "[]" belongs to supportedInterfaces.
constexpr std::string_view kMinimalCard =
    R"({"name":"n","description":"d","version":"1","supportedInterfaces":[],"capabilities":{},)"
    R"("defaultInputModes":[],"defaultOutputModes":[]})";

// Drops the closing brace and appends `extra`, which must be one or more members without outer
// braces. Nothing is merged, so a member already in the minimal card ends up in the text twice,
// which is how the duplicate `name` case arises.
std::string card_with(std::string_view extra) {
  std::string text(kMinimalCard);
  text.pop_back();
  return text + "," + std::string(extra) + "}";
}

// Reading then writing: the written text, or the reader's error.
std::string round_trip_card(std::string_view text) {
  auto card = AgentCard::deserialize_text(text);
  if (!card) return "error: " + card.error();
  // Goes through the JSON value, not the text. If the second read fails, `again` is false and the
  // comparison is not evaluated. The check has to be an EXPECT, since a gtest ASSERT cannot be
  // used in a function that returns a value.
  auto again = AgentCard::deserialize(card->serialize());
  // Written forms are fixed points: reading one back writes the same text.
  EXPECT_TRUE(again && again->serialize() == card->serialize()) << text;
  return core::json::to_text(card->serialize());
}

// Narrows a round trip to one top-level member. An error comes back unchanged, and "<absent>"
// keeps a member that was not written apart from one written as null.
std::string written_part(std::string_view text, std::string_view key) {
  const std::string written = round_trip_card(text);
  if (written.starts_with("error: ")) return written;
  const auto parsed = core::json::parse(written);
  const core::json::Json* v = parsed->find(key);
  return v ? core::json::to_text(*v) : "<absent>";
}

TEST(A2aCardRecords, CardReadAndWritten) {
  // Members are written in alphabetical order whatever order they came in, and `skills` appears as
  // an empty list although the input has none.
  EXPECT_EQ(round_trip_card(kMinimalCard),
            R"({"capabilities":{},"defaultInputModes":[],"defaultOutputModes":[],"description":"d","name":"n",)"
            R"("skills":[],"supportedInterfaces":[],"version":"1"})");
  struct Case {
    std::string extra;  // added to the minimal card
    std::string key;
    std::string written;  // the key's written value, "<absent>", or "error: ..."
  };
  // The rows separate missing from empty. A null `provider` or `securitySchemes` is not written at
  // all, while an empty string, list or object is kept; `skills` is the exception, where null
  // turns into []. Records may also be given as arrays in field order, and unknown members such as
  // `legacy` are dropped silently.
  const std::vector<Case> cases{
      {R"("skills":null)", "skills", "[]"},
      {R"("provider":null,"documentationUrl":null)", "provider", "<absent>"},
      {R"("documentationUrl":"")", "documentationUrl", R"("")"},
      {R"("provider":["org","https://o.example"])", "provider", R"({"organization":"org","url":"https://o.example"})"},
      {R"("provider":["org"])", "provider", "error: invalid length 1, expected struct AgentProvider with 2 elements"},
      {R"("url":"https://old.example","legacy":{"x":[1]})", "url", "<absent>"},
      {R"("name":"again")", "name", "error: duplicate field `name`"},
      {R"("securitySchemes":null)", "securitySchemes", "<absent>"},
      {R"("securitySchemes":{})", "securitySchemes", "{}"},
      {R"("securityRequirements":[])", "securityRequirements", "[]"},
      {R"("signatures":[{"protected":"p","signature":"s","header":{"kid":"k"}}])", "signatures",
       R"([{"header":{"kid":"k"},"protected":"p","signature":"s"}])"},
  };
  // Compares whole texts, so an error row must state the complete message here.
  for (const Case& c : cases) EXPECT_EQ(written_part(card_with(c.extra), c.key), c.written) << c.extra;

  // Required members may be neither missing nor null. In the array form six values are too few,
  // although the message speaks of all 14 fields; the check after the loop shows that seven are
  // enough.
  const std::vector<std::pair<std::string, std::string>> refusals{
      {R"({"name":"n","description":"d","version":"1","url":"u","capabilities":{},"defaultInputModes":[],"defaultOutputModes":[]})",
       "missing field `supportedInterfaces`"},
      {R"({"name":"n","description":"d","version":"1","supportedInterfaces":null,"capabilities":{},"defaultInputModes":[],"defaultOutputModes":[]})",
       "invalid type: null, expected a sequence"},
      {R"({"name":"n","description":"d","version":"1","supportedInterfaces":[],"capabilities":null,"defaultInputModes":[],"defaultOutputModes":[]})",
       "invalid type: null, expected struct AgentCapabilities"},
      {R"(["n","d","1",[],{},[]])", "invalid length 6, expected struct AgentCard with 14 elements"},
      {R"(5)", "invalid type: integer `5`, expected struct AgentCard"},
  };
  for (const auto& [text, message] : refusals) {
    auto card = AgentCard::deserialize_text(text);
    ASSERT_FALSE(card) << text;
    // Only the beginning is compared, so anything the reader adds after the expected words is not
    // pinned down.
    EXPECT_EQ(card.error().substr(0, message.size()), message) << text;
  }
  // Seven values in field order fill the required members, and the optional rest takes the same
  // defaults as in the object form.
  EXPECT_EQ(round_trip_card(R"(["n","d","1",[],{},[],[]])"), round_trip_card(kMinimalCard));
}

TEST(A2aCardRecords, InterfacesAndCapabilities) {
  struct Case {
    std::string interface;
    std::string written;
  };
  const std::vector<Case> cases{
      {R"({"url":"http://h:9","protocolBinding":"gRPC","protocolVersion":"1.0"})",
       R"([{"protocolBinding":"gRPC","protocolVersion":"1.0","url":"h:9"}])"},
      {R"({"url":"https://h:9","protocolBinding":"grpc","protocolVersion":"1.0"})",
       R"([{"protocolBinding":"grpc","protocolVersion":"1.0","url":"https://h:9"}])"},
      {R"({"url":"HTTP://h:9","protocolBinding":"grpc","protocolVersion":"1.0"})",
       R"([{"protocolBinding":"grpc","protocolVersion":"1.0","url":"HTTP://h:9"}])"},
      {R"({"url":"http://h/rpc","protocolBinding":"JSONRPC","protocolVersion":"1.0","tenant":null,"x":1})",
       R"([{"protocolBinding":"JSONRPC","protocolVersion":"1.0","url":"http://h/rpc"}])"},
      // Read keeps one prefix, writing normalises again.
      {R"({"url":"http://http://h","protocolBinding":"GRPC","protocolVersion":"1"})",
       R"([{"protocolBinding":"GRPC","protocolVersion":"1","url":"h"}])"},
      {R"(["http://","grpc","1",""])", R"([{"protocolBinding":"grpc","protocolVersion":"1","tenant":"","url":""}])"},
      {R"(["u","JSONRPC"])", "error: invalid length 2, expected struct AgentInterfaceSerde with 4 elements"},
  };
  for (const Case& c : cases) {
    const std::string text = std::string(R"({"name":"n","description":"d","version":"1","supportedInterfaces":[)") +
                             c.interface + R"(],"capabilities":{},"defaultInputModes":[],"defaultOutputModes":[]})";
    std::string seen = written_part(text, "supportedInterfaces");
    // An error is cut to the length of the expected text, while a successful result must match in
    // full.
    if (seen.starts_with("error: ")) seen = seen.substr(0, c.written.size());
    EXPECT_EQ(seen, c.written) << c.interface;
  }
  std::string twice(kMinimalCard);
  // Replaces the first "[]" of the minimal card, the one of supportedInterfaces.
  twice.replace(twice.find("[]"), 2, R"([{"url":"http://http://h","protocolBinding":"grpc","protocolVersion":"1"}])");
  auto held = AgentCard::deserialize_text(twice);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->supported_interfaces[0].url, "http://h");

  // An explicit false survives and is not confused with a missing flag. Nulls inside `params` are
  // kept as data, whereas a null `extensions` counts as missing; an object in its place is
  // refused.
  const std::vector<std::pair<std::string, std::string>> capabilities{
      {R"({})", "{}"},
      {R"({"streaming":false})", R"({"streaming":false})"},
      {R"({"extensions":[{"uri":"u","required":false,"params":{"a":null,"b":[1]}}],"other":1})",
       R"({"extensions":[{"params":{"a":null,"b":[1]},"required":false,"uri":"u"}]})"},
      {R"({"extensions":null})", "{}"},
      {R"({"extensions":{}})", "error: invalid type: map, expected a sequence"},
  };
  for (const auto& [given, written] : capabilities) {
    std::string text(kMinimalCard);
    // 17 is the length of the text "capabilities":{} with its quotes, so the whole member is
    // replaced.
    text.replace(text.find(R"("capabilities":{})"), 17, R"("capabilities":)" + given);
    std::string seen = written_part(text, "capabilities");
    if (seen.starts_with("error: ")) seen = seen.substr(0, written.size());
    EXPECT_EQ(seen, written) << given;
  }
}

TEST(A2aCardRecords, SkillsExtensionsSignatures) {
  struct Case {
    std::string skill;
    std::string written;  // or "error: ..."
  };
  // `tags` must be present and not null, though it may be empty. The optional lists differ: an
  // empty `examples` is written back, a null `inputModes` disappears. Four values in array form
  // cover the required fields and three do not. The last row shows the wrapped requirement
  // {"schemes":{"oauth":{"list":[...]}}} written back in its flat form, {"oauth":[...]}.
  const std::vector<Case> cases{
      {R"({"id":"i","name":"n","description":"d","tags":["t"]})", R"({"description":"d","id":"i","name":"n","tags":["t"]})"},
      {R"({"id":"i","name":"n","description":"d","tags":[],"examples":[],"inputModes":null})",
       R"({"description":"d","examples":[],"id":"i","name":"n","tags":[]})"},
      {R"(["i","n","d",["t"]])", R"({"description":"d","id":"i","name":"n","tags":["t"]})"},
      {R"(["i","n","d"])", "error: invalid length 3, expected struct AgentSkill with 8 elements"},
      {R"({"id":"i","name":"n","description":"d"})", "error: missing field `tags`"},
      {R"({"id":"i","name":"n","description":"d","tags":null})", "error: invalid type: null, expected a sequence"},
      {R"({"id":"i","id":"j","name":"n","description":"d","tags":[]})", "error: duplicate field `id`"},
      {R"({"id":"i","name":"n","description":"d","tags":[],"securityRequirements":[{"schemes":{"oauth":{"list":["a","b"]}}}]})",
       R"({"description":"d","id":"i","name":"n","securityRequirements":[{"oauth":["a","b"]}],"tags":[]})"},
  };
  for (const Case& c : cases) {
    auto skill = AgentSkill::deserialize_text(c.skill);
    std::string seen = skill ? core::json::to_text(skill->serialize()) : "error: " + skill.error();
    // Cutting to the expected length lets an error run on. It loses nothing for a success, because
    // the expected text is a complete object and nothing could follow it.
    EXPECT_EQ(seen.substr(0, c.written.size()), c.written) << c.skill;
  }
  const std::vector<std::pair<std::string, std::string>> signatures{
      {R"({"protected":"p"})", "missing field `signature`"},
      {R"(["p"])", "invalid length 1, expected struct AgentCardSignature with 3 elements"},
      {R"({"protected":"p","signature":"s","header":[]})", "invalid type: sequence, expected a map"},
  };
  for (const auto& [text, message] : signatures) {
    // This record is read from a parsed value, not from text as the skills above are.
    auto read = read_record_value<AgentCardSignature>(*core::json::parse(text));
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().substr(0, message.size()), message) << text;
  }
  auto ext = read_record_value<AgentExtension>(*core::json::parse(R"({"uri":"u","required":null})"));
  // A null `required` reads as not given, so it is missing from the output instead of turning into
  // false.
  EXPECT_EQ(core::json::to_text(ext->serialize()), R"({"uri":"u"})");
  auto bad = read_record_value<AgentExtension>(*core::json::parse(R"({"uri":"u","params":[]})"));
  EXPECT_NE(bad.error().find("expected a map"), std::string::npos);
}

TEST(A2aCardRecords, SecuritySchemesAndFlows) {
  struct Case {
    std::string scheme;
    std::string written;  // or the error
  };
  // The member name selects the kind of scheme. When several are present one is taken and the
  // others are not even checked: the 7 under httpAuthSecurityScheme causes no error beside an API
  // key. Flows work alike, and position in the text does not decide, since authorizationCode is
  // chosen although `implicit` comes first. An empty array is a valid mutual TLS scheme, as it has
  // no required field, but null is not.
  const std::vector<Case> cases{
      {R"({"apiKeySecurityScheme":{"location":"header","name":"X-Key"}})",
       R"({"apiKeySecurityScheme":{"location":"header","name":"X-Key"}})"},
      {R"({"apiKeySecurityScheme":{"location":"a","location":"b","name":"n"},"httpAuthSecurityScheme":7})",
       R"({"apiKeySecurityScheme":{"location":"b","name":"n"}})"},
      {R"({"httpAuthSecurityScheme":["bearer",null,"JWT"]})",
       R"({"httpAuthSecurityScheme":{"bearerFormat":"JWT","scheme":"bearer"}})"},
      {R"({"mtlsSecurityScheme":[]})", R"({"mtlsSecurityScheme":{}})"},
      {R"({"mtlsSecurityScheme":null})", "invalid type: null, expected struct MutualTlsSecurityScheme"},
      {R"({})", "unknown security scheme variant"},
      {R"({"other":{}})", "unknown security scheme variant"},
      {R"([])", "invalid type: sequence, expected a map"},
      {R"({"oauth2SecurityScheme":{"flows":{}}})", "unknown OAuth flow variant"},
      {R"({"oauth2SecurityScheme":{}})", "missing field `flows`"},
      {R"({"oauth2SecurityScheme":{"flows":{"implicit":{"authorizationUrl":"a","scopes":{}},)"
       R"("authorizationCode":{"authorizationUrl":"a","tokenUrl":"t","scopes":{"r":"read"},"pkceRequired":false}}}})",
       R"({"oauth2SecurityScheme":{"flows":{"authorizationCode":{"authorizationUrl":"a","pkceRequired":false,)"
       R"("scopes":{"r":"read"},"tokenUrl":"t"}}}})"},
      {R"({"oauth2SecurityScheme":{"flows":{"password":{"tokenUrl":"t"}}}})", "missing field `scopes`"},
      {R"({"oauth2SecurityScheme":{"flows":{"password":{"tokenUrl":"t","scopes":{"a":1}}}}})",
       "invalid type: integer `1`, expected a string"},
      {R"({"oauth2SecurityScheme":{"flows":{"deviceCode":["d","t"]}}})",
       "invalid length 2, expected struct DeviceCodeOAuthFlow with 4 elements"},
  };
  for (const Case& c : cases) {
    // The text becomes a JSON value before the scheme is read, so the row that gives `location`
    // twice ends with the last value, "b", and no duplicate error.
    auto scheme = SecurityScheme::deserialize(*core::json::parse(c.scheme));
    // Errors carry no "error: " prefix in this table, unlike those from written_part.
    std::string seen = scheme ? core::json::to_text(scheme->serialize()) : scheme.error();
    EXPECT_EQ(seen.substr(0, c.written.size()), c.written) << c.scheme;
  }
  // A repeated key in the card text keeps its last value inside a scheme, never at card level.
  EXPECT_EQ(written_part(card_with(R"("securitySchemes":{"k":{"mtlsSecurityScheme":{"description":"a","description":"b"}}})"),
                         "securitySchemes"),
            R"({"k":{"mtlsSecurityScheme":{"description":"b"}}})");
}

TEST(A2aCardRecords, SecurityRequirementShapes) {
  // Two shapes are accepted: flat, with scope lists by scheme name, and wrapped, with the names
  // under `schemes` and each list either bare or inside `list`. The flat shape wins where it fits,
  // so `schemes` holding ["b"] is simply a scheme of that name. With [1] it does not fit, and the
  // error speaks of the wrapped shape. An empty wrapper such as "bearer":{} means no scopes.
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({})", "{}"},
      {R"({"oauth":["a"],"schemes":["b"]})", R"({"oauth":["a"],"schemes":["b"]})"},
      {R"({"schemes":{"oauth":{"list":["a","b"]},"key":[]}})", R"({"key":[],"oauth":["a","b"]})"},
      {R"([])", "security requirement must be an object"},
      {R"({"oauth":"a"})", "invalid security requirement shape"},
      {R"({"schemes":[1]})", "security requirement schemes must be an object"},
      {R"({"schemes":{"bearer":{},"oauth":{"list":["a"]}}})", R"({"bearer":[],"oauth":["a"]})"},
      {R"({"schemes":{"oauth":{"other":[]}}})", "invalid wrapped security scopes for oauth"},
      {R"({"schemes":{"oauth":{"list":[1]}}})", "invalid wrapped security scopes for oauth: invalid type: integer `1`"},
      {R"({"schemes":{"oauth":[true]}})", "invalid security scopes for oauth: invalid type: boolean `true`"},
      {R"({"schemes":{"oauth":"a"}})", "security scopes for oauth must be a list"},
  };
  for (const auto& [given, expected] : cases) {
    auto req = security_requirement_from_value(*core::json::parse(given));
    std::string seen = req ? core::json::to_text(security_requirements_json({*req})) : req.error();
    // The writer takes a list of requirements, so the single one comes back as "[{...}]" and the
    // outer brackets are cut off before comparing.
    if (req) seen = seen.substr(1, seen.size() - 2);
    EXPECT_EQ(seen.substr(0, expected.size()), expected) << given;
  }
}

TEST(A2aCardRecords, ServiceCardAndExtendedCard) {
  auto service = testing::make_service(false);
  // Set on the service after it was built; the card below shows it, so the capabilities follow the
  // service's current fields.
  service->streaming = true;
  EXPECT_EQ(core::json::to_text(service->agent_card()),
            R"({"capabilities":{"extendedAgentCard":false,"pushNotifications":false,"streaming":true},)"
            R"("defaultInputModes":["text/plain"],"defaultOutputModes":["text/plain"],"description":"a test agent",)"
            R"("name":"tester","skills":[],"supportedInterfaces":[{"protocolBinding":"JSONRPC","protocolVersion":"1.0",)"
            R"("url":"http://127.0.0.1/a2a/rpc"}],"version":"1.2.3"})");
  // From here on the service has a separate extended card, recognisable by an iconUrl that the
  // ordinary card lacks.
  service->extended_card = *AgentCard::deserialize_text(card_with(R"("iconUrl":"https://i.example/x.png")"));
  // Asks over JSON-RPC without credentials, which this service accepts because it was made without
  // an authenticator.
  const auto answer = testing::call_json(*service, testing::rpc_body("GetExtendedAgentCard", core::json::Json()));
  EXPECT_EQ(answer.find("result")->find("iconUrl")->as_string(), "https://i.example/x.png");
  // The same service reported false before the extended card was set, so this flag must be worked
  // out from that field on each call.
  EXPECT_EQ(*service->agent_card().find("capabilities")->find("extendedAgentCard"), core::json::Json(true));
}

}  // namespace
}  // namespace verided::a2a
