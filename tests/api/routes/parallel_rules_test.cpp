// Two clerks at once: every operation that reads the register before it
// writes, sent twenty times at the same moment over real HTTP on both
// stores, keeps the rule it exists for. One case per operation: each seeds
// its own records, fires its requests together, and checks its rule on
// what the register holds afterwards; no request may fail (5xx, or no
// reply), whatever the order the store let them in.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/security/account_columns.h"
#include "api/security/request_user.h"
#include "api/security/tokens.h"
#include "tests/support/api_fixture.h"

namespace helin::test {
namespace {

// One request of a burst.
struct BurstCall {
  // at_once knows POST and PUT and sends any other method as a DELETE, without the body.
  std::string method, path;
  Json body = Json::object();
  bool admin = false;   // sent with the administrator's token, else the clerk's
  bool portal = false;  // carries the finance gate's unlock token
};

// What came back: the status (below 0: no reply, the negated httplib::Error)
// and the parsed body (null when it was not JSON).
struct BurstAnswer {
  int status = 0;
  Json body;
  // Gives empty text for a missing reply or a body that is no object, so it can be used on any
  // answer when a failure message is built.
  std::string detail() const {
    return body.is_object() && body.contains("detail") ? as_text(body.at("detail")) : std::string();
  }
};

// Cases that mix operations divide this number, ten pairs or five groups of four, so a burst stays
// at twenty requests. A new value should remain divisible by four.
constexpr int kBurstSize = 20;

// The seeding helpers run on the test's own thread; only at_once starts others. The public parts
// are there for the functions of kRuleCases, which reach the fixture through a reference.
class ParallelRules : public ApiTest {
 public:
  // For the cases of the table, which are no members.
  using ApiTest::post;
  using ApiTest::sql;
  using ApiTest::staff_;

 protected:
  void SetUp() override {
    ApiTest::SetUp();
    if (IsSkipped()) return;
    // Has to come before the UPDATE below, which names account columns that this call is there to
    // provide.
    with_db(server_->services().db, [](Cursor& cur) { ensure_account_columns(cur); });
    // Without a WHERE clause this covers every account, so clerk and administrator alike are
    // reimbursement clerks with an empty PIN hash.
    sql("UPDATE users SET is_reimburse_clerk = 1, portal_pin_hash = ''");
    RequestUser clerk;
    clerk.id = staff_id_;
    // The token is made in process for the clerk's id, so no case has to go through the unlocking
    // route. at_once adds it to the calls marked portal.
    unlock_ = create_portal_unlock_token(server_->services(), clerk);
    get("/api/farm/filters", admin_);  // the farm tables
  }

 public:
  // Runs `text` and answers the new row's id.
  std::int64_t insert(const std::string& text, const Args& args = {}) {
    // The id is taken from the cursor that did the insert, so it is the right one whatever other
    // connections add.
    return with_db(server_->services().db, [&](Cursor& cur) { return cur.execute(text, args).lastrowid(); });
  }
  std::int64_t household(const std::string& no, const std::string& head, Json group = nullptr) {
    return insert("INSERT INTO households (household_no, head_name, group_id) VALUES (%s, %s, %s)", {no, head, group});
  }
  // The household is Json so that null can make a person of no household, as the revive case
  // needs.
  std::int64_t person(Json hid, const std::string& name, const std::string& relation, const char* gender = "男",
                      const char* status = "在世") {
    return insert("INSERT INTO residents (household_id, name, gender, relation, life_status) VALUES (%s, %s, %s, %s, %s)",
                  {hid, name, gender, relation, status});
  }
  // A household of a head and `others` sons; answers the members' ids, the head first.
  std::vector<std::int64_t> family(std::int64_t hid, int others, const std::string& tag) {
    // Index 0 is the head and index i the i-th son, an order that callers rely on when they pick
    // members by position.
    std::vector<std::int64_t> ids = {person(hid, tag + "主", "户主")};
    for (int i = 1; i <= others; ++i) ids.push_back(person(hid, tag + std::to_string(i), "子"));
    return ids;
  }
  // The query must name its figure n. An empty result throws from at(0) rather than passing for
  // zero.
  std::int64_t count(const std::string& text, const Args& args = {}) { return as_int(sql(text, args).at(0)["n"]); }

  // Sends every call at once, each over a connection already answered once
  // (see WriteLock.SixteenParallelCreatesStoreOne: a burst of fresh
  // connections outruns the listener's backlog on a loaded core).
  std::vector<BurstAnswer> at_once(const std::vector<BurstCall>& calls) {
    // Sized before any thread starts and never grown, so each thread can write its own element
    // without a lock.
    std::vector<BurstAnswer> answers(calls.size());
    // A starting gate: each thread reports in ready once its connection works, then spins until go
    // is set. Without it the first requests could be finished before the last threads exist, and
    // nothing would overlap.
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < calls.size(); ++i)
      threads.emplace_back([&, i] {
        const BurstCall& c = calls[i];
        auto client = server_->client();
        // Keeps the connection of the health request open for the real one, which is the point of
        // warming it up.
        client->set_keep_alive(true);
        httplib::Headers headers = {{"Authorization", "Bearer " + (c.admin ? admin_ : staff_)}};
        if (c.portal) headers.emplace("X-Portal-Unlock", unlock_);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        // Retries until the server answers or a minute has passed. After that the thread goes on
        // regardless, and a dead server shows up as a negative status instead of a hang.
        while (!client->Get("/api/health", headers) && std::chrono::steady_clock::now() < deadline) {
        }
        // Counted even when the deadline ran out, because the main thread waits for every thread
        // to report and would otherwise spin forever.
        ++ready;
        while (!go) std::this_thread::yield();
        const std::string text = c.body.dump();
        httplib::Result r = c.method == "POST"  ? client->Post(c.path, headers, text, "application/json")
                            : c.method == "PUT" ? client->Put(c.path, headers, text, "application/json")
                                                : client->Delete(c.path, headers);
        answers[i].status = r ? r->status : -static_cast<int>(r.error());
        // Parsing must not throw here: an exception leaving a thread's function ends the whole
        // process through std::terminate.
        if (r) answers[i].body = Json::parse(r->body, nullptr, /*allow_exceptions=*/false);
      });
    while (ready < static_cast<int>(calls.size())) std::this_thread::yield();
    go = true;
    // The threads hold references to the locals above and to calls, so all must end before the
    // function returns. Joining also makes their writes to answers visible here.
    for (auto& t : threads) t.join();
    return answers;
  }

  // Written in SetUp before any burst and only read by the threads of at_once, so it needs no
  // lock.
  std::string unlock_;
};

// Lists status and detail of the whole burst, as one unexpected answer is usually explained by
// what the others got.
std::string answers_text(const std::vector<BurstAnswer>& answers) {
  std::string out;
  for (const BurstAnswer& a : answers) out += std::to_string(a.status) + " " + a.detail() + "; ";
  return out;
}

int count_status(const std::vector<BurstAnswer>& answers, int status) {
  return static_cast<int>(std::count_if(answers.begin(), answers.end(), [&](const BurstAnswer& a) { return a.status == status; }));
}

// One operation of the table: its seed makes the records and answers the
// burst; its check looks at the register and the answers.
struct RuleCase {
  const char* operation;
  const char* rule;
  // Runs before the burst on a single thread and can hand on nothing but the calls. The check
  // therefore finds the records again by household number or name, which must be unique to the
  // case.
  std::function<std::vector<BurstCall>(ParallelRules&)> seed;
  std::function<void(ParallelRules&, const std::vector<BurstAnswer>&)> check;
};

// The statuses every request of a case may answer: a success or one of the
// refusals the operation has for a record another request changed first.
void expect_no_failure(const std::vector<BurstAnswer>& answers) {
  // Refusals in the 4xx range pass here, since losing a race is legitimate. A case that allows no
  // refusal, or an exact number of them, counts the statuses itself.
  for (const BurstAnswer& a : answers) {
    EXPECT_GT(a.status, 0) << "no reply: " << answers_text(answers);
    EXPECT_LT(a.status, 500) << answers_text(answers);
  }
}

// Exactly one living member of each live household numbered like `numbers`
// is its head, and the household's head_name names him.
void expect_one_head_each(ParallelRules& t, const std::string& numbers) {
  // The argument is a LIKE pattern: "R-1" takes that one household and does not match R-11, while
  // "R-3%" takes the source and all households split from it.
  for (const Json& h :
       t.sql("SELECT id, head_name FROM households WHERE deleted_at IS NULL AND household_no LIKE %s", {numbers})) {
    auto heads = t.sql(
        "SELECT name FROM residents WHERE household_id = %s AND deleted_at IS NULL AND relation = '户主'"
        " AND (life_status IS NULL OR life_status = '在世')",
        {h["id"]});
    // A household with nobody left in it has no one who could be head, so it is passed over.
    if (t.count("SELECT COUNT(*) AS n FROM residents WHERE household_id = %s AND deleted_at IS NULL", {h["id"]}) == 0)
      continue;
    // Must stop here on failure, because the next line reads heads[0].
    ASSERT_EQ(heads.size(), 1u) << "household " << as_int(h["id"]);
    EXPECT_EQ(as_text(heads[0]["name"]), as_text(h["head_name"])) << "household " << as_int(h["id"]);
  }
}

// A household numbered `number` of a head and kBurstSize sons, and one
// call for each son made by `call` from the household's path.
std::vector<BurstCall> per_member_burst(ParallelRules& t, const std::string& number,
                                        const std::function<BurstCall(const std::string&, std::int64_t)>& call) {
  // The household's head_name and the first member's name are both number + "主", so the rule
  // already holds before the burst and any breach comes from the requests.
  std::int64_t hid = t.household(number, number + "主");
  std::vector<std::int64_t> ids = t.family(hid, kBurstSize, number);
  std::vector<BurstCall> calls;
  // Starts at 1 to skip the head. family returned kBurstSize + 1 ids, so the last index is valid.
  for (int i = 1; i <= kBurstSize; ++i) calls.push_back(call("/api/households/" + std::to_string(hid), ids[i]));
  return calls;
}

// The cases run in this order on one database and leave their records behind. Each has its own
// household numbers, names or group, and a check that counts a whole table depends on no other
// case writing such rows.
const RuleCase kRuleCases[] = {
    {"change-head-recalc", "one head per household",
     [](ParallelRules& t) {
       return per_member_burst(t, "R-1", [](const std::string& household, std::int64_t member) {
         return BurstCall{"POST", household + "/change-head-recalc", {{"new_head_resident_id", member}}};
       });
     },
     [](ParallelRules& t, const std::vector<BurstAnswer>& a) {
       // Every request names a different son and each is valid whoever is head by then, so all
       // twenty succeed. Which son ends as head is left open; only that there is exactly one
       // matters.
       EXPECT_EQ(count_status(a, 200), kBurstSize) << answers_text(a);
       expect_one_head_each(t, "R-1");
     }},
    {"change-head", "one head per household",
     [](ParallelRules& t) {
       return per_member_burst(t, "R-2", [](const std::string& household, std::int64_t member) {
         return BurstCall{"POST", household + "/change-head", {{"new_head_resident_id", member}}};
       });
     },
     [](ParallelRules& t, const std::vector<BurstAnswer>& a) {
       EXPECT_EQ(count_status(a, 200), kBurstSize) << answers_text(a);
       expect_one_head_each(t, "R-2");
     }},
    {"split", "each person in one live household, one head each",
     [](ParallelRules& t) {
       return per_member_burst(t, "R-3", [](const std::string& household, std::int64_t member) {
         // Each son leaves alone and heads his new household, so the twenty splits compete only
         // over the household they leave.
         return BurstCall{"POST", household + "/split",
                          {{"new_head_resident_id", member}, {"take_resident_ids", {member}}}};
       });
     },
     [](ParallelRules& t, const std::vector<BurstAnswer>& a) {
       EXPECT_EQ(count_status(a, 200), kBurstSize) << answers_text(a);
       // The new households are numbered after the old one, R-3-something, so the pattern counts
       // the twenty new ones and not R-3 itself.
       EXPECT_EQ(t.count("SELECT COUNT(*) AS n FROM households WHERE household_no LIKE 'R-3-%'"), kBurstSize);
       expect_one_head_each(t, "R-3%");
     }},
    {"household deletes beside splits", "no live person in a deleted household",
     [](ParallelRules& t) {
       // Ten households, each split and deleted at the same moment.
       std::vector<BurstCall> calls;
       for (int i = 0; i < kBurstSize / 2; ++i) {
         std::int64_t hid = t.household("R-4-" + std::to_string(i), "丁主");
         std::vector<std::int64_t> ids = t.family(hid, 3, "丁" + std::to_string(i));
         const std::string path = "/api/households/" + std::to_string(hid);
         // The split takes two of the three sons and leaves the head and the third. The delete
         // thus meets a household that is whole or already halved, depending on which request
         // comes first.
         calls.push_back({"POST", path + "/split", {{"new_head_resident_id", ids[1]}, {"take_resident_ids", {ids[1], ids[2]}}}});
         calls.push_back({"DELETE", path});
       }
       return calls;
     },
     [](ParallelRules& t, const std::vector<BurstAnswer>&) {
       EXPECT_EQ(t.count("SELECT COUNT(*) AS n FROM residents r JOIN households h ON h.id = r.household_id"
                         " WHERE r.deleted_at IS NULL AND h.deleted_at IS NOT NULL"),
                 0);
       // The reverse of the query above: a delete must not mark people who by then belong to a
       // live household. Either order of the pair has to give zero for both.
       EXPECT_EQ(t.count("SELECT COUNT(*) AS n FROM residents r JOIN households h ON h.id = r.household_id"
                         " WHERE r.deleted_at IS NOT NULL AND h.deleted_at IS NULL"),
                 0);
     }},
    {"move", "the history places him in one household at a time",
     [](ParallelRules& t) {
       std::int64_t home = t.household("R-5", "戊主");
       std::int64_t rid = t.person(home, "戊迁", "子");
       std::vector<BurstCall> calls;
       for (int i = 0; i < kBurstSize; ++i) {
         // Every request has a different target, so each is a real move and each should write its
         // own history row.
         std::int64_t target = t.household("R-5-" + std::to_string(i), "某");
         calls.push_back({"POST", "/api/residents/move", {{"resident_id", rid}, {"household_id", target}}});
       }
       return calls;
     },
     [](ParallelRules& t, const std::vector<BurstAnswer>& a) {
       EXPECT_EQ(count_status(a, 200), kBurstSize) << answers_text(a);
       Json rid = t.sql("SELECT id FROM residents WHERE name = '戊迁'").at(0)["id"];
       std::string at = as_text(t.sql("SELECT id FROM households WHERE household_no = 'R-5'").at(0)["id"]);
       // Each move leaves the household the one before it took him to.
       for (const Json& row : t.sql("SELECT old_value, new_value FROM change_logs WHERE entity_type = 'resident'"
                                    " AND entity_id = %s AND field_name = 'household_id' ORDER BY id",
                                    {rid})) {
         // If he goes from R-5 to A and then to B, the rows must read R-5 to A, A to B. Had two
         // moves both read R-5 as his home, the second row would start from R-5 while at is
         // already A.
         ASSERT_EQ(as_text(row["old_value"]), at) << "a move left a household he was no longer in";
         at = as_text(row["new_value"]);
       }
       // The end of the chain must also be where the resident's own row places him, or history and
       // register disagree.
       EXPECT_EQ(at, as_text(t.sql("SELECT household_id FROM residents WHERE id = %s", {rid}).at(0)["household_id"]));
     }},
    {"decease", "a death is registered once",
     [](ParallelRules& t) {
       std::int64_t rid = t.person(t.household("R-6", "己主"), "己亡", "子");
       return std::vector<BurstCall>(kBurstSize, {"POST", "/api/residents/" + std::to_string(rid) + "/decease",
                                         {{"death_date", "2024-03-01"}}});
     },
     [](ParallelRules& t, const std::vector<BurstAnswer>& a) {
       // Twenty identical requests: the first registers the death and the other nineteen must see
       // it and be refused. More than one success would mean that two of them read him as living.
       EXPECT_EQ(count_status(a, 200), 1) << answers_text(a);
       EXPECT_EQ(count_status(a, 400), kBurstSize - 1) << answers_text(a);
       EXPECT_EQ(t.count("SELECT COUNT(*) AS n FROM change_logs c JOIN residents r ON r.id = c.entity_id"
                         " WHERE c.entity_type = 'resident' AND c.field_name = 'life_status' AND r.name = '己亡'"),
                 1);
     }},
    {"revive", "a death is undone once",
     [](ParallelRules& t) {
       std::int64_t hid = t.household("R-7", "庚主");
       std::int64_t rid = t.person(nullptr, "庚生", "子", "男", "去世");
       // He has no current household; this field is where the revive can learn which one to return
       // him to.
       t.sql("UPDATE residents SET last_household_id = %s WHERE id = %s", {hid, rid});
       return std::vector<BurstCall>(kBurstSize, {"POST", "/api/residents/" + std::to_string(rid) + "/revive"});
     },
     [](ParallelRules& t, const std::vector<BurstAnswer>& a) {
       EXPECT_EQ(count_status(a, 200), 1) << answers_text(a);
       EXPECT_EQ(count_status(a, 400), kBurstSize - 1) << answers_text(a);
       // Counts over the entire log, which works because no other case of the table revives
       // anyone.
       EXPECT_EQ(t.count("SELECT COUNT(*) AS n FROM change_logs WHERE action = 'revive' AND field_name = 'member'"), 1);
     }},
    {"family links and their suggestions", "one link a pair in each direction",
     [](ParallelRules& t) {
       std::int64_t hid = t.household("R-8", "辛主");
       std::int64_t head = t.person(hid, "辛主", "户主");
       std::int64_t wife = t.person(hid, "辛妻", "妻子", "女");
       t.person(hid, "辛子", "子");
       std::vector<BurstCall> calls;
       // Odd turns link head and wife by hand, even turns let the suggestions be applied to the
       // whole household, ten of each. Both routes can thus try to write the same link at the same
       // moment.
       for (int i = 0; i < kBurstSize; ++i)
         calls.push_back(i % 2 ? BurstCall{"POST", "/api/residents/" + std::to_string(head) + "/family-links",
                                      {{"related_id", wife}, {"relation", "妻"}}}
                               : BurstCall{"POST", "/api/households/" + std::to_string(hid) +
                                                  "/family-links/suggest-from-relations?apply=1"});
       return calls;
     },
     [](ParallelRules& t, const std::vector<BurstAnswer>& a) {
       EXPECT_EQ(count_status(a, 200), kBurstSize) << answers_text(a);
       // Grouped by the ordered pair: head to wife and wife to head are two proper rows, and only
       // a repeat in the same direction is a breach.
       EXPECT_EQ(t.count("SELECT COUNT(*) AS n FROM (SELECT resident_id, related_id FROM resident_links"
                         " GROUP BY resident_id, related_id HAVING COUNT(*) > 1) d"),
                 0);
     }},
    {"group assignments beside the group's delete", "no live household in a deleted group",
     [](ParallelRules& t) {
       // Five groups, each deleted while three households are put into it.
       std::vector<BurstCall> calls;
       // Five groups with three assignments and one delete each make the twenty requests.
       for (int i = 0; i < kBurstSize / 4; ++i) {
         std::int64_t gid = t.insert("INSERT INTO village_groups (name) VALUES (%s)", {"组" + std::to_string(i)});
         for (int k = 0; k < 3; ++k) {
           std::int64_t hid = t.household("R-9-" + std::to_string(i) + "-" + std::to_string(k), "某");
           calls.push_back({"PUT", "/api/households/" + std::to_string(hid) + "/group", {{"group_id", gid}}});
         }
         calls.push_back({"DELETE", "/api/groups/" + std::to_string(gid)});
       }
       return calls;
     },
     [](ParallelRules& t, const std::vector<BurstAnswer>&) {
       // Both NULL and 0 stand for "no group" and are left out. Any other group_id must still have
       // its row in village_groups.
       EXPECT_EQ(t.count("SELECT COUNT(*) AS n FROM households h WHERE h.deleted_at IS NULL AND h.group_id IS NOT NULL"
                         " AND h.group_id <> 0 AND NOT EXISTS (SELECT 1 FROM village_groups g WHERE g.id = h.group_id)"),
                 0);
     }},
    {"grid staff beside the grid's delete", "no staff row outlives its grid",
     [](ParallelRules& t) {
       std::vector<BurstCall> calls;
       for (int i = 0; i < kBurstSize / 2; ++i) {
         std::int64_t gid = t.insert("INSERT INTO grids (name) VALUES (%s)", {"网格" + std::to_string(i)});
         std::int64_t uid = t.insert("INSERT INTO users (username, password_hash, display_name, role, status)"
                                     " VALUES (%s, 'x', %s, 'staff', 1)",
                                     {"grid" + std::to_string(i), "网格员" + std::to_string(i)});
         // The last value sets admin, so both calls on the grid go out with the administrator's
         // token.
         calls.push_back({"POST", "/api/grids/" + std::to_string(gid) + "/staff", {{"user_id", uid}}, true});
         calls.push_back({"DELETE", "/api/grids/" + std::to_string(gid), Json::object(), true});
       }
       return calls;
     },
     [](ParallelRules& t, const std::vector<BurstAnswer>&) {
       EXPECT_EQ(t.count("SELECT COUNT(*) AS n FROM grid_staff s WHERE NOT EXISTS"
                         " (SELECT 1 FROM grids g WHERE g.id = s.grid_id)"),
                 0);
     }},
    {"roster rows and their allowances", "a roster row has its allowance open, and only then",
     [](ParallelRules& t) {
       std::int64_t rid = t.person(t.household("R-11", "壬主"), "壬残", "子");
       const Json row = {{"resident_id", rid}, {"disability_level", "一级"}, {"nursing_amount", 100}, {"living_amount", 80}};
       // The first row is created through the route rather than by SQL, so that its allowance is
       // opened the way the check expects before the deletes begin.
       std::int64_t id = as_int(t.post("/api/disabled_persons", row, t.staff_)["id"]);
       std::vector<BurstCall> calls;
       // Ten requests add the same person again and ten delete the original row by its id. A
       // create can succeed once that row is gone, so the burst may end with or without a roster
       // row.
       for (int i = 0; i < kBurstSize; ++i)
         calls.push_back(i % 2 ? BurstCall{"POST", "/api/disabled_persons", row}
                               : BurstCall{"DELETE", "/api/disabled_persons/" + std::to_string(id)});
       return calls;
     },
     [](ParallelRules& t, const std::vector<BurstAnswer>&) {
       Json rid = t.sql("SELECT id FROM residents WHERE name = '壬残'").at(0)["id"];
       std::int64_t rows = t.count("SELECT COUNT(*) AS n FROM disabled_persons WHERE resident_id = %s", {rid});
       EXPECT_LE(rows, 1);
       // Compared with the row count and not a fixed number: no roster row means no open nursing
       // period, one row means exactly one.
       EXPECT_EQ(t.count("SELECT COUNT(*) AS n FROM resident_benefits WHERE resident_id = %s"
                         " AND benefit_type = 'disabled_nursing' AND end_date IS NULL",
                         {rid}),
                 rows);
     }},
    {"party members beside their branch's rename and delete", "a member names a branch that is there, by its name",
     [](ParallelRules& t) {
       // Ten branches, each renamed or deleted while a member joins it.
       std::int64_t hid = t.household("R-12", "癸主");
       std::vector<BurstCall> calls;
       for (int i = 0; i < kBurstSize / 2; ++i) {
         std::int64_t bid = as_int(t.post("/api/party-branches", {{"name", "支部" + std::to_string(i)}}, t.staff_)["id"]);
         const std::string path = "/api/party-branches/" + std::to_string(bid);
         calls.push_back({"POST", "/api/party_members",
                          {{"resident_id", t.person(hid, "癸" + std::to_string(i), "子")}, {"party_branch_id", bid}}});
         // Odd branches are renamed and even ones deleted, each beside one member's joining.
         calls.push_back(i % 2 ? BurstCall{"PUT", path, {{"name", "新支部" + std::to_string(i)}}} : BurstCall{"DELETE", path});
       }
       return calls;
     },
     [](ParallelRules& t, const std::vector<BurstAnswer>&) {
       // The member row stores the branch's name as well as its id. The LEFT JOIN keeps members
       // whose branch is gone, with a null branch_name, so they are caught instead of dropping out
       // of the result.
       for (const Json& m : t.sql("SELECT m.name, m.party_branch, b.name AS branch_name FROM party_members m"
                                  " LEFT JOIN party_branches b ON b.id = m.party_branch_id")) {
         EXPECT_FALSE(m["branch_name"].is_null()) << as_text(m["name"]) << " names a deleted branch";
         EXPECT_EQ(as_text(m["party_branch"]), as_text(m["branch_name"])) << as_text(m["name"]);
       }
     }},
    {"one-card sync", "one card a person",
     [](ParallelRules& t) {
       std::int64_t hid = t.household("R-13", "卡主");
       // One head and thirty sons, 31 people, which the check uses as its lower bound.
       t.family(hid, 30, "卡");
       return std::vector<BurstCall>(kBurstSize, {"POST", "/api/head-cards/sync-from-residents"});
     },
     [](ParallelRules& t, const std::vector<BurstAnswer>& a) {
       EXPECT_EQ(count_status(a, 200), kBurstSize) << answers_text(a);
       // If anyone held two cards, the number of rows would exceed the number of distinct
       // residents.
       Json cards = t.sql("SELECT COUNT(DISTINCT resident_id) AS n, COUNT(*) AS m FROM head_onecards")[0];
       EXPECT_EQ(cards["n"], cards["m"]);
       // A lower bound only, because the sync also takes in residents whom earlier cases left in
       // the register.
       EXPECT_GE(as_int(cards["n"]), 31);
     }},
    {"benefit periods", "one open period a person and kind",
     [](ParallelRules& t) {
       std::int64_t hid = t.household("R-14", "军主");
       // The roster rows are inserted by SQL, past the route, so there are ten veterans for whom
       // the backfill has periods to open.
       for (int i = 0; i < 10; ++i)
         t.insert("INSERT INTO veterans (resident_id, name) VALUES (%s, %s)",
                  {t.person(hid, "军" + std::to_string(i), "子"), "军" + std::to_string(i)});
       return std::vector<BurstCall>(kBurstSize, {"POST", "/api/benefits/backfill"});
     },
     [](ParallelRules& t, const std::vector<BurstAnswer>& a) {
       EXPECT_EQ(count_status(a, 200), kBurstSize) << answers_text(a);
       // Ten distinct people in ten rows: a higher m would be a second open period, a lower n a
       // veteran passed over.
       EXPECT_EQ(t.sql("SELECT COUNT(DISTINCT resident_id) AS n, COUNT(*) AS m FROM resident_benefits"
                       " WHERE benefit_type = 'veteran' AND end_date IS NULL")[0],
                 Json({{"n", 10}, {"m", 10}}));
     }},
    {"farm split", "a plot's rows never exceed its land",
     [](ParallelRules& t) {
       std::int64_t id = t.insert("INSERT INTO farm_plots (village, group_name, household, land_area)"
                                  " VALUES ('青禾村', '1', '农户甲', '10')");
       return std::vector<BurstCall>(kBurstSize, {"POST", "/api/farm/plots/" + std::to_string(id) + "/split"});
     },
     [](ParallelRules& t, const std::vector<BurstAnswer>& a) {
       // The first split uses up the plot's land, so the other nineteen find nothing left to
       // divide and are refused.
       EXPECT_EQ(count_status(a, 200), 1) << answers_text(a);
       EXPECT_EQ(count_status(a, 400), kBurstSize - 1) << answers_text(a);
       auto rows = t.sql("SELECT area FROM farm_plantings p JOIN farm_plots f ON f.id = p.plot_id"
                         " WHERE f.household = '农户甲'");
       ASSERT_EQ(rows.size(), 2u);
       // The two rows together must equal the plot's 10. Two splits that both read the unsplit
       // plot could leave more rows or a larger sum.
       EXPECT_DOUBLE_EQ(as_double(rows[0]["area"]) + as_double(rows[1]["area"]), 10.0);
     }},
    {"farm group fill", "each plot filled once",
     [](ParallelRules& t) {
       // Group 2 keeps these eight plots apart from the plot of the split case, which is in group
       // 1.
       for (int i = 0; i < 8; ++i)
         t.insert("INSERT INTO farm_plots (village, group_name, household, land_area) VALUES ('青禾村', '2', %s, '3')",
                  {"农户" + std::to_string(i)});
       return std::vector<BurstCall>(kBurstSize, {"POST", "/api/farm/fill-crops-group", {{"group_name", "2"}, {"crop", "early_rice"}}});
     },
     [](ParallelRules& t, const std::vector<BurstAnswer>& a) {
       // A fill that finds every plot already planted is still a success, so the losers of the
       // race are not refused here; the row count below shows that they added nothing.
       EXPECT_EQ(count_status(a, 200), kBurstSize) << answers_text(a);
       EXPECT_EQ(t.sql("SELECT COUNT(DISTINCT plot_id) AS n, COUNT(*) AS m FROM farm_plantings p"
                       " JOIN farm_plots f ON f.id = p.plot_id WHERE f.group_name = '2'")[0],
                 Json({{"n", 8}, {"m", 8}}));
     }},
    {"reimbursement stages", "each answered move is one step of the record",
     [](ParallelRules& t) {
       // Sent as a burst of one because at_once is what adds the unlock token to a request.
       BurstAnswer made = t.at_once({{"POST", "/api/portal/reimburse/records",
                                 {{"occur_date", "2024-05-01"}, {"amount", 5}, {"category", "餐费"}}, false, true}})[0];
       EXPECT_EQ(made.status, 200) << made.body;
       std::int64_t id = as_int(made.body["id"]);
       std::vector<BurstCall> calls;
       // Every fourth request steps back, giving fifteen advances and five retreats. The final
       // stage depends on their order, so the check tests consistency and not a given stage.
       for (int i = 0; i < kBurstSize; ++i)
         calls.push_back({"POST", "/api/portal/reimburse/records/" + std::to_string(id) + (i % 4 == 3 ? "/retreat" : "/advance"),
                          Json::object(), false, true});
       return calls;
     },
     [](ParallelRules& t, const std::vector<BurstAnswer>&) {
       const char* codes[] = {"pending", "invoiced", "counted", "claimed", "paid"};
       const char* dates[] = {nullptr, "invoiced_at", "counted_at", "claimed_at", "paid_at"};
       Json row = t.sql("SELECT * FROM reimburse_records WHERE category = '餐费'").at(0);
       // Turns the status into its position, which also indexes dates. An unknown status gives 5,
       // one past the end, and is stopped by the assertion. For "counted" at is 2: invoiced_at and
       // counted_at must be set, claimed_at and paid_at must be null.
       int at = static_cast<int>(std::find(std::begin(codes), std::end(codes), as_text(row["status"])) - std::begin(codes));
       ASSERT_LT(at, 5) << row.dump();
       // The stages passed carry their dates, the stages ahead none.
       for (int s = 1; s < 5; ++s) EXPECT_EQ(row[dates[s]].is_null(), s > at) << dates[s] << " " << row.dump();
     }},
    {"document numbers", "every issued document its own number",
     [](ParallelRules&) {
       return std::vector<BurstCall>(kBurstSize, {"POST", "/api/portal/docs",
                                         {{"kind", "cert"}, {"title", "证明"}, {"body_text", "兹证明"}, {"status", "issued"}}});
     },
     [](ParallelRules& t, const std::vector<BurstAnswer>& a) {
       EXPECT_EQ(count_status(a, 200), kBurstSize) << answers_text(a);
       // COUNT(DISTINCT) ignores NULL, so a document left without a number lowers n just as a
       // repeated number does.
       EXPECT_EQ(t.sql("SELECT COUNT(DISTINCT doc_no) AS n, COUNT(*) AS m FROM village_docs")[0],
                 Json({{"n", kBurstSize}, {"m", kBurstSize}}));
     }},
};

TEST_P(ParallelRules, EachReadThenWriteOperationKeepsItsRule) {
  for (const RuleCase& c : kRuleCases) {
    // All cases share the same lines below, so without this a failure would not tell which
    // operation it belongs to.
    SCOPED_TRACE(std::string(c.operation) + ": " + c.rule);
    std::vector<BurstCall> calls = c.seed(*this);
    std::vector<BurstAnswer> answers = at_once(calls);
    // Does not stop the case on failure; the rule is still checked, so both findings appear
    // together.
    expect_no_failure(answers);
    c.check(*this, answers);
  }
}

// The one-card sync reads the residents before it writes their cards: a
// resident's delete and another's move still open when it comes are waited
// for, and the cards follow what they left, none for the deleted resident
// and the moved one's in his new household. The two saves are held open by
// a connection of the test under the register's lock, as a route holds it.
TEST_P(ParallelRules, TheOneCardSyncWaitsForADeleteAndAMoveInProgress) {
  const std::int64_t home = household("R-20", "卡主"), other = household("R-21", "他户");
  const std::int64_t gone = person(home, "卡删", "子"), moved = person(home, "卡迁", "子");
  // A connection of the test's own, so its transaction stays open across the following steps until
  // the commit.
  std::unique_ptr<Connection> writer = server_->services().db();
  // Taken before the two updates, in the order a saving route uses; it is the lock the sync is
  // expected to wait for.
  writer->lock_for_write(kRegisterLock);
  writer->cursor().execute("UPDATE residents SET deleted_at = '2024-01-01 00:00:00' WHERE id = %s", {gone});
  writer->cursor().execute("UPDATE residents SET household_id = %s WHERE id = %s", {other, moved});
  std::atomic<int> synced{0};
  // Must run on another thread: at_once returns only when the sync has answered, and the sync
  // waits for a commit that this thread makes further down.
  std::thread sync([&] { synced = at_once({{"POST", "/api/head-cards/sync-from-residents"}}).at(0).status; });
  // Until the sync either answered without waiting or waits for the lock.
  auto waits = [&] {
    // MySQL shows a session waiting for a named lock with the state 'User lock'. The other store
    // has no such list, so the pool's own count of waiting writers is asked instead.
    if (GetParam() == StoreKind::mysql)
      return count("SELECT COUNT(*) AS n FROM information_schema.PROCESSLIST WHERE STATE = 'User lock'") > 0;
    return server_->services().pool->writers_waiting() > 0;
  };
  // Limits the wait, so that a sync that neither answers nor queues cannot hang the test; after a
  // minute the commit goes ahead and the checks decide.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (synced == 0 && !waits() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // Makes both saves visible together and lets the sync go on. A sync that had read the residents
  // earlier would still have the deleted one and the old household.
  writer->commit();
  sync.join();
  EXPECT_EQ(synced, 200);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM head_onecards WHERE resident_id = %s", {gone}), 0);
  // Comparing the whole result demands exactly one card for him, in the new household; a card in
  // the old one or a second card both fail.
  EXPECT_EQ(sql("SELECT household_id FROM head_onecards WHERE resident_id = %s", {moved}),
            (std::vector<Json>{{{"household_id", other}}}));
}

HELIN_BOTH_STORES(ParallelRules);

}  // namespace
}  // namespace helin::test
