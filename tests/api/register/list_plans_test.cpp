// The plans MariaDB takes for the list pages' statements: every statement a
// residents, households or roster list request runs is recorded, and each
// SELECT among them is explained with its own values. None reads the
// residents or the households whole: no table scan or scan of a whole
// index, and no seek of the live (or the living) alone, which picks nearly
// every row. A page walked household by household reads each household's
// members from the household index that holds the list's status, an age
// band's count reads the list's index of the live by status and birth day,
// and the default total reads the kept count. The resident list's usual
// requests and its searches (which take their candidates from the gram
// index) must hold their plans whatever the statistics say: they are
// checked with the statistics of the empty tables (never updated while the
// register was filled) and again after ANALYZE, with the other lists.
// MariaDB only: SQLite's plans are held by its INDEXED BY clauses.
#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <set>

#include "api/store/upkeep/residents_list_columns.h"
#include "api/store/upkeep/search_grams.h"
#include "common/url_text.h"
#include "tests/support/api_fixture.h"

namespace helin::test {
namespace {

// One statement as the store was given it.
struct Statement {
  std::string sql;
  Args args;
};

// Keeps every statement its connections run while `on`.
class StatementLog {
 public:
  void add(std::string_view sql, const Args& args) {
    std::lock_guard<std::mutex> lock(mu_);
    if (on_) seen_.push_back({std::string(sql), args});
  }
  void start() {
    std::lock_guard<std::mutex> lock(mu_);
    seen_.clear();
    on_ = true;
  }
  std::vector<Statement> stop() {
    std::lock_guard<std::mutex> lock(mu_);
    on_ = false;
    return std::move(seen_);
  }

 private:
  std::mutex mu_;
  bool on_ = false;
  std::vector<Statement> seen_;
};

class LoggedCursor final : public Cursor {
 public:
  LoggedCursor(Cursor& inner, StatementLog& log) : inner_(inner), log_(log) {}
  Cursor& execute(std::string_view sql, const Args& args) override {
    log_.add(sql, args);
    inner_.execute(sql, args);
    return *this;
  }
  void executemany(std::string_view sql, const std::vector<Args>& rows) override {
    for (const Args& row : rows) log_.add(sql, row);
    inner_.executemany(sql, rows);
  }
  std::optional<Json> fetchone() override { return inner_.fetchone(); }
  std::vector<Json> fetchall() override { return inner_.fetchall(); }
  void each_row(std::string_view sql, const Args& args, const RowVisitor& visit) override {
    log_.add(sql, args);
    inner_.each_row(sql, args, visit);
  }
  std::int64_t lastrowid() const override { return inner_.lastrowid(); }
  std::int64_t rowcount() const override { return inner_.rowcount(); }
  StoreKind kind() const override { return inner_.kind(); }

 private:
  Cursor& inner_;
  StatementLog& log_;
};

class LoggedConnection final : public Connection {
 public:
  LoggedConnection(std::unique_ptr<Connection> inner, StatementLog& log)
      : inner_(std::move(inner)), cursor_(inner_->cursor(), log) {}
  Cursor& cursor() override { return cursor_; }
  void commit() override { inner_->commit(); }
  void rollback() override { inner_->rollback(); }
  StoreKind kind() const override { return inner_->kind(); }
  void lock_for_write(std::string_view name) override { inner_->lock_for_write(name); }
  void set_write_check(std::function<void()> check) override { inner_->set_write_check(std::move(check)); }
  void set_wait_notice(std::function<void(bool)> notice) override { inner_->set_wait_notice(std::move(notice)); }
  bool usable() const override { return inner_->usable(); }
  void reset() override { inner_->reset(); }

 private:
  std::unique_ptr<Connection> inner_;
  LoggedCursor cursor_;
};

// One table read of a plan.
struct Access {
  std::string table;  // the statement's name for it (its alias)
  std::string type;   // ALL, index, range, ref, eq_ref, ...
  std::string key;    // the index read, "" for none
  std::vector<std::string> key_parts;  // the index's columns it seeks on
};

void collect_accesses(const Json& node, std::vector<Access>& out) {
  if (node.is_object()) {
    if (node.contains("table_name") && node.contains("access_type")) {
      Access a{node["table_name"].get<std::string>(), node["access_type"].get<std::string>(),
               node.contains("key") ? node["key"].get<std::string>() : "", {}};
      if (node.contains("used_key_parts"))
        for (const Json& part : node["used_key_parts"]) a.key_parts.push_back(part.get<std::string>());
      out.push_back(std::move(a));
    }
    for (const auto& [name, child] : node.items()) collect_accesses(child, out);
  } else if (node.is_array()) {
    for (const Json& child : node) collect_accesses(child, out);
  }
}

// The names a statement gives the residents and households tables (their
// aliases, and the bare names), each with its table.
std::map<std::string, std::string> register_tables_of(const std::string& sql) {
  static const std::set<std::string> kNotAliases = {"where", "join",  "left",  "inner", "cross", "straight_join",
                                                    "on",    "group", "order", "limit", "force", "use",
                                                    "ignore", "set", "union", "and", "or"};
  static const std::regex kNamed(R"(\b(residents|households)\b(?:\s+(?:AS\s+)?([A-Za-z_][A-Za-z0-9_]*))?)",
                                 std::regex::icase);
  std::map<std::string, std::string> out;
  for (std::sregex_iterator it(sql.begin(), sql.end(), kNamed), end; it != end; ++it) {
    const std::string table = (*it)[1];
    out[table] = table;
    std::string alias = (*it)[2];
    std::string lower = alias;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!alias.empty() && !kNotAliases.count(lower)) out[alias] = table;
  }
  return out;
}

// The tables the lists read.
constexpr const char* kTables[] = {"residents",     "households",      "houses",
                                   "village_groups", "party_members",   "veterans",
                                   "disabled_persons", "dibao_households", "tekun_households",
                                   search_grams::kGramsTable};

class ListPlans : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    if (IsSkipped()) return;
    ConnectionFactory inner = server_->services().db;
    server_->services().db = [inner, log = &log_] { return std::make_unique<LoggedConnection>(inner(), *log); };
  }

  // The statistics the optimizer reads stay those of the empty tables
  // until ANALYZE.
  void freeze_statistics() {
    for (const char* table : kTables) sql(std::string("ALTER TABLE ") + table + " STATS_PERSISTENT = 1, STATS_AUTO_RECALC = 0");
    for (const char* table : {"residents", "households"}) sql(std::string("ANALYZE TABLE ") + table);
  }

  // A register of the generated one's shape, a fifth of its size: twelve
  // groups, 6,000 households in 3,000 houses, 20,000 residents (nearly all
  // living, a few dead or binned, half dated only by their ID number), and
  // the rosters.
  void seed() {
    std::string groups = "INSERT INTO village_groups (name, sort_order) VALUES ";
    for (int g = 1; g <= 12; ++g) groups += (g > 1 ? ", ('" : "('") + std::to_string(g) + "组', " + std::to_string(g) + ")";
    sql(groups);
    sql("INSERT INTO houses (address, building, room_no) SELECT CONCAT('幸福路', seq, '号'), "
        "CONCAT(CHAR(65 + seq % 6), '栋'), CONCAT(seq % 30, '01') FROM seq_1_to_3000");
    sql("INSERT INTO households (household_no, head_name, group_id, house_id, deleted_at) SELECT LPAD(seq, 5, '0'), "
        "CONCAT(ELT(1 + seq % 6, '李', '王', '张', '刘', '陈', '杨'), ELT(1 + seq % 5, '伟', '芳', '明华', '静', '强')), "
        "1 + seq % 12, 1 + seq % 3000, IF(seq % 97 = 0, '2025-01-02 03:04:05', NULL) FROM seq_1_to_6000");
    sql("INSERT INTO residents (household_id, name, relation, gender, id_card, phone, birth_date, life_status, "
        "deleted_at) SELECT IF(seq % 211 = 0, NULL, 1 + seq % 6000), "
        "CONCAT(ELT(1 + seq % 7, '李', '王', '张', '刘', '陈', '杨', '赵'), "
        "ELT(1 + (seq DIV 7) % 6, '伟', '芳', '明华', '静', '强', '丽')), "
        "IF(seq <= 6000, '户主', ELT(1 + seq % 4, '妻', '子', '女', '母')), IF(seq % 2, '男', '女'), "
        "CONCAT('110101', 1930 + seq % 90, LPAD(1 + seq % 12, 2, '0'), LPAD(1 + seq % 28, 2, '0'), "
        "LPAD(seq % 1000, 3, '0'), seq % 10), CONCAT('138', LPAD(seq, 8, '0')), "
        "IF(seq % 2, NULL, DATE_ADD('1930-01-01', INTERVAL seq % 32000 DAY)), "
        "ELT(1 + seq % 50, '去世', NULL, '', '在世', '在世', '在世', '在世', '在世', '在世', '在世', '在世', '在世', "
        "'在世', '在世', '在世', '在世', '在世', '在世', '在世', '在世', '在世', '在世', '在世', '在世', '在世', "
        "'在世', '在世', '在世', '在世', '在世', '在世', '在世', '在世', '在世', '在世', '在世', '在世', '在世', "
        "'在世', '在世', '在世', '在世', '在世', '在世', '在世', '在世', '在世', '在世', '在世', '在世'), "
        "IF(seq % 89 = 0, '2025-01-02 03:04:05', NULL) FROM seq_1_to_20000");
    sql("INSERT INTO party_members (resident_id, name) SELECT id, name FROM residents WHERE id % 25 = 3");
    sql("INSERT INTO veterans (resident_id, name, service_status) SELECT id, name, '退役军人' FROM residents "
        "WHERE id % 50 = 7");
    sql("INSERT INTO disabled_persons (resident_id, name) SELECT id, name FROM residents WHERE id % 90 = 11");
    sql("INSERT INTO dibao_households (household_id, head_name) SELECT id, head_name FROM households "
        "WHERE id % 40 = 5");
  }

  // The statements the request `path` ran, its reply checked.
  std::vector<Statement> statements_of(const std::string& path) {
    log_.start();
    Json reply = get(path, admin_);
    std::vector<Statement> ran = log_.stop();
    EXPECT_TRUE(reply.contains("items")) << path;
    return ran;
  }

  // Each SELECT the request ran with its plan's table reads.
  std::vector<std::pair<Statement, std::vector<Access>>> plans_of(const std::string& path) {
    std::vector<std::pair<Statement, std::vector<Access>>> out;
    for (Statement& s : statements_of(path)) {
      if (s.sql.rfind("SELECT", 0) != 0 || s.sql.find("GET_LOCK") != std::string::npos ||
          s.sql.find("RELEASE_LOCK") != std::string::npos)
        continue;
      std::vector<Json> rows = sql("EXPLAIN FORMAT=JSON " + s.sql, s.args);
      std::vector<Access> accesses;
      if (!rows.empty()) collect_accesses(Json::parse(as_text(rows[0].begin().value())), accesses);
      out.emplace_back(std::move(s), std::move(accesses));
    }
    return out;
  }

  // The reads of the residents and households in `plans` that go over a
  // whole table or index, or seek only the live (or the living) of the
  // table: the deletion mark and the status alone pick nearly every row.
  // `live_households`: a seek of the live households is allowed (the
  // households list's own total counts them all).
  static std::vector<std::string> whole_reads(const std::vector<std::pair<Statement, std::vector<Access>>>& plans,
                                              bool live_households = false) {
    static const std::set<std::string> kLiveParts = {"deleted_at", "life_status", residents_list_columns::kStatus};
    std::vector<std::string> out;
    for (const auto& [statement, accesses] : plans) {
      const auto names = register_tables_of(statement.sql);
      for (const Access& a : accesses) {
        auto named = names.find(a.table);
        if (named == names.end()) continue;
        const bool whole = a.type == "ALL" || a.type == "index" || a.type == "index_merge";
        const bool live_only =
            (a.type == "ref" || a.type == "range") && !a.key_parts.empty() &&
            std::all_of(a.key_parts.begin(), a.key_parts.end(), [](const std::string& p) { return kLiveParts.count(p); });
        if (whole || (live_only && !(live_households && named->second == "households"))) {
          std::string parts;
          for (const std::string& p : a.key_parts) parts += " " + p;
          out.push_back(named->second + " as " + a.table + ": " + a.type + " " + a.key + " (" + parts + " ) in " +
                        statement.sql.substr(0, 300));
        }
      }
    }
    return out;
  }

  // The index each read of `table` (its alias) takes in the statements
  // holding `part`.
  static std::set<std::string> keys_of(const std::vector<std::pair<Statement, std::vector<Access>>>& plans,
                                       const std::string& part, const std::string& table) {
    std::set<std::string> out;
    for (const auto& [statement, accesses] : plans)
      if (statement.sql.find(part) != std::string::npos)
        for (const Access& a : accesses)
          if (a.table == table) out.insert(a.key);
    return out;
  }

  static bool any_holds(const std::vector<std::pair<Statement, std::vector<Access>>>& plans, const std::string& part) {
    return std::any_of(plans.begin(), plans.end(),
                       [&](const auto& p) { return p.first.sql.find(part) != std::string::npos; });
  }

  // No whole reads in the plans of the requests `paths`; where a page is
  // walked household by household (a list of more than a few thousand),
  // its walk and the page's members read each household's members from the
  // household index that holds the list's status.
  void expect_no_whole_reads(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
      SCOPED_TRACE(path);
      const auto plans = plans_of(path);
      ASSERT_FALSE(plans.empty());
      EXPECT_EQ(whole_reads(plans, path.rfind("/api/households", 0) == 0), std::vector<std::string>{});
      if (any_holds(plans, "STRAIGHT_JOIN residents r")) {
        EXPECT_EQ(keys_of(plans, "STRAIGHT_JOIN residents r", "r"),
                  std::set<std::string>{residents_list_columns::kHouseholdIndex});
        EXPECT_EQ(keys_of(plans, "r.household_id IN (", "r"),
                  std::set<std::string>{residents_list_columns::kHouseholdIndex});
      }
    }
  }

  static std::string search(const char* list, const char* q, const char* rest = "") {
    return std::string("/api/") + list + "?q=" + percent_encode(q) + rest;
  }

  // The resident list's usual requests, its searches among them: their
  // plans are held whatever the statistics say.
  void check_held_plans() {
    const std::vector<std::string> usual = {"/api/residents?page=1&page_size=200",
                                            "/api/residents?page=50&page_size=200",
                                            "/api/residents?page=20&page_size=50",
                                            "/api/residents?age_min=60&age_max=70&page=1&page_size=200",
                                            "/api/residents?special=party&page=1&page_size=200",
                                            "/api/residents?special=veteran&page=2&page_size=50",
                                            "/api/residents?special=disabled&page_size=200",
                                            "/api/residents?age_min=60&special=party&page_size=200",
                                            search("residents", "李", "&page=1&page_size=200"),
                                            search("residents", "李", "&page=5&page_size=200"),
                                            search("residents", "张伟", "&page_size=200"),
                                            search("residents", "王芳", "&page_size=200"),
                                            search("residents", "1381", "&page_size=200"),
                                            search("residents", "李明华", "&page_size=200")};
    expect_no_whole_reads(usual);
    for (const std::string& path : {usual[0], usual[1], usual[2]}) {
      SCOPED_TRACE(path);
      EXPECT_TRUE(any_holds(plans_of(path), "r.household_id IN (")) << "walked";
    }
    {
      SCOPED_TRACE("the default total");
      const auto plans = plans_of(usual[0]);
      EXPECT_TRUE(any_holds(plans, residents_list_columns::kLivingCountTable));
      EXPECT_FALSE(any_holds(plans, "COUNT(*) AS n FROM residents"));
    }
    {
      SCOPED_TRACE("an age band's total");
      const auto plans = plans_of(usual[3]);
      EXPECT_TRUE(any_holds(plans, residents_list_columns::kLivingBirthDaysTable));
      EXPECT_FALSE(any_holds(plans, "COUNT(*) AS n FROM residents"));
    }
    {
      // With another filter the days' counts do not answer: the count
      // reads the status index's range of days.
      SCOPED_TRACE("an age band's total with a gender");
      const auto plans = plans_of("/api/residents?age_min=60&age_max=70&gender=" + percent_encode("女") + "&page_size=200");
      EXPECT_EQ(keys_of(plans, "COUNT(*) AS n FROM residents", "r"),
                std::set<std::string>{residents_list_columns::kStatusIndex});
    }
  }

  // The other lists and filters, each list's own search: the optimizer
  // picks among good plans by its statistics (with those of the empty
  // tables, a group's or a household search's could read the live rows by
  // the deletion mark).
  void check_analyzed_plans() {
    expect_no_whole_reads({"/api/residents?group_id=3&page_size=200", search("residents", "幸福路12", "&page_size=200"),
                           "/api/households?page=1&page_size=50", "/api/households?page=40&page_size=50",
                           "/api/households?special=dibao&page_size=50", "/api/households?group_id=4",
                           search("households", "李", "&page_size=50"), search("households", "张伟"),
                           search("households", "1381"), search("households", "幸福路12"),
                           "/api/party_members?page=2&page_size=20", "/api/veterans?page=2&page_size=20",
                           "/api/disabled_persons?page=2&page_size=20", "/api/dibao_households?page=2&page_size=20",
                           search("party_members", "李"), search("veterans", "张伟")});
  }

  StatementLog log_;
};

TEST_P(ListPlans, NoListReadsTheRegisterWhole) {
  freeze_statistics();
  seed();
  {
    SCOPED_TRACE("the statistics of the empty tables");
    check_held_plans();
  }
  for (const char* table : kTables) sql(std::string("ANALYZE TABLE ") + table);
  {
    SCOPED_TRACE("after ANALYZE");
    check_held_plans();
    check_analyzed_plans();
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, ListPlans, ::testing::Values(StoreKind::mysql), ::helin::test::store_name);

}  // namespace
}  // namespace helin::test
