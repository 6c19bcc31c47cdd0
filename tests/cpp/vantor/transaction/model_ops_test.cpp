// The model operations of a transaction on the real databases: tenant rules, refusals
// before any statement, reads of the transaction's own writes, upsert across tenants,
// the outcomes of update, delete and compare-and-set, clearance-bounded reads and writes
// of row-classified models, masking, and compare-and-set races between threads.
#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <limits>
#include <thread>

#include "async/runtime.hpp"
#include "support/event_capture.hpp"
#include "vantor/transaction/txn_fixture.hpp"

namespace verided::vantor::connection::testing {
namespace {

// Builds a row for the order model without a tenant_id, so the tenant a row ends up with comes
// from the transaction or from the call's tenant argument. The revision starts at 0 unless given,
// which is the number the compare-and-set race expects.
Record order(std::int64_t id, std::string name, std::int64_t revision = 0) {
  Record r;
  r["id"] = Value(id);
  r["name"] = Value(std::move(name));
  r["revision"] = Value(revision);
  r["qty"] = Value(0);  // upserts fill no zero values
  return r;
}

// Makes a record of a single column. The tests use it for patches that must be accepted and for
// those that must be refused, such as one naming tenant_id, revision or classification_level.
Record patch_of(std::string_view column, Value v) {
  Record r;
  r[column] = std::move(v);
  return r;
}

// Each test gets a new fixture object and so its own TxnDb, and runs once per entry of kSetups.
// Tests may therefore reuse small ids without seeing each other's handles or models.
class ModelOps : public ::testing::TestWithParam<Setup> {
 protected:
  void SetUp() override {
    // The database is opened here because GTEST_SKIP in SetUp also keeps the test body from
    // running. A setup that reports an error is skipped with that error as the reason, and the
    // model is not added.
    db_.emplace(GetParam());
    if (!db_->error().empty()) GTEST_SKIP() << db_->error();
    orders_ = db_->add(orders_model());
  }
  // Rows of the order table seen outside any transaction.
  std::int64_t committed_orders() { return db_->count_rows(orders_); }

  // Optional so that the fixture can exist before a database does; a test body runs only once
  // SetUp has filled it.
  std::optional<TxnDb> db_;
  ModelDefinition orders_;
};

// Leaving the tenant out falls back to the bound one, naming the same tenant is accepted, and
// naming another is refused. The rows are then read with raw SQL, so the check rests on the stored
// column and not on the transaction's own filtering.
TEST_P(ModelOps, BoundTenantDecidesEveryWrite) {
  auto tx = db_->begin("acme");
  EXPECT_EQ(run_task(tx->create(orders_, order(1, "a"), std::nullopt)).value(), 1u);
  EXPECT_EQ(run_task(tx->create(orders_, order(2, "b"), "acme")).value(), 1u);
  auto other = run_task(tx->create(orders_, order(3, "c"), "beta"));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().to_string(),
            "tenant mismatch on model Order: this transaction is bound to tenant acme but the operation requested "
            "tenant beta");
  ASSERT_TRUE(run_task(tx->commit()));
  auto rows = db_->raw("SELECT id, tenant_id FROM " + quoted(db_->dialect(), orders_.table) + " ORDER BY id");
  // Ids 1 and 2 only: the refused create of id 3 wrote nothing, and it did not stop the commit
  // either.
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& r : rows) EXPECT_EQ(r.find("tenant_id")->as_string().view(), "acme");
}

TEST_P(ModelOps, UnboundTransactionNeedsATenantForAMultiTenantModel) {
  auto tx = db_->begin();
  // A tenant made of blanks counts as no tenant, so both values must give the same refusal.
  for (auto tenant : {std::optional<std::string>(), std::optional<std::string>("  ")}) {
    auto refused = run_task(tx->create(orders_, order(1, "a"), tenant));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "tenant required: model Order is multi-tenant but no tenant_id was provided");
  }
  // Uses id 1 again. It would clash on the key had either refused create above written its row.
  EXPECT_EQ(run_task(tx->create(orders_, order(1, "a"), "acme")).value(), 1u);
  EXPECT_TRUE(run_task(tx->commit()));
}

TEST_P(ModelOps, RefusalsComeBeforeAnyStatement) {
  auto docs = db_->add(docs_model());
  auto tx = db_->begin("acme");
  // The record has no classification, and the calls pass none, so create and upsert must both
  // refuse it.
  Record doc;
  doc["id"] = Value(1);
  doc["title"] = Value("t");
  doc["revision"] = Value(0);
  for (auto* op : {"create", "upsert"}) {
    // The error is taken out in each arm and stored by value, so it outlives the temporary result
    // it came from.
    auto refused = std::string(op) == "create" ? run_task(tx->create(docs, doc, std::nullopt)).error()
                                               : run_task(tx->upsert(docs, doc, std::nullopt)).error();
    EXPECT_EQ(refused.to_string(),
              "row classification required: model Doc is row-classified but no classification was provided");
  }
  // Read as a filter, this id would mean "greater than 0" and match every row with a positive key
  // instead of one row. The array below is the other non-scalar shape that must be turned away.
  Value object(core::ValueMap{{"$gt", Value(0)}});
  Value array(core::Array{Value(1)});
  // Builds the full expected message. The operation names in it are not always the method names:
  // remove reports itself as "delete" and compare_and_set as "compare-and-set".
  auto widening = [&](std::string_view op, std::string_view kind) {
    return fmt::format(
        "query build error: {} on model 'Order' addresses a single row by primary key, but the id is a {} rather "
        "than a scalar; an object in that position is read as a filter OPERATOR and would widen the statement to "
        "every row in scope",
        op, kind);
  };
  EXPECT_EQ(run_task(tx->read_one(orders_, object, std::nullopt)).error().to_string(), widening("read_one", "object"));
  EXPECT_EQ(run_task(tx->read_one(orders_, array, std::nullopt)).error().to_string(), widening("read_one", "array"));
  EXPECT_EQ(run_task(tx->update(orders_, object, patch_of("name", Value("x")), std::nullopt)).error().to_string(),
            widening("update", "object"));
  EXPECT_EQ(run_task(tx->remove(orders_, array, std::nullopt)).error().to_string(), widening("delete", "array"));
  EXPECT_EQ(run_task(tx->compare_and_set(orders_, object, patch_of("name", Value("x")), "revision", 0, std::nullopt))
                .error()
                .to_string(),
            widening("compare-and-set", "object"));
  // The transaction is still usable.
  EXPECT_EQ(run_task(tx->create(orders_, order(1, "a"), std::nullopt)).value(), 1u);
  EXPECT_TRUE(run_task(tx->commit()));
}

TEST_P(ModelOps, RowLocksAreRefusedOnSqliteAndTakenElsewhere) {
  auto tx = db_->begin("acme");
  ASSERT_TRUE(run_task(tx->create(orders_, order(1, "a"), std::nullopt)));
  // The last argument asks for the row lock; for list the same request goes through the options.
  auto locked = run_task(tx->read_one(orders_, Value(1), std::nullopt, true));
  ListOptions options;
  options.for_update = true;
  auto listed = run_task(tx->list(orders_, options, std::nullopt));
  if (db_->dialect() == Dialect::Sqlite) {
    const std::string refused =
        "row lock unsupported on model Order: FOR UPDATE is not available on SQLite; the read was refused rather "
        "than performed without the lock";
    EXPECT_EQ(locked.error().to_string(), refused);
    EXPECT_EQ(listed.error().to_string(), refused);
  } else {
    // There are two layers to check: the outer result says whether the read succeeded, the inner
    // optional whether a row was found. Both must hold before the row is dereferenced.
    ASSERT_TRUE(locked) << locked.error().to_string();
    ASSERT_TRUE(*locked);
    EXPECT_EQ((*locked)->find("name")->as_string().view(), "a");
    ASSERT_TRUE(listed) << listed.error().to_string();
    EXPECT_EQ(listed->size(), 1u);
  }
  // Expected to succeed on every dialect, so on SQLite the two refused reads must leave the
  // transaction open.
  EXPECT_TRUE(run_task(tx->rollback()));
}

TEST_P(ModelOps, ReadsSeeTheTransactionsOwnWritesAndOnlyItsTenant) {
  {
    // The other tenant's row is committed before the acme transaction begins. If the later read of
    // id 10 finds nothing, the tenant rule hid it, not an uncommitted write.
    auto beta = db_->begin("beta");
    ASSERT_TRUE(run_task(beta->create(orders_, order(10, "theirs"), std::nullopt)));
    ASSERT_TRUE(run_task(beta->commit()));
  }
  auto tx = db_->begin("acme");
  // Row 1 gets a quantity of 5 and a secret, row 2 keeps quantity 0 and has no secret. The filter
  // and masking checks below depend on that difference.
  Record first = order(1, "a");
  first["qty"] = Value(5);
  first["secret"] = Value("s3cret");
  ASSERT_TRUE(run_task(tx->create(orders_, first, std::nullopt)));
  ASSERT_TRUE(run_task(tx->create(orders_, order(2, "b"), std::nullopt)));
  auto one = run_task(tx->read_one(orders_, Value(1), std::nullopt));
  // The message picks its text first because a successful read without a row has no error to
  // print.
  ASSERT_TRUE(one && *one) << (one ? "no row" : one.error().to_string());
  EXPECT_EQ((*one)->find("qty")->as_integer(), 5);
  EXPECT_EQ((*one)->find("secret")->as_string().view(), "[REDACTED]");  // PII above clearance 0
  auto plain = run_task(tx->read(orders_, Value(1), std::nullopt));
  ASSERT_TRUE(plain && *plain);
  EXPECT_EQ((*plain)->find("secret")->as_string().view(), "s3cret");  // read does not mask
  {
    // The raised clearance lasts until the closing brace. The same read_one that gave the redacted
    // text now gives the stored one, so masking is decided at the time of the call and does not
    // alter the row.
    async::CallerClearanceScope cleared(3);
    auto unmasked = run_task(tx->read_one(orders_, Value(1), std::nullopt));
    ASSERT_TRUE(unmasked && *unmasked);
    EXPECT_EQ((*unmasked)->find("secret")->as_string().view(), "s3cret");
  }
  EXPECT_EQ(run_task(tx->read_one(orders_, Value(10), std::nullopt)).value(), std::nullopt);  // beta's row
  // Counts ids 1 and 2; with beta's id 10 it would be 3.
  EXPECT_EQ(run_task(tx->count(orders_, {}, false, std::nullopt)).value(), 2);
  ListOptions options;
  // With ids 1 and 2 in scope, descending order and a limit of 1 must give id 2. Ignoring the
  // order could give id 1, and ignoring the limit would give two rows.
  options.order_by = "id";
  options.descending = true;
  options.limit = 1;
  auto listed = run_task(tx->list(orders_, options, std::nullopt));
  ASSERT_TRUE(listed) << listed.error().to_string();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().find("id")->as_integer(), 2);
  // Clears the limit of 1 as well; left in place it would make the size check below pass even if
  // the filter did nothing. With qty at least 1, row 1 (5) matches and row 2 (0) does not.
  options = {};
  options.conditions.push_back(query::FilterCondition::compare("qty", query::FilterOp::Kind::Gte, Value(1)));
  EXPECT_EQ(run_task(tx->list(orders_, options, std::nullopt)).value().size(), 1u);
  EXPECT_EQ(run_task(tx->count(orders_, options.conditions, false, std::nullopt)).value(), 1);
  // A condition on the tenant column that disagrees with the transaction's tenant.
  auto widened = run_task(
      tx->count(orders_, {query::FilterCondition::compare("tenant_id", query::FilterOp::Kind::Ne, Value("x"))}, false,
                std::nullopt));
  EXPECT_FALSE(widened);
  ASSERT_TRUE(run_task(tx->rollback()));
  // The rollback removes acme's two rows and leaves beta's committed one. This count is not
  // narrowed to a tenant.
  EXPECT_EQ(committed_orders(), 1);
}

TEST_P(ModelOps, UpsertLeavesAnotherTenantsRowAlone) {
  {
    auto beta = db_->begin("beta");
    ASSERT_TRUE(run_task(beta->create(orders_, order(5, "theirs"), std::nullopt)));
    ASSERT_TRUE(run_task(beta->commit()));
  }
  auto tx = db_->begin("acme");
  // The key 5 is taken by beta, so the upsert collides with a row acme may not see. It must not
  // overwrite that row, and the caller learns of it when the read back within its own tenant finds
  // nothing.
  auto clash = run_task(tx->upsert(orders_, order(5, "mine"), std::nullopt));
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().to_string(), "not found: failed to read back upserted record with pk=5");
  // Succeeding here shows that the clash above did not end the transaction. The first call inserts
  // id 6 and the next one, with the same key, updates it.
  ASSERT_TRUE(run_task(tx->upsert(orders_, order(6, "new"), std::nullopt)));
  ASSERT_TRUE(run_task(tx->upsert(orders_, order(6, "renamed"), std::nullopt)));
  // The same values again write nothing on MySQL; the row is there, so it succeeds.
  ASSERT_TRUE(run_task(tx->upsert(orders_, order(6, "renamed"), std::nullopt)));
  ASSERT_TRUE(run_task(tx->commit()));
  auto rows = db_->raw("SELECT id, name, tenant_id FROM " + quoted(db_->dialect(), orders_.table) + " ORDER BY id");
  // Id 5 from beta and id 6 from acme. Ordering by id makes the indexes below dependable.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].find("name")->as_string().view(), "theirs");
  EXPECT_EQ(rows[0].find("tenant_id")->as_string().view(), "beta");
  EXPECT_EQ(rows[1].find("name")->as_string().view(), "renamed");
}

// Contrasts two kinds of model: an order row is really deleted, so a second delete matches
// nothing, while a note is only marked as deleted, so a second delete finds the row and reports it
// unchanged.
TEST_P(ModelOps, UpdateAndDeleteOutcomes) {
  auto notes = db_->add(notes_model());
  auto tx = db_->begin("acme");
  ASSERT_TRUE(run_task(tx->create(orders_, order(1, "a"), std::nullopt)));
  EXPECT_EQ(run_task(tx->update(orders_, Value(1), patch_of("name", Value("b")), std::nullopt)).value(),
            WriteOutcome::applied(1));
  EXPECT_EQ(run_task(tx->update(orders_, Value(99), patch_of("name", Value("b")), std::nullopt)).value(),
            WriteOutcome::no_match());
  // The tenant column is never re-assigned by a patch.
  EXPECT_FALSE(run_task(tx->update(orders_, Value(1), patch_of("tenant_id", Value("beta")), std::nullopt)));
  EXPECT_EQ(run_task(tx->remove(orders_, Value(1), std::nullopt)).value(), WriteOutcome::applied(1));
  EXPECT_EQ(run_task(tx->remove(orders_, Value(1), std::nullopt)).value(), WriteOutcome::no_match());

  Record note;
  note["id"] = Value(1);
  note["body"] = Value("n");
  ASSERT_TRUE(run_task(tx->create(notes, note, std::nullopt)));
  EXPECT_EQ(run_task(tx->remove(notes, Value(1), std::nullopt)).value(), WriteOutcome::applied(1));
  // Soft-deleted already: the row is there, nothing is written.
  EXPECT_EQ(run_task(tx->remove(notes, Value(1), std::nullopt)).value(), WriteOutcome::unchanged());
  // Reads leave out the soft-deleted note. The count below passes true for its third argument and
  // still finds it, which shows the row was kept.
  EXPECT_EQ(run_task(tx->read_one(notes, Value(1), std::nullopt)).value(), std::nullopt);
  EXPECT_EQ(run_task(tx->count(notes, {}, true, std::nullopt)).value(), 1);
  EXPECT_TRUE(run_task(tx->commit()));
}

TEST_P(ModelOps, CompareAndSetOutcomesAndChecks) {
  auto tx = db_->begin("acme");
  ASSERT_TRUE(run_task(tx->create(orders_, order(1, "a", 4), std::nullopt)));
  // Shortens the calls below, which differ only in id, patch, revision column and expected
  // revision. It passes no tenant, so each runs under acme.
  auto cas = [&](Value id, Record patch, std::string column, std::int64_t expected) {
    return run_task(tx->compare_and_set(orders_, std::move(id), std::move(patch), std::move(column), expected,
                                        std::nullopt));
  };
  // The row was created at revision 4, so the expected number matches. The outcome is built from
  // the expected revision and derives the next one from it: 4 gives 5.
  EXPECT_EQ(cas(Value(1), patch_of("name", Value("b")), "revision", 4).value(), CasOutcome::applied(4));
  EXPECT_EQ(CasOutcome::applied(4).next_revision, 5);
  // The row now stands at 5, so a second write that still expects 4 is a conflict. Id 2 was never
  // created, which must be told apart from a conflict.
  EXPECT_EQ(cas(Value(1), patch_of("name", Value("c")), "revision", 4).value(), CasOutcome::conflict());
  EXPECT_EQ(cas(Value(2), patch_of("name", Value("c")), "revision", 4).value(), CasOutcome::no_visible_row());
  // The patch held only the name, yet the revision moved from 4 to 5, so the operation advances it
  // itself. The name is still "b" because the conflicting write of "c" changed nothing.
  auto row = run_task(tx->read(orders_, Value(1), std::nullopt)).value();
  EXPECT_EQ(row->find("revision")->as_integer(), 5);
  EXPECT_EQ(row->find("name")->as_string().view(), "b");

  struct Refusal {
    Record patch;
    std::string column;
    std::int64_t expected;
    std::string message;
  };
  const std::string unusable = "compare-and-set requires a writable, required integer revision column";
  const std::string placement = "compare-and-set revision must be nonnegative and absent from the patch";
  // Each entry breaks one rule against a row that exists at revision 5, so the refusal cannot come
  // from a missing row. The patch naming the revision expects 5, the current number, which leaves
  // the patch as the only fault. The last entry is refused because the largest 64-bit integer has
  // no next revision.
  const Refusal refusals[] = {
      {patch_of("name", Value("x")), "missing", 0, "unknown compare-and-set revision column"},
      {patch_of("name", Value("x")), "qty", 0, unusable},        // not required
      {patch_of("name", Value("x")), "name", 0, unusable},       // text
      {patch_of("name", Value("x")), "id", 0, unusable},         // the key
      {patch_of("name", Value("x")), "tenant_id", 0, unusable},  // text, and the tenant column
      {patch_of("name", Value("x")), "revision", -1, placement},
      {patch_of("revision", Value(9)), "revision", 5, placement},
      {patch_of("name", Value("x")), "revision", std::numeric_limits<std::int64_t>::max(),
       "compare-and-set revision overflow"},
  };
  // One refusal must not affect the next, and the commit after the loop must still succeed.
  for (const auto& r : refusals) {
    auto refused = cas(Value(1), r.patch, r.column, r.expected);
    ASSERT_FALSE(refused) << r.column;
    EXPECT_EQ(refused.error().to_string(), "query build error: " + r.message) << r.column;
  }
  EXPECT_TRUE(run_task(tx->commit()));
}

// A transaction keeps the models its creates bound: a model given again must be the one
// bound, whatever was given before, and the model is read during the call only.
TEST_P(ModelOps, CreateBindsTheModelAsGivenEachTime) {
  auto tx = db_->begin("acme");
  // A row without a quantity tells the models apart: orders_ accepts it, while the copy that
  // requires qty must refuse it.
  Record no_qty = order(1, "a");
  no_qty.erase("qty");
  // The two copies keep the name and table of orders_ and differ from it by one flag each. A
  // lookup of bound models by name alone would confuse the three.
  ModelDefinition qty_required = orders_;
  for (auto& f : qty_required.fields)
    if (f.name == "qty") f.required = true;
  ModelDefinition two_keys = orders_;
  for (auto& f : two_keys.fields)
    if (f.name == "qty") f.primary_key = true;
  // The expected text comes from the model's own validation, so create must report that same error
  // and not one worded differently.
  const std::string invalid = two_keys.validate().error().to_string();
  auto refusal = [&](const ModelDefinition& m, Record row) {
    auto created = run_task(tx->create(m, std::move(row), std::nullopt));
    return created ? std::string("created") : created.error().to_string();
  };
  // The second pass repeats both calls after each model has been refused once. A refused model
  // must not be remembered as bound and let through the next time.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    EXPECT_EQ(refusal(qty_required, no_qty), "query build error: missing required field: qty");
    EXPECT_EQ(refusal(two_keys, order(1, "a")), invalid);
  }
  // The original model still accepts the row without a quantity, even though the stricter copy was
  // given just before. The stricter copy then accepts a row that has one.
  EXPECT_EQ(run_task(tx->create(orders_, no_qty, std::nullopt)).value(), 1u);
  EXPECT_EQ(run_task(tx->create(qty_required, order(2, "b"), std::nullopt)).value(), 1u);
  // The lambda is called on the spot and returns an unstarted wait on a model that has been
  // destroyed. If the task still referred to that model when run below, it would read freed
  // storage.
  auto pending = [&] {
    ModelDefinition passing = orders_;  // gone before the task runs
    return tx->create(passing, order(3, "c"), std::nullopt);
  }();
  EXPECT_EQ(run_task(std::move(pending)).value(), 1u);
  ASSERT_TRUE(run_task(tx->commit()));
  EXPECT_EQ(committed_orders(), 3);
}

// Creates of one model build their INSERT in the statement the last write sent. Creates made
// before any of them is awaited, and awaited in another order, each write their own row.
TEST_P(ModelOps, CreatesAwaitedOutOfOrderEachWriteTheirOwnRow) {
  auto tx = db_->begin("acme");
  // Run to its end before the others are made, so a statement of this model has already been sent
  // when the second and third creates are built.
  ASSERT_TRUE(run_task(tx->create(orders_, order(1, "first"), std::nullopt)));
  // Both tasks exist before either is awaited, and the third is awaited first. If they shared one
  // statement's values, one row would be written with the other's, or the same key twice.
  auto second = tx->create(orders_, order(2, "second"), std::nullopt);
  auto third = tx->create(orders_, order(3, "third"), std::nullopt);
  ASSERT_TRUE(run_task(std::move(third)));
  ASSERT_TRUE(run_task(std::move(second)));
  // Made after the out-of-order pair, to show that ordinary creates still work from whatever they
  // left behind.
  ASSERT_TRUE(run_task(tx->create(orders_, order(4, "fourth"), std::nullopt)));
  const char* names[] = {"first", "second", "third", "fourth"};
  // Ids start at 1 and the array at 0, so id 3 must carry names[2], "third".
  for (std::int64_t id = 1; id <= 4; ++id) {
    auto read = run_task(tx->read(orders_, Value(id), std::nullopt));
    ASSERT_TRUE(read && *read) << id;
    const Value* name = (*read)->find("name");
    ASSERT_NE(name, nullptr) << id;
    EXPECT_EQ(*name, Value(names[id - 1])) << id;
  }
  ASSERT_TRUE(run_task(tx->rollback()));
}

// A transaction plans the INSERT of a model's creates from the record's keys. A create
// after the plan (of the same keys or not, of the model changed in place since, with a
// value the database refuses) comes out as the same create in a transaction that planned
// nothing: the same failure, or the same row written.
TEST_P(ModelOps, CreatesAfterAPlanComeOutAsWithoutOne) {
  // Takes the record by value and returns the changed copy, so each case starts from an untouched
  // row.
  auto without = [](Record r, std::string_view key) {
    r.erase(key);
    return r;
  };
  auto with = [](Record r, std::string_view key, Value v) {
    r[key] = std::move(v);
    return r;
  };
  // Turns a change of one field into a change of a whole model. The inner function holds its own
  // copy of the change because it is called long after set_qty has returned.
  auto set_qty = [](std::function<void(FieldDef&)> change) {
    return [change](ModelDefinition& m) {
      for (auto& f : m.fields)
        if (f.name == "qty") change(f);
    };
  };
  // One scenario: what to plan from, what to alter afterwards, and the row whose result is
  // compared. An empty change means the model stays as it was, and the loop tests for that before
  // calling it.
  struct Case {
    const char* name;
    Record primer;  // created first, to plan the INSERT
    std::function<void(ModelDefinition&)> change;  // then applied to the model in place
    Record row;
  };
  // Primers use id 100 and tested rows id 1, so a key clash never explains a difference. Where a
  // field becomes required or gains a default, primer and row both lack qty: the keys match the
  // plan exactly and only the altered model can change the result. In the renamed case the row
  // still says qty, which the model no longer declares.
  const std::vector<Case> cases = {
      {"the same keys", order(100, "p"), nullptr, order(1, "a")},
      {"a field fewer", order(100, "p"), nullptr, without(order(1, "a"), "qty")},
      {"a field more", order(100, "p"), nullptr, with(order(1, "a"), "secret", Value("s"))},
      {"a required field missing", order(100, "p"), nullptr, without(order(1, "a"), "name")},
      {"an unknown key", order(100, "p"), nullptr, with(order(1, "a"), "nope", Value(1))},
      {"a value of another type", order(100, "p"), nullptr, with(order(1, "a"), "qty", Value("many"))},
      {"the model's field made required", without(order(100, "p"), "qty"),
       set_qty([](FieldDef& f) { f.required = true; }), without(order(1, "a"), "qty")},
      {"the model's field given a default", without(order(100, "p"), "qty"),
       set_qty([](FieldDef& f) { f.default_value = Value(5); }), without(order(1, "a"), "qty")},
      {"the model's field renamed", order(100, "p"), set_qty([](FieldDef& f) { f.name = "quantity"; }),
       order(1, "a")},
  };
  // The failure, or the row as read back in the same transaction.
  auto outcome = [&](Txn& tx, const ModelDefinition& m, const Record& row) -> std::string {
    // Reduces either result to text so two runs can be compared directly. The read uses id 1
    // because every case's row has that key.
    auto created = run_task(tx->create(m, row, std::nullopt));
    if (!created) return created.error().to_string();
    auto read = run_task(tx->read(m, Value(1), std::nullopt));
    if (!read || !*read) return "not read back";
    return (*read)->to_text();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reference run changes the model before its first create, so no earlier plan can
    // influence it. Its rollback frees id 1 for the second run.
    ModelDefinition changed = orders_;
    if (c.change) c.change(changed);
    auto fresh = db_->begin("acme");
    const std::string expected = outcome(fresh, changed, c.row);
    ASSERT_TRUE(run_task(fresh->rollback()));

    // It must be the same object before and after the change: a fresh copy would not show whether
    // a plan is wrongly kept for a model altered in place.
    ModelDefinition m = orders_;  // one object, changed in place after the primer
    auto tx = db_->begin("acme");
    ASSERT_TRUE(run_task(tx->create(m, c.primer, std::nullopt)));
    if (c.change) c.change(m);
    EXPECT_EQ(outcome(tx, m, c.row), expected);
    // Undoes the primer and the row, so the next case can use ids 100 and 1 again.
    ASSERT_TRUE(run_task(tx->rollback()));
  }
}

// A policy that lowers every field of a model to Public switches its enforcement off; every
// create that binds such a model says so, not only the transaction's first.
TEST_P(ModelOps, EveryCreateOfAModelThePolicyDisengagesWarns) {
  auto m = ModelDefinition::create("Ledger", "vtx_ledger").value();
  m.add_field(key_field()).add_field(field("amount", TK::Integer, DataClassification::Sensitive));
  // Lowers the only field declared Sensitive to Public. The policy is set before the model is
  // added to the database below.
  db_->engine().models().set_classification_policy({{{"Ledger", "amount"}, {DataClassification::Public, true}}});
  auto ledger = db_->add(m);
  auto tx = db_->begin();
  // Starts after the model is added, so that the count concerns the creates that follow.
  verided::testing::DiagCapture capture;
  for (int id = 1; id <= 3; ++id) {
    Record row;
    row["id"] = Value(id);
    row["amount"] = Value(id * 10);
    ASSERT_EQ(run_task(tx->create(ledger, row, std::nullopt)).value(), 1u);
  }
  // Each comparison adds 1 or 0, so other messages from the same target do not disturb the total.
  // Three creates must give 3, where a warning given once per transaction would give 1.
  int warnings = 0;
  for (const auto& e : capture.events_for("verided_vantor::connection"))
    warnings += e.message.starts_with("vantor.classification.enforcement_disengaged:");
  EXPECT_EQ(warnings, 3);
  EXPECT_TRUE(run_task(tx->rollback()));
}

// Supplies the parameters; without it the TEST_P cases above have no database to run on.
INSTANTIATE_TEST_SUITE_P(Databases, ModelOps, ::testing::ValuesIn(kSetups), setup_name);

// Row classification bounds writes as it bounds reads: a row above the caller's clearance
// is not there for update, delete and compare-and-set.
class ClearanceBounds : public ::testing::TestWithParam<Setup> {
 protected:
  void SetUp() override {
    db_.emplace(GetParam());
    if (!db_->error().empty()) GTEST_SKIP() << db_->error();
    docs_ = db_->add(docs_model());
    // Each row's id equals its level: document 1 is at level 1 and document 4 at level 4. They are
    // inserted with raw SQL, so no clearance or classification check of the model operations takes
    // part in the setup.
    for (auto [id, level] : {std::pair{1, 1}, std::pair{4, 4}})
      db_->raw("INSERT INTO " + quoted(db_->dialect(), docs_.table) +
                   " (id, classification_level, title, revision) VALUES (?, ?, ?, 0)",
               {Value(id), Value(level), Value(fmt::format("doc{}", id))});
  }
  // Reads the stored title with raw SQL, whatever the caller's clearance is. The row must exist,
  // since front() needs one, and the text is copied because the view points into a temporary
  // result.
  std::string title_of(std::int64_t id) {
    return std::string(db_->raw("SELECT title FROM " + quoted(db_->dialect(), docs_.table) + " WHERE id = ?",
                                {Value(id)})
                           .front()
                           .find("title")
                           ->as_string()
                           .view());
  }
  std::optional<TxnDb> db_;
  ModelDefinition docs_;
};

TEST_P(ClearanceBounds, RowsAboveTheClearanceAreNotThere) {
  // A clearance of 2 falls between the two levels, so document 1 is visible and document 4 is not.
  async::CallerClearanceScope clearance(2);
  auto tx = db_->begin();
  EXPECT_EQ(run_task(tx->read_one(docs_, Value(4), std::nullopt)).value(), std::nullopt);
  EXPECT_EQ(run_task(tx->read(docs_, Value(4), std::nullopt)).value(), std::nullopt);
  EXPECT_EQ(run_task(tx->count(docs_, {}, false, std::nullopt)).value(), 1);
  EXPECT_EQ(run_task(tx->list(docs_, {}, std::nullopt)).value().size(), 1u);

  // A hidden row gives the same outcome as one that does not exist, so the result does not reveal
  // that there is a row above the clearance.
  EXPECT_EQ(run_task(tx->update(docs_, Value(4), patch_of("title", Value("hacked")), std::nullopt)).value(),
            WriteOutcome::no_match());
  EXPECT_EQ(run_task(tx->compare_and_set(docs_, Value(4), patch_of("title", Value("hacked")), "revision", 0,
                                         std::nullopt))
                .value(),
            CasOutcome::no_visible_row());
  EXPECT_EQ(run_task(tx->remove(docs_, Value(4), std::nullopt)).value(), WriteOutcome::no_match());

  // A plain update leaves the revision alone, which is why the compare-and-set after it can still
  // expect 0.
  EXPECT_EQ(run_task(tx->update(docs_, Value(1), patch_of("title", Value("edited")), std::nullopt)).value(),
            WriteOutcome::applied(1));
  EXPECT_EQ(run_task(tx->compare_and_set(docs_, Value(1), patch_of("title", Value("again")), "revision", 0,
                                         std::nullopt))
                .value(),
            CasOutcome::applied(0));
  // A patch cannot re-classify the row.
  EXPECT_FALSE(
      run_task(tx->update(docs_, Value(1), patch_of("classification_level", Value(5)), std::nullopt)));
  ASSERT_TRUE(run_task(tx->commit()));
  // Finding "doc4" shows two things: neither write changed the hidden row, and the delete did not
  // remove it.
  EXPECT_EQ(title_of(4), "doc4");
  EXPECT_EQ(title_of(1), "again");
}

TEST_P(ClearanceBounds, AFullClearanceReachesEveryRow) {
  // The counterpart of the test above: 5 is above both levels, so both rows are counted and the
  // delete that matched nothing there now applies.
  async::CallerClearanceScope clearance(5);
  auto tx = db_->begin();
  EXPECT_EQ(run_task(tx->count(docs_, {}, false, std::nullopt)).value(), 2);
  EXPECT_EQ(run_task(tx->remove(docs_, Value(4), std::nullopt)).value(), WriteOutcome::applied(1));
  ASSERT_TRUE(run_task(tx->commit()));
  EXPECT_EQ(db_->count_rows(docs_), 1);
}

INSTANTIATE_TEST_SUITE_P(Databases, ClearanceBounds, ::testing::ValuesIn(kSetups), setup_name);

// Threads race to move one row from revision 0: exactly one wins, every other one finds
// the row at another revision once the winner has committed.
class CasRace : public ::testing::TestWithParam<Setup> {};

TEST_P(CasRace, OneWriterWins) {
  constexpr int kRacers = 4;
  // One connection for each racer plus a spare. Every racer holds an open transaction while it
  // waits at the latch, so with too few connections some would wait for a connection that is never
  // given back.
  TxnDb db(GetParam(), kRacers + 1);
  if (!db.error().empty()) GTEST_SKIP() << db.error();
  auto orders = db.add(orders_model());
  {
    auto tx = db.begin("acme");
    ASSERT_TRUE(run_task(tx->create(orders, order(1, "start"), std::nullopt)));
    ASSERT_TRUE(run_task(tx->commit()));
  }
  // Holds each racer until all have begun, so the transactions really overlap.
  std::latch all_begun(kRacers);
  // Sized in advance, with each thread writing only its own element, so no lock is needed. The
  // preset error makes a racer that never stored an outcome fail the check below.
  std::vector<Result<CasOutcome, VantorError>> outcomes(kRacers, unexpected(VantorError::TransactionFinished{}));
  std::vector<std::thread> racers;
  for (int i = 0; i < kRacers; ++i)
    racers.emplace_back([&, i] {
      // Waits for locks happen on the server or on the driver's blocking threads, never
      // on the runtime's workers, so the racers share one runtime.
      auto tx = run_task(begin_with_tenant(db.engine(), "acme"));
      // Arrives even if the begin failed, because the other racers would otherwise wait forever.
      // The failure is handled only afterwards.
      all_begun.arrive_and_wait();
      if (!tx) {
        outcomes[i] = unexpected(tx.error());
        return;
      }
      // The patch names the racer, but all expect revision 0, so at most one can match once the
      // row has moved to 1.
      outcomes[i] = run_task(
          (*tx)->compare_and_set(orders, Value(1), patch_of("name", Value(fmt::format("racer{}", i))), "revision", 0,
                                 std::nullopt));
      // Losers commit too, which ends their transactions. A failed commit replaces the stored
      // outcome, so an applied write counts only if it was kept.
      auto committed = run_task((*tx)->commit());
      if (!committed) outcomes[i] = unexpected(committed.error());
    });
  // All threads are joined before the outcomes are read, which makes their writes visible here.
  for (auto& t : racers) t.join();
  int applied = 0;
  for (const auto& o : outcomes) {
    ASSERT_TRUE(o) << o.error().to_string();
    if (o->kind == CasOutcome::Kind::AppliedPendingCommit)
      ++applied;
    else
      EXPECT_EQ(o->kind, CasOutcome::Kind::RevisionConflict);
  }
  EXPECT_EQ(applied, 1);
  auto tx = db.begin("acme");
  auto row = run_task(tx->read(orders, Value(1), std::nullopt)).value();
  // One step from 0 to 1: a second write slipping through would have advanced the revision further
  // or been counted as applied above.
  EXPECT_EQ(row->find("revision")->as_integer(), 1);
  EXPECT_TRUE(run_task(tx->commit()));
}

INSTANTIATE_TEST_SUITE_P(Databases, CasRace, ::testing::ValuesIn(kSetups), setup_name);

}  // namespace
}  // namespace verided::vantor::connection::testing
