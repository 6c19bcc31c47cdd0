// The authentication nodes that keep or reach state: sessions per node instance, the
// OAuth2 exchange against a loopback token endpoint, the registry's directory and the
// family's registration.
#include <cstdlib>
#include <set>

#include "nodes/auth/internal/auth_support.hpp"
#include "nodes/auth/auth_test_support.hpp"
#include "nodes/catalogue.hpp"
#include "app/register_all_nodes.hpp"
#include "support/test_server.hpp"

namespace verided::nodes::auth {
namespace {

using namespace testing;

// The session tests keep one node over several calls, because sessions live in the instance, and
// feed the id and token from "create" into the later modes. The OAuth2 tests pass the factory for
// each call; the exchange talks to a local server whose handler records what was sent. The
// directory tests go through FilledDirectory, which registers the nodes, creates one and then
// fills the directory that node reads. The last test checks the registered metadata and that a
// registry's directory nodes share one directory, which another registry does not see.
TEST(SessionManager, LifecycleOfOneSession) {
  auto node = nodes::testing::make_node(*session_manager_factory());
  ASSERT_NE(node, nullptr);
  const std::int64_t before = unix_seconds();
  // A fractional lifetime is refused, not rounded.
  EXPECT_EQ(error_of(nodes::testing::run(*node, {{"mode", "create"}, {"user_id", "u1"}, {"ttl_seconds", 2.5}})),
            "invalid input 'ttl_seconds': expected an integer, got a float (value not shown)");
  auto created = nodes::testing::run(*node, {{"mode", "create"}, {"user_id", "u1"},
                                             {"metadata", ValueMap{{"ip", "203.0.113.9"}}}});
  ASSERT_TRUE(created) << error_of(created);
  const std::string id = text_of(*created, "session_id");
  const std::string token = text_of(*created, "token");
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(token.size(), 43u);
  // No lifetime was given, so this shows a default of at least an hour.
  EXPECT_GE(int_of(*created, "expires_at"), before + 3600);

  auto valid = nodes::testing::run(*node, {{"mode", "validate"}, {"session_id", Value(id)}, {"token", Value(token)}});
  EXPECT_EQ(keys_of(*valid), (std::vector<std::string>{"expires_at", "metadata", "user_id", "valid"}));
  EXPECT_TRUE(bool_of(*valid, "valid"));
  EXPECT_EQ(valid->find("metadata")->as_object(), (ValueMap{{"ip", "203.0.113.9"}}));
  // One character is changed to another that is certain to differ, and the length stays the same,
  // so the refusal comes from the content of the token.
  std::string wrong = token;
  wrong.back() = wrong.back() == 'A' ? 'B' : 'A';
  // A failed validation returns the verdict alone, with neither the user nor a reason.
  EXPECT_EQ(*nodes::testing::run(*node, {{"mode", "validate"}, {"session_id", Value(id)}, {"token", Value(wrong)}}),
            (ValueMap{{"valid", false}}));

  // Refreshing takes the session id without the token. The new lifetime counts from now and
  // replaces the old one, so 100 seconds here shorten a session that had an hour.
  auto refreshed = nodes::testing::run(*node, {{"mode", "refresh"}, {"session_id", Value(id)}, {"ttl_seconds", 100}});
  EXPECT_TRUE(bool_of(*refreshed, "valid"));
  EXPECT_EQ(text_of(*refreshed, "session_id"), id);
  // The clock is read after the refresh and can only have moved forward, so this upper bound holds
  // even if the second changes.
  EXPECT_LE(int_of(*refreshed, "expires_at"), unix_seconds() + 100);

  // Another instance has a table of its own.
  auto other = nodes::testing::make_node(*session_manager_factory());
  EXPECT_FALSE(bool_of(*nodes::testing::run(*other, {{"mode", "validate"}, {"session_id", Value(id)}, {"token", Value(token)}}), "valid"));

  EXPECT_TRUE(bool_of(*nodes::testing::run(*node, {{"mode", "revoke"}, {"session_id", Value(id)}}), "revoked"));
  // Revoking a session that is already gone is no error; it just reports false.
  EXPECT_FALSE(bool_of(*nodes::testing::run(*node, {{"mode", "revoke"}, {"session_id", Value(id)}}), "revoked"));
  EXPECT_FALSE(bool_of(*nodes::testing::run(*node, {{"mode", "validate"}, {"session_id", Value(id)}, {"token", Value(token)}}), "valid"));
}

TEST(SessionManager, ExpiredSessionsCannotBeValidatedOrRevived) {
  auto node = nodes::testing::make_node(*session_manager_factory());
  // A lifetime of zero makes the session expire in the second it is created, so no waiting is
  // needed. It also shows that expiry is inclusive: a session whose time equals the present is
  // over. An empty user id counts as given.
  auto created = nodes::testing::run(*node, {{"mode", "create"}, {"user_id", ""}, {"ttl_seconds", 0}, {"metadata", ValueMap{}}});
  ASSERT_TRUE(created) << error_of(created);
  const Value id = *created->find("session_id");
  const std::int64_t expires_at = int_of(*created, "expires_at");
  EXPECT_EQ(*nodes::testing::run(*node, {{"mode", "validate"}, {"session_id", id}, {"token", *created->find("token")}}),
            (ValueMap{{"valid", false}}));
  // No lifetime is passed, so the default would apply if an expired session could be renewed.
  EXPECT_EQ(*nodes::testing::run(*node, {{"mode", "refresh"}, {"session_id", id}}), (ValueMap{{"valid", false}}));
  (void)expires_at;
}

TEST(SessionManager, InputRefusals) {
  // "Create" passes the mode check and fails on the missing user, so letter case is ignored. The
  // unknown session "nope" is not reported, because the missing token is noticed first. INT64_MAX
  // seconds would overflow once added to the present time.
  const std::pair<ValueMap, const char*> cases[] = {
      {{{"mode", 1}}, "invalid input 'mode': expected a string, one of \"create\", \"validate\", \"refresh\", \"revoke\", got an integer (value not shown)"},
      {{{"mode", "Create"}}, "missing required input: user_id"},
      {{{"mode", "craete"}}, "invalid input 'mode': expected one of \"create\", \"validate\", \"refresh\", \"revoke\", got \"craete\" (did you mean \"create\"?)"},
      {{{"mode", "create"}, {"user_id", 7}}, "invalid input 'user_id': expected a string, got an integer (value not shown)"},
      {{{"mode", "validate"}, {"session_id", "nope"}}, "missing required input: token"},
      {{{"mode", "create"}, {"user_id", "u"}, {"metadata", core::Array{}}},
       "invalid input 'metadata': expected an object, got an array (value not shown)"},
      {{{"mode", "refresh"}}, "missing required input: session_id"},
      {{{"mode", "create"}, {"user_id", "u"}, {"ttl_seconds", INT64_MAX}},
       "invalid input 'ttl_seconds': expected a TTL whose expiry fits a signed 64-bit timestamp, got 9223372036854775807"},
  };
  auto node = nodes::testing::make_node(*session_manager_factory());
  for (const auto& [inputs, error] : cases) EXPECT_EQ(error_of(nodes::testing::run(*node, inputs)), error);
}

TEST(OAuth2, AuthorizeBuildsThePkceUrl) {
  // No "mode" is given, so this also shows "authorize" as the default. The client id has a space
  // and the URL already has a query, to exercise the encoding and the joining.
  auto out = run_new(*oauth2_factory(), {{"client_id", "c 1"}, {"redirect_uri", "https://app/cb"},
                                         {"auth_url", "https://idp.example/authorize?x=1"},
                                         {"scopes", core::Array{Value("openid"), Value("profile")}}});
  ASSERT_TRUE(out) << error_of(out);
  // Neither value was supplied, so the node makes both. The caller must keep the verifier for the
  // exchange, as the URL carries only the challenge derived from it.
  const std::string state = text_of(*out, "state");
  const std::string verifier = text_of(*out, "code_verifier");
  EXPECT_EQ(state.size(), 22u);
  // The existing query stays and the new parameters follow after an ampersand. Values are
  // form-encoded, so a space becomes a plus sign: "c 1" turns into c+1, and the two scopes are
  // joined as openid+profile.
  EXPECT_EQ(text_of(*out, "auth_url"),
            "https://idp.example/authorize?x=1&response_type=code&client_id=c+1&redirect_uri=https%3A%2F%2Fapp%2Fcb&state=" +
                state + "&code_challenge=" + pkce_s256_challenge(verifier) + "&code_challenge_method=S256&scope=openid+profile");
  // A scope or a state that is no text is refused: dropped, it would change what is asked for.
  EXPECT_EQ(error_of(run_new(*oauth2_factory(), {{"client_id", "c"}, {"redirect_uri", "r"}, {"auth_url", "https://idp/a"},
                                                 {"scopes", core::Array{Value(1)}}})),
            "invalid input 'scopes[0]': expected a string, got an integer (value not shown)");
  EXPECT_EQ(error_of(run_new(*oauth2_factory(), {{"client_id", "c"}, {"redirect_uri", "r"}, {"auth_url", "https://idp/a"},
                                                 {"state", 7}})),
            "invalid input 'state': expected a string, got an integer (value not shown)");
  // An empty scope list drops the parameter altogether. An empty state is kept as the caller gave
  // it and not replaced by a generated one.
  auto no_scope = run_new(*oauth2_factory(), {{"client_id", "c"}, {"redirect_uri", "r"}, {"auth_url", "https://idp/a"},
                                              {"scopes", core::Array{}}, {"state", ""}});
  EXPECT_EQ(text_of(*no_scope, "auth_url").find("scope="), std::string::npos);
  EXPECT_NE(text_of(*no_scope, "auth_url").find("&state=&"), std::string::npos);

  // "Exchange" is taken as a valid mode whatever its letter case, and the missing client id is
  // reported ahead of the missing code.
  EXPECT_EQ(error_of(run_new(*oauth2_factory(), {{"mode", "Exchange"}, {"redirect_uri", "r"}})),
            "missing required input: client_id");
  EXPECT_EQ(error_of(run_new(*oauth2_factory(), {{"mode", "Exchnage"}, {"client_id", "c"}, {"redirect_uri", "r"}})),
            "invalid input 'mode': expected one of \"authorize\", \"exchange\", got \"Exchnage\" (did you mean \"exchange\"?)");
  // Only the start of the message is compared, up to the point where it begins to describe the URL
  // it got.
  EXPECT_EQ(error_of(run_new(*oauth2_factory(), {{"client_id", "c"}, {"redirect_uri", "r"}, {"auth_url", "nope"}})).rfind(
                "invalid input 'auth_url': expected valid URL, got ", 0),
            0u);
}

TEST(OAuth2, ExchangeSendsTheFormAndReadsTheTokens) {
  ::unsetenv("VERIDED_EGRESS_REFUSE_PRIVATE");
  // The server's handler writes to these by reference. They are declared before the server, so
  // they are destroyed after it.
  std::string seen_body;
  std::string seen_type;
  // The path selects the reply: a refusal, a JSON value that is not an object, or a token response
  // with two members of unexpected type.
  verided::testing::TestServer server([&](const verided::testing::ServerRequest& req) {
    seen_body = req.body;
    seen_type = req.header("content-type");
    if (req.target == "/deny") return verided::testing::ServerReply{401, {}, "nope"};
    if (req.target == "/list") return verided::testing::ServerReply{200, {}, "[]"};
    return verided::testing::ServerReply{200, {{"Content-Type", "application/json"}},
                                         R"({"access_token":"a","expires_in":3600.0,"token_type":5})"};
  });
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  // The shared inputs leave out "token_url" and "client_secret", which are added step by step
  // below.
  const ValueMap exchange{{"mode", "exchange"}, {"client_id", "cid"}, {"redirect_uri", "https://app/cb"},
                          {"code", "the code"}, {"code_verifier", "v"}};
  ValueMap in = exchange;
  in.insert("token_url", Value(base + "/token"));
  auto out = run_new(*oauth2_factory(), in);
  ASSERT_TRUE(out) << error_of(out);
  // "expires_in" came as a float and "token_type" as an integer; both are dropped without failing
  // the exchange.
  EXPECT_EQ(*out, (ValueMap{{"access_token", "a"}}));
  // The missing client secret is still sent, as an empty field. The comparison also fixes the
  // order of the fields.
  EXPECT_EQ(seen_body,
            "grant_type=authorization_code&code=the+code&redirect_uri=https%3A%2F%2Fapp%2Fcb&client_id=cid&client_secret=&code_verifier=v");
  EXPECT_EQ(seen_type, "application/x-www-form-urlencoded");

  // insert replaces the previous address, so the same map can be pointed at each path in turn.
  in.insert("token_url", Value(base + "/deny"));
  in.insert("client_secret", "top-secret");
  auto denied = run_new(*oauth2_factory(), in);
  // The error repeats the status and the server's reply but not the client secret, which the next
  // check finds in the request body.
  EXPECT_EQ(error_of(denied), "node execution failed: token exchange failed with status 401 Unauthorized: nope");
  EXPECT_NE(seen_body.find("client_secret=top-secret"), std::string::npos);
  in.insert("token_url", Value(base + "/list"));
  // A successful status with a JSON array as body gives no outputs and no error.
  EXPECT_EQ(*run_new(*oauth2_factory(), in), ValueMap{});

  // With the posture on, a loopback token endpoint needs the node's opt-in.
  ::setenv("VERIDED_EGRESS_REFUSE_PRIVATE", "1", 1);
  in.insert("token_url", Value(base + "/token"));
  // The variable is set between runs in the same process, and the call that passed before is now
  // refused.
  EXPECT_EQ(error_of(run_new(*oauth2_factory(), in)).rfind("invalid input 'token_url'", 0), 0u);
  EXPECT_TRUE(run_new(*oauth2_factory(), in, {{"allow_private_targets", true}}));
  // The opt-in must be a boolean; the text "yes" already fails when the node is created.
  EXPECT_FALSE(oauth2_factory()->create({{"allow_private_targets", "yes"}}));
  ::unsetenv("VERIDED_EGRESS_REFUSE_PRIVATE");
  in.erase("code");
  EXPECT_EQ(error_of(run_new(*oauth2_factory(), in)), "missing required input: code");
}

// Attribute values are lists, since a directory attribute may hold more than one.
DirectoryEntry entry(std::string dn, std::unordered_map<std::string, std::vector<std::string>> attributes) {
  return DirectoryEntry{std::move(dn), std::move(attributes)};
}

// A registry with its directory filled through the loader seam.
struct FilledDirectory {
  // Declared before the node, so that the registry is destroyed after it.
  workflow::NodeRegistry registry;
  std::unique_ptr<workflow::Node> node;

  FilledDirectory() {
    // Registration has to come first, or the registry could not create the node by name. The node
    // shares its directory by pointer, so entries added after its creation are still seen.
    register_auth_nodes(registry);
    node = *registry.create("DirectoryIntegrationNode", {});
    std::shared_ptr<InMemoryDirectory> dir = node_directory(*node);
    // The three entries differ on purpose: Ann is a person under "people", Bob is there without an
    // objectClass, and Cy is a person in another tree. Ann alone has a password.
    dir->add_entry(entry("uid=ann,ou=people,dc=example,dc=com", {{"cn", {"Ann"}}, {"objectClass", {"person"}}}));
    dir->add_entry(entry("uid=bob,ou=people,dc=example,dc=com", {{"cn", {"Bob"}}}));
    dir->add_entry(entry("uid=cy,dc=other,dc=com", {{"cn", {"Cy"}}, {"objectClass", {"person"}}}));
    dir->set_password("uid=ann,ou=people,dc=example,dc=com", "ann-pw");
    dir->add_group_member("admins", "uid=ann,ou=people,dc=example,dc=com");
    dir->add_group_member("staff", "uid=ann,ou=people,dc=example,dc=com");
    dir->add_group_member("staff", "uid=bob,ou=people,dc=example,dc=com");
  }

  workflow::NodeResult run(ValueMap in) { return nodes::testing::run(*node, std::move(in)); }
};

// Collecting into a set keeps the tests independent of the order in which a search returns its
// hits.
std::set<std::string> dns_of(const ValueMap& out) {
  std::set<std::string> dns;
  for (const Value& u : out.find("users")->as_array()) dns.emplace(u.as_object().find("dn")->as_string().view());
  return dns;
}

TEST(DirectoryIntegration, OperationsAgainstTheRegistrysDirectory) {
  FilledDirectory d;
  EXPECT_EQ(*d.run({{"operation", "authenticate"}, {"dn", "uid=ann,ou=people,dc=example,dc=com"}, {"password", "ann-pw"}}),
            (ValueMap{{"authenticated", true}, {"success", true}}));
  // The first name is right but gets the wrong password. The second gets the right password but
  // has its "UID" in capitals, so authentication matches names by exact letter case. Both are a
  // false verdict, not an error.
  for (const char* dn : {"uid=ann,ou=people,dc=example,dc=com", "UID=ann,ou=people,dc=example,dc=com"})
    EXPECT_FALSE(bool_of(*d.run({{"operation", "authenticate"}, {"dn", dn}, {"password", dn[0] == 'u' ? "x" : "ann-pw"}}),
                         "authenticated"));

  // The search base, by contrast, is matched without regard to letter case. The filter asks merely
  // that "cn" be present, so Bob is found as well as Ann.
  auto people = d.run({{"operation", "search_users"}, {"base_dn", "OU=People,DC=Example,DC=Com"}, {"filter", "(cn=*)"}});
  ASSERT_TRUE(people) << error_of(people);
  EXPECT_EQ(dns_of(*people), (std::set<std::string>{"uid=ann,ou=people,dc=example,dc=com", "uid=bob,ou=people,dc=example,dc=com"}));
  // An empty base covers the whole directory. Ann and Cy have the objectClass and Bob has none,
  // which makes two.
  auto everyone = d.run({{"operation", "search_users"}, {"base_dn", ""}, {"filter", "(objectClass=person)"}});
  EXPECT_EQ(dns_of(*everyone).size(), 2u);

  // The password is not Ann's, yet her groups are returned: this operation does not check it. It
  // must still be a string, as the refusals below show.
  auto groups = d.run({{"operation", "get_groups"}, {"user_dn", "uid=ann,ou=people,dc=example,dc=com"}, {"password", "unread"}});
  std::set<std::string> names;
  for (const Value& g : groups->find("groups")->as_array()) names.emplace(g.as_string().view());
  EXPECT_EQ(names, (std::set<std::string>{"admins", "staff"}));

  auto synced = d.run({{"operation", "sync_user"}, {"user_dn", "uid=ann,ou=people,dc=example,dc=com"}});
  ASSERT_TRUE(synced) << error_of(synced);
  EXPECT_TRUE(bool_of(*synced, "success"));
  const ValueMap& user = synced->find("user")->as_object();
  EXPECT_EQ(keys_of(user), (std::vector<std::string>{"attributes", "dn", "groups"}));
  // No objectClass, or another letter case: not synced.
  for (const char* dn : {"uid=bob,ou=people,dc=example,dc=com", "uid=ANN,ou=people,dc=example,dc=com"})
    EXPECT_EQ(*d.run({{"operation", "sync_user"}, {"user_dn", dn}}), (ValueMap{{"success", false}, {"user", Value()}}));
}

TEST(DirectoryIntegration, InputRefusals) {
  FilledDirectory d;
  // "Authenticate" fails on the missing name, so operations ignore letter case. A search without a
  // filter is refused instead of returning everything, and a blank filter has a message of its
  // own.
  const std::pair<ValueMap, const char*> cases[] = {
      {{}, "missing required input: operation"},
      {{{"operation", "Authenticate"}}, "missing required input: dn"},
      {{{"operation", "authenticte"}},
       "invalid input 'operation': expected one of \"authenticate\", \"search_users\", \"get_groups\", \"sync_user\", got \"authenticte\" (did you mean \"authenticate\"?)"},
      {{{"operation", "authenticate"}, {"dn", 1}}, "invalid input 'dn': expected a string, got an integer (value not shown)"},
      {{{"operation", "authenticate"}, {"dn", "x"}}, "missing required input: password"},
      {{{"operation", "get_groups"}, {"user_dn", "x"}, {"password", 1}},
       "invalid input 'password': expected a string, got an integer (value not shown)"},
      {{{"operation", "search_users"}}, "missing required input: base_dn"},
      {{{"operation", "search_users"}, {"base_dn", ""}},
       "invalid input 'filter': expected an explicit LDAP filter string, e.g. \"(cn=Alice)\"; pass \"(objectClass=*)\" "
       "to search the whole subtree, got no filter input"},
      {{{"operation", "search_users"}, {"base_dn", ""}, {"filter", "   "}},
       "invalid input 'filter': expected a non-empty LDAP filter, e.g. \"(objectClass=*)\" (RFC 4515), got empty filter string"},
      {{{"operation", "sync_user"}}, "missing required input: user_dn"},
  };
  for (const auto& [inputs, error] : cases) EXPECT_EQ(error_of(d.run(inputs)), error);
}

TEST(AuthRegistration, TheFamilyWithOneDirectoryPerRegistry) {
  workflow::NodeRegistry registry;
  app::register_all_nodes(registry);
  // The loop follows the catalogue, so a new row in the "auth" category fails here until its node
  // is registered.
  for (const catalogue::Row& row : catalogue::rows())
    if (row.category == "auth") {
      EXPECT_NE(registry.has_type(row.type_name), nullptr) << row.type_name;
    }
  const workflow::NodeMetadata* token = registry.has_type("TokenGenerationNode");
  EXPECT_EQ(token->category, "auth");
  EXPECT_EQ(token->description, "Secure random token generation with multiple formats");
  EXPECT_EQ(registry.has_type("SessionManagerNode")->inputs.size(), 6u);
  EXPECT_EQ(registry.has_type("CredentialValidatorNode")->outputs.size(), 3u);
  // The egress permission and the exchange's time-out are read when a node is made, never fed.
  const workflow::NodeMetadata* oauth2 = registry.has_type("OAuth2Node");
  EXPECT_EQ(oauth2->inputs.size(), 10u);
  // The parameters of a created node must agree in number with the metadata in the registry.
  EXPECT_EQ((*registry.create("OAuth2Node", {}))->input_params().size(), 10u);
  std::vector<std::string> config_keys;
  for (const workflow::ParamDef& p : oauth2->config) config_keys.emplace_back(p.name.view());
  // The order is compared as well as the names.
  EXPECT_EQ(config_keys, (std::vector<std::string>{"allow_private_targets", "timeout_ms", "allow_unknown_config_keys"}));

  auto first = *registry.create("DirectoryIntegrationNode", {});
  const std::shared_ptr<InMemoryDirectory> dir = node_directory(*first);
  // A second run of the registrar is refused throughout and keeps the first directory.
  register_auth_nodes(registry);
  // The pointers are compared, not the contents: a node created later must use the very same
  // directory.
  EXPECT_EQ(node_directory(**registry.create("DirectoryIntegrationNode", {})), dir);
  workflow::NodeRegistry other;
  register_auth_nodes(other);
  EXPECT_NE(node_directory(**other.create("DirectoryIntegrationNode", {})), dir);
}

}  // namespace
}  // namespace verided::nodes::auth
