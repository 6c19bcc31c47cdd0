/*
 * Exercises glob patterns, the read and write projections built from them, and the tree of context
 * scopes that relies on both. A pattern is compiled first, and a projection then combines an allow
 * list with a deny list to decide on keys. A child scope sees its parent's data as it stood when
 * the child was created, writes to its own store, and hands results back through a merge called on
 * the parent. Order matters here: a value set on the parent after the child exists stays invisible
 * to the child.
 */
#include "pellix/l3/context/scope.hpp"

#include <string>

#include <gtest/gtest.h>

namespace verided::pellix::l3 {
namespace {

using Json = core::json::Json;
using L = ClassificationLevel;

// Callers must pass patterns that compile, because the result is dereferenced either way. EXPECT
// is used since a gtest ASSERT can only return from a void function.
ScopeProjection projection(std::vector<std::string> allow, std::vector<std::string> deny = {}) {
  auto p = ScopeProjection::create(std::move(allow), std::move(deny));
  EXPECT_TRUE(p) << p.error().message();
  return *p;
}

// Pins down the dialect. A star crosses dots and also matches nothing, so `user.*` takes both
// `user.a.b` and `user.`. A question mark takes one character rather than one byte, as the
// two-byte `é` shows. Matching is case sensitive, and braces may nest or hold an empty
// alternative. A backslash is an ordinary character: the pattern `x\*` matches `x\y` but not `x*`.
TEST(Glob, MatchesWholeKeys) {
  struct Case {
    const char* pattern;
    const char* key;
    bool match;
  };
  const Case cases[] = {
      {"user.*", "user.", true},       {"user.*", "user.name", true},  {"user.*", "user.a.b", true},
      {"user.*", "users", false},      {"**", "", true},               {"**", "a.b.c", true},
      {"user.?", "user.x", true},      {"user.?", "user.xy", false},   {"?", "é", true},
      {"[abc].x", "b.x", true},        {"[a-z]1", "q1", true},         {"[a-z]1", "Q1", false},
      {"[!abc]", "d", true},           {"[!abc]", "a", false},         {"{user,config}.*", "config.k", true},
      {"{user,config}.*", "sys.k", false}, {"a{,b}c", "ac", true},     {"a{b,{c,d}}e", "ade", true},
      {"x\\*", "x\\y", true},          {"x\\*", "x*", false},        {"x\\", "x\\", true},
      {"User.*", "user.name", false},
      {"*.name", "user.name", true},   {"a*b*c", "aXXbYYc", true},    {"a*b*c", "aXXbYY", false},
  };
  for (const Case& c : cases) {
    auto g = Glob::compile(c.pattern);
    ASSERT_TRUE(g) << c.pattern << ": " << g.error();
    EXPECT_EQ(g->matches(c.key), c.match) << c.pattern << " vs " << c.key;
  }
  // Unclosed classes, unclosed or stray braces and reversed ranges are refused at compile time
  // instead of being taken as literal text.
  for (const char* bad : {"user.[", "{a,b", "a}", "[z-a]"}) EXPECT_FALSE(Glob::compile(bad)) << bad;
  // Many stars against a long key that fails at the end: linear work, no backtracking blow-up.
  auto stars = Glob::compile(std::string(40, '*') + "b");
  EXPECT_FALSE(stars->matches(std::string(20000, 'a')));
}

TEST(ScopeProjection, PermitsAndSubsets) {
  const ScopeProjection p = projection({"user.*", "config.*"}, {"user.password"});
  EXPECT_TRUE(p.permits("user.name"));
  // Deny wins over allow: `user.password` also matches the allowed `user.*`.
  EXPECT_FALSE(p.permits("user.password"));
  EXPECT_FALSE(p.permits("system.x"));
  // An empty allow list permits nothing, so it is the narrowest projection and not an open one.
  EXPECT_FALSE(projection({}).permits("anything"));
  // The message carries the offending pattern, whether it came from the allow list or, as in the
  // next check, from the deny list.
  EXPECT_EQ(ScopeProjection::create({"user.["}).error().message(), "invalid glob pattern: user.[");
  EXPECT_EQ(ScopeProjection::create({"ok.*"}, {"{"}).error().message(), "invalid glob pattern: {");

  const ScopeProjection user = projection({"user.*"});
  const ScopeProjection user_denied = projection({"user.*"}, {"user.password"});
  // Each allow pattern of the child has to be covered by the parent, so `user.name` with
  // `config.x` fails under `user.*` because of the second one. Coverage is judged on the pattern's
  // text: `user.?` itself matches `user.*`, while `*.name` does not. The last row shows that the
  // parent's deny list plays no part in this answer; reads have to enforce it separately.
  const std::tuple<ScopeProjection, ScopeProjection, bool> cases[] = {
      {projection({}), user, true},
      {projection({"**"}), user, false},
      {projection({"config.x"}), ScopeProjection::unrestricted(), true},
      {projection({"user.name", "config.x"}), user, false},
      {projection({"user.name", "user.?"}), user, true},
      {projection({"*.name"}), user, false},
      {user, user_denied, true},
  };
  for (const auto& [child, parent, subset] : cases) EXPECT_EQ(child.is_subset_of(parent), subset);
}

TEST(ContextScope, ReadsFallThroughToFrozenAncestors) {
  const core::Uuid owner = core::Uuid::new_v4();
  ContextScope root = ContextScope::root(owner);
  ASSERT_TRUE(root.set("user.name", Json("ada")));
  EXPECT_EQ(root.get("user.name"), Json("ada"));
  // Creating the child fixes what it can see of the root. The later write of `user.late` succeeds
  // on the root, yet the child gets nothing for that key.
  auto child = root.create_child(core::Uuid::new_v4(), projection({"user.*"}), projection({"user.*"}));
  ASSERT_TRUE(child);
  ASSERT_TRUE(root.set("user.late", Json(1)));
  EXPECT_EQ(child->get("user.name"), Json("ada"));
  EXPECT_FALSE(child->get("user.late"));
  EXPECT_EQ(root.children(), std::vector<core::Uuid>{child->scope_id()});

  // `config.*` lies outside the child's own `user.*`, so the projection is refused at creation and
  // not at the first read.
  auto denied = child->create_child(core::Uuid::new_v4(), projection({"config.*"}), projection({"config.*"}));
  EXPECT_EQ(denied.error().message(), "projection not subset of parent");
  EXPECT_EQ(child->set("config.x", Json(1)).error().message(), "write projection denied key: config.x");

  ASSERT_TRUE(child->set("user.name", Json("local")));
  EXPECT_EQ(child->get("user.name"), Json("local"));
  // Removal only drops the child's local value, which uncovers the inherited `ada` again; the
  // ancestor's entry is untouched.
  ASSERT_TRUE(child->remove("user.name"));
  EXPECT_EQ(child->get("user.name"), Json("ada"));
  EXPECT_EQ(child->visible_keys(), std::vector<std::string>{"user.name"});
  EXPECT_EQ(child->snapshot(), (std::map<std::string, Json>{{"user.name", Json("ada")}}));
}

TEST(ContextScope, ClearancesAndClassifications) {
  ContextScope root = ContextScope::root(core::Uuid::new_v4());
  ASSERT_TRUE(root.set("k", Json("public"), L::Public));
  auto child = root.create_child(core::Uuid::new_v4(), ScopeProjection::unrestricted(), ScopeProjection::unrestricted());
  // The child holds a Secret value over the root's Public one for the same key. That sets up the
  // lookup below, which must not skip the nearer value to find a readable one further up.
  ASSERT_TRUE(child->set("k", Json("secret"), L::Secret));
  auto grandchild = child->create_child(core::Uuid::new_v4(), ScopeProjection::unrestricted(),
                                        ScopeProjection::unrestricted(), L::Confidential);
  ASSERT_TRUE(grandchild);
  EXPECT_FALSE(grandchild->get("k"));  // the nearest holder's value is Secret
  // The key is still listed although its value is withheld, while the snapshot leaves the entry
  // out. Code that walks the visible keys must therefore expect an empty read.
  EXPECT_EQ(grandchild->visible_keys(), std::vector<std::string>{"k"});
  EXPECT_TRUE(grandchild->snapshot().empty());

  auto over = grandchild->create_child(core::Uuid::new_v4(), ScopeProjection::unrestricted(),
                                       ScopeProjection::unrestricted(), L::Secret);
  EXPECT_EQ(over.error().message(), "clearance Secret exceeds parent clearance Confidential");
  // No default classification is passed here, so Restricted applies, and that lies above the
  // requested Public clearance. A scope with so low a clearance needs its default lowered too.
  auto default_over = root.create_child(core::Uuid::new_v4(), ScopeProjection::unrestricted(),
                                        ScopeProjection::unrestricted(), L::Public);
  EXPECT_EQ(default_over.error().message(), "default classification Restricted exceeds effective clearance Public");
  EXPECT_EQ(grandchild->set("x", Json(1), L::TopSecret).error().message(),
            "classification TopSecret exceeds scope clearance Confidential for key: x");
}

TEST(ContextScope, ChildNeverReadsWhatAnAncestorMayNot) {
  ContextScope root = ContextScope::root(core::Uuid::new_v4());
  ASSERT_TRUE(root.set("user.password", Json("hunter2")));
  ASSERT_TRUE(root.set("user.name", Json("ada")));
  auto child = root.create_child(core::Uuid::new_v4(), projection({"user.*"}, {"user.password"}), projection({"user.*"}));
  ASSERT_TRUE(child);
  // No deny list of its own, and still a subset by the pattern texts.
  auto grandchild = child->create_child(core::Uuid::new_v4(), projection({"user.*"}), projection({"user.*"}));
  ASSERT_TRUE(grandchild);
  // The read passes through the child, whose deny list still applies. Checking only the
  // grandchild's own projection would expose the root's value.
  EXPECT_FALSE(grandchild->get("user.password"));
  EXPECT_EQ(grandchild->get("user.name"), Json("ada"));
  EXPECT_EQ(grandchild->visible_keys(), std::vector<std::string>{"user.name"});
  EXPECT_EQ(grandchild->snapshot().size(), 1u);
}

TEST(ContextScope, MergingChildResults) {
  ContextScope root = ContextScope::root(core::Uuid::new_v4());
  auto child = root.create_child(core::Uuid::new_v4(), projection({"**"}), projection({"user.*", "tmp.*"}));
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->set("user.a", Json(1)));
  ASSERT_TRUE(child->set("tmp.b", Json(2)));
  auto first = root.merge_child_results(*child);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->merged_keys.size(), 2u);
  EXPECT_TRUE(first->conflicts.empty());
  EXPECT_TRUE(root.children().empty());
  EXPECT_EQ(root.get("user.a"), Json(1));
  // A second merge of the same child is still accepted, but both keys now exist in the root and
  // are reported as conflicts, even though the values are equal.
  auto second = root.merge_child_results(*child);
  EXPECT_EQ(second->conflicts.size(), 2u);

  ContextScope other = ContextScope::root(core::Uuid::new_v4());
  EXPECT_EQ(other.merge_child_results(*child).error().message(),
            "scope is not a child: expected parent " + other.scope_id().to_string() + ", got Some(" +
                root.scope_id().to_string() + ")");
  EXPECT_EQ(other.merge_child_results(root).error().message(),
            "scope is not a child: expected parent " + other.scope_id().to_string() + ", got None");

  // A grandchild's key that the child may not write is skipped, not copied upwards.
  auto mid = root.create_child(core::Uuid::new_v4(), projection({"**"}), projection({"user.*"}));
  // The leaf's write projection `**` is wider than mid's `user.*`, and creation is expected to
  // allow that. The limit takes effect when the leaf is merged.
  auto leaf = mid->create_child(core::Uuid::new_v4(), projection({"**"}), projection({"**"}));
  ASSERT_TRUE(leaf->set("secret.k", Json(1)));
  ASSERT_TRUE(leaf->set("user.k", Json(2)));
  ASSERT_TRUE(mid->merge_child_results(*leaf));  // mid's write projection keeps secret.k out
  auto up = root.merge_child_results(*mid);
  EXPECT_EQ(up->merged_keys, std::vector<std::string>{"user.k"});
  EXPECT_FALSE(root.get("secret.k"));
}

TEST(ContextScope, MergeHonoursTheParentsWriteProjection) {
  ContextScope root = ContextScope::root(core::Uuid::new_v4());
  auto parent = root.create_child(core::Uuid::new_v4(), projection({"**"}), projection({"user.*"}));
  auto child = parent->create_child(core::Uuid::new_v4(), projection({"**"}), projection({"**"}));
  ASSERT_TRUE(child->set("admin.flag", Json(true)));
  ASSERT_TRUE(child->set("user.x", Json(1)));
  auto merged = parent->merge_child_results(*child);
  ASSERT_TRUE(merged);
  // A key outside the parent's write projection does not fail the merge; it is reported as skipped
  // while the permitted key goes through.
  EXPECT_EQ(merged->skipped_keys, std::vector<std::string>{"admin.flag"});
  EXPECT_EQ(merged->merged_keys, std::vector<std::string>{"user.x"});
  // Looks into the parent's own store, because a lookup by `get` would also involve projections
  // and ancestors.
  EXPECT_TRUE(parent->data().find("admin.flag") == parent->data().end());
}

}  // namespace
}  // namespace verided::pellix::l3
