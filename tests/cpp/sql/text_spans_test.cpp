// The one scanner of statement text: named parameters found only in a statement's code, as
// each database reads its literals, quoted names, dollar-quoted bodies, comments and casts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/text_spans.hpp"

namespace verided::sql::text_spans {
namespace {

std::vector<std::string> names(std::string_view sql, Backend backend) {
  std::vector<std::string> out;
  for (const auto& p : named_parameters(sql, lexicon(backend))) {
    EXPECT_EQ(sql.substr(p.at, p.end - p.at), ":" + std::string(p.name)) << sql;
    out.emplace_back(p.name);
  }
  return out;
}

using Names = std::vector<std::string>;

TEST(TextSpansTest, NamedParametersAreFoundOnlyInCode) {
  constexpr Backend kAll[] = {Backend::Sqlite, Backend::Postgres, Backend::MySql};
  struct Case {
    std::string_view sql;
    Names everywhere;
  };
  for (const Case& c : {
           Case{"INSERT INTO t VALUES (:id, 'ratio 1:x')", {"id"}},
           Case{"SELECT 'a:b' AS x", {}},
           Case{"SELECT 'it''s :a', :b", {"b"}},
           Case{"SELECT \"col:a\" FROM t WHERE x = :b", {"b"}},
           Case{"SELECT 1 -- :a\n, :b", {"b"}},
           Case{"SELECT /* :a */ :b", {"b"}},
           Case{"SELECT x::text, :a::int, y :: t", {"a"}},
           Case{"SELECT :1, ::a, :_x9, x:y", {"_x9", "y"}},
           Case{":a", {"a"}},
           Case{"SELECT ':", {}},
           Case{"SELECT 1 /* :a", {}},
       })
    for (Backend b : kAll) EXPECT_EQ(names(c.sql, b), c.everywhere) << c.sql << " on " << backend_name(b);

  struct PerBackend {
    std::string_view sql;
    Backend backend;
    Names found;
  };
  for (const PerBackend& c : {
           // Dollar-quoted bodies are PostgreSQL's; elsewhere '$' is code.
           PerBackend{"SELECT $$ :a $$, :b", Backend::Postgres, {"b"}},
           PerBackend{"SELECT $tag$ it's :a $tag$, :b", Backend::Postgres, {"b"}},
           PerBackend{"SELECT $$ :a $$, :b", Backend::Sqlite, {"a", "b"}},
           PerBackend{"SELECT a$b$ :c", Backend::Postgres, {"c"}},
           // A tag is read as a name is: letters of any script first, digits after.
           PerBackend{"SELECT $ä$ a:b $ä$, :v", Backend::Postgres, {"v"}},
           PerBackend{"SELECT $_ä1$it's :a$_ä1$, :v", Backend::Postgres, {"v"}},
           PerBackend{"SELECT $1$ :a", Backend::Postgres, {"a"}},
           // PostgreSQL nests block comments.
           PerBackend{"SELECT /* o /* :a */ :b */ :c", Backend::Postgres, {"c"}},
           PerBackend{"SELECT /* o /* :a */ :b */ :c", Backend::Sqlite, {"b", "c"}},
           PerBackend{"SELECT /* o /* :a */ :b */ :c", Backend::MySql, {"b", "c"}},
           // Backslash escapes: E'...' on PostgreSQL, every string on MySQL.
           PerBackend{"SELECT E'\\' :a', :b", Backend::Postgres, {"b"}},
           PerBackend{"SELECT e'\\\\', :b", Backend::Postgres, {"b"}},
           PerBackend{"SELECT 'a\\' :x', :b", Backend::MySql, {"b"}},
           PerBackend{"SELECT 'a\\' :x', :b", Backend::Postgres, {"x"}},
           PerBackend{"SELECT \"a\\\" :x\", :b", Backend::MySql, {"b"}},
           // Back quotes name on MySQL and SQLite, brackets on SQLite.
           PerBackend{"SELECT `a:b`, :c", Backend::MySql, {"c"}},
           PerBackend{"SELECT `a:b`, :c", Backend::Sqlite, {"c"}},
           PerBackend{"SELECT [a:b], :c", Backend::Sqlite, {"c"}},
           // MySQL's comments: '#', and "--" only before white space.
           PerBackend{"SELECT # :a\n :b", Backend::MySql, {"b"}},
           PerBackend{"SELECT 5--:a\n", Backend::MySql, {"a"}},
           PerBackend{"SELECT 5--:a\n", Backend::Postgres, {}},
       })
    EXPECT_EQ(names(c.sql, c.backend), c.found) << c.sql << " on " << backend_name(c.backend);
}

TEST(TextSpansTest, SpansEndWhereTheirDatabaseEndsThem) {
  const Lexicon pg = lexicon(Backend::Postgres);
  struct Case {
    std::string_view sql;
    SpanKind kind;
    std::size_t end;
    bool open;
  };
  for (const Case& c : {Case{"'a''b' x", SpanKind::Literal, 6, false}, Case{"\"a\"\"b\" x", SpanKind::QuotedName, 6, false},
                        Case{"$q$ $$ $q$ x", SpanKind::DollarQuoted, 10, false}, Case{"E'\\'' x", SpanKind::Literal, 5, false},
                        Case{"/* /* */ */ x", SpanKind::BlockComment, 11, false}, Case{"-- a\nx", SpanKind::LineComment, 4, false},
                        Case{":: x", SpanKind::Cast, 2, false}, Case{"'open", SpanKind::Literal, 5, true},
                        Case{"/* /* */", SpanKind::BlockComment, 8, true}}) {
    const Span span = span_at(c.sql, 0, pg);
    EXPECT_EQ(span.kind, c.kind) << c.sql;
    EXPECT_EQ(span.end, c.end) << c.sql;
    EXPECT_EQ(span.open, c.open) << c.sql;
  }
}

// A MySQL session whose sql_mode holds NO_BACKSLASH_ESCAPES reads a backslash as itself; a
// statement whose parameters stand elsewhere in the two readings is told apart.
TEST(TextSpansTest, AMySqlSessionWithoutBackslashEscapesReadsThemAsText) {
  const std::string_view sql = "SELECT 'a\\' AS x, ':b' AS y, :v AS p";
  const Lexicon plain = session_lexicon(Backend::MySql, false);
  const Lexicon literal = session_lexicon(Backend::MySql, true);
  std::vector<std::string> found;
  for (const auto& p : named_parameters(sql, literal)) found.emplace_back(p.name);
  EXPECT_EQ(found, Names{"v"});
  EXPECT_EQ(named_parameters(sql, plain).front().name, "b");
  EXPECT_FALSE(named_parameters_alike(sql, plain, literal));
  EXPECT_TRUE(named_parameters_alike("SELECT 'a:b', :v", plain, literal));
  EXPECT_TRUE(session_lexicon(Backend::Postgres, true).escape_strings);
}

}  // namespace
}  // namespace verided::sql::text_spans
