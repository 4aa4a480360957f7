// The change writers published on the application state and the
// change-history list, over HTTP on both stores.
#include <gtest/gtest.h>

#include "api/register/change_log.h"
#include "tests/support/api_fixture.h"

namespace helin {
namespace {

// Checks that changes written through the app's hooks reach readers in the right form. Tests write
// rows inside in_block(), which lends them a cursor for one database block, and then read them
// back either from the change_logs table with sql() or through GET /api/change_logs with a chosen
// account's token. row() fills in the columns of a resident change that a test does not care
// about. Expected counts depend on the rows written earlier in the same test.
class ChangeHistory : public test::ApiTest {
 protected:
  ChangeHooks& state() { return change_hooks(server_->server().app); }
  template <typename Body>
  void in_block(Body&& body) {
    with_db(server_->services().db, body);
  }
  ChangeRow row(const std::string& field, const std::string& old_value, const std::string& new_value,
                std::optional<std::int64_t> user, std::int64_t entity_id = 1, const std::string& action = "update") {
    // The detail is the field's label plus 变更, so name gives 姓名变更; a field without a label keeps
    // its own name, as in ethnicity变更.
    return {user, "resident", entity_id, action, field, old_value, new_value, field_label(field) + "变更"};
  }
};

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST_P(ChangeHistory, WritersCutInCharactersOnTheCallersCursor) {
  ASSERT_TRUE(state().write_change);
  ASSERT_TRUE(state().diff_and_log);
  // 变 takes three bytes in UTF-8, so this is 1800 bytes: a cut counted in bytes would keep fewer
  // than the 500 characters expected below.
  std::string long_text = repeat("变", 600);
  in_block([&](Cursor& cur) {
    state().write_change(cur, {std::nullopt, "household", 7, "update", "remark", long_text, "新", long_text});
    // Same text, but the caller passes its own limit, which leaves 200 characters instead of the
    // 500 that write_change keeps.
    insert_change(cur, {admin_id_, "household", 7, "head_change", "head_name", long_text, "", ""},
                  kHouseholdOpValueChars);
  });
  auto rows = sql("SELECT old_value, detail, user_id FROM change_logs ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["old_value"], repeat("变", 500));
  EXPECT_EQ(rows[0]["detail"], repeat("变", 500));
  EXPECT_TRUE(rows[0]["user_id"].is_null());
  EXPECT_EQ(rows[1]["old_value"], repeat("变", 200));

  // A rolled-back block takes its change rows with it.
  EXPECT_THROW(in_block([&](Cursor& cur) {
                 // The write comes before the throw, so a count that stays at 2 shows the row was
                 // undone with its block.
                 state().write_change(cur, row("name", "甲", "乙", admin_id_));
                 throw HttpError(400, "refused");
               }),
               HttpError);
  EXPECT_EQ(sql("SELECT id FROM change_logs").size(), 2u);
}

TEST_P(ChangeHistory, DiffWritesOneRowPerChangedField) {
  // Two of the six listed fields really differ: phone goes from null to empty, remark from text to
  // number, gender stays the same, and absent is in neither record.
  Json old_rec = {{"name", "张三"}, {"phone", nullptr}, {"remark", "12"}, {"ethnicity", "汉"}, {"gender", "男"}};
  Json new_rec = {{"name", "张叁"}, {"phone", ""}, {"remark", 12}, {"ethnicity", "回"}, {"gender", "男"}};
  in_block([&](Cursor& cur) {
    state().diff_and_log(cur, admin_id_, "resident", 5, old_rec, new_rec,
                                {"ethnicity", "phone", "remark", "gender", "name", "absent"}, "update");
  });
  auto rows = sql("SELECT field_name, old_value, new_value, detail, action FROM change_logs ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);  // null vs "" and "12" vs 12 are equal
  EXPECT_EQ(rows[0]["field_name"], "ethnicity");
  EXPECT_EQ(rows[0]["detail"], "ethnicity变更");
  EXPECT_EQ(rows[1]["detail"], "姓名变更");
  EXPECT_EQ(rows[1]["old_value"], "张三");
  EXPECT_EQ(rows[1]["new_value"], "张叁");
  EXPECT_EQ(rows[1]["action"], "update");
}

TEST_P(ChangeHistory, ListFiltersPagesAndLabels) {
  sql("UPDATE users SET display_name = %s WHERE id = %s", {"录入员甲", staff_id_});
  in_block([&](Cursor& cur) {
    auto& write = state().write_change;
    write(cur, {admin_id_, "household", 3, "create", "", "", "", "新建户"});       // id 1
    write(cur, row("name", "甲", "乙", staff_id_, 4));                             // 2
    write(cur, row("ethnicity", "汉", "回", admin_id_, 4));                        // 3
    write(cur, row("relation", "子", "女", 99999, 8, "relation_change"));          // 4: user gone
  });
  Json all = get("/api/change_logs", viewer_);
  EXPECT_EQ(all["total"], 4);
  ASSERT_EQ(all["items"].size(), 4u);
  EXPECT_EQ(as_int(all["items"][0]["id"]), as_int(all["items"][1]["id"]) + 1);  // newest first
  EXPECT_TRUE(all["items"][0]["username"].is_null());
  EXPECT_EQ(all["items"][1]["field_label"], "ethnicity");
  EXPECT_EQ(all["items"][2]["field_label"], "姓名");
  EXPECT_EQ(all["items"][2]["username"], "staff");
  EXPECT_EQ(all["items"][3]["field_label"], "");
  EXPECT_FALSE(as_text(all["items"][3]["created_at"]).empty());

  // total counts the matches over all pages, items the page returned: with 4 rows, page 2 of size
  // 3 holds 1 and page 9 holds none.
  struct Case {
    std::string query;
    int total;
    size_t items;
  } cases[] = {
      {"entity_type=household", 1, 1},
      {"entity_type=resident&entity_id=4", 2, 2},
      {"entity_id=0", 4, 4},
      {"action=relation_change", 1, 1},
      {"action=%20update%20", 2, 2},
      {"q=staff", 1, 1},   // the user name matches ...
      {"q=%E5%BD%95", 0, 0},  // ... the display name does not
      {"q=%E5%9B%9E", 1, 1},  // a new value
      {"page=2&page_size=3", 4, 1},
      {"page=9&page_size=3", 4, 0},
  };
  // An entity_id of 0 filters nothing, and the action is trimmed before it is compared, so
  // %20update%20 finds rows 2 and 3.
  for (const auto& c : cases) {
    Json r = get("/api/change_logs?" + c.query, admin_);
    EXPECT_EQ(r["total"], c.total) << c.query;
    EXPECT_EQ(r["items"].size(), c.items) << c.query;
  }
  for (const char* bad : {"page=0", "page_size=201", "page_size=0", "entity_id=x"})
    get(std::string("/api/change_logs?") + bad, admin_, 422);
  get("/api/change_logs", "", 401);
}

TEST_P(ChangeHistory, IdAndPhoneValuesMaskedForViewers) {
  in_block([&](Cursor& cur) {
    state().write_change(cur, row("id_card", "430102199001011234", "430102199001015678", admin_id_));
    state().write_change(cur, row("phone", "13800138000", "13900139000", admin_id_));
  });
  // Full numbers depend on both the account and the flag: the admin loses them with online=false,
  // and the viewer does not gain them with online=true.
  struct Case {
    std::string token, query;
    const char* id_new;
    const char* phone_old;
  } cases[] = {
      {admin_, "", "430102199001015678", "13800138000"},
      {admin_, "?online=false", "4301**********5678", "138****8000"},
      {viewer_, "?online=true", "4301**********5678", "138****8000"},
  };
  for (const auto& c : cases) {
    Json items = get("/api/change_logs" + c.query, c.token)["items"];
    ASSERT_EQ(items.size(), 2u);
    // The list is newest first and the phone row was written last, so it is item 0 and the ID row
    // item 1.
    EXPECT_EQ(items[1]["new_value"], c.id_new) << c.query;
    EXPECT_EQ(items[0]["old_value"], c.phone_old) << c.query;
  }
  // A search cannot probe a masked number.
  EXPECT_EQ(get("/api/change_logs?q=19900101", admin_)["total"], 1);
  EXPECT_EQ(get("/api/change_logs?q=19900101", viewer_)["total"], 0);
  // 0138000 is part of 13800138000, but with online=false staff are shown the masked value, so the
  // search must not match it.
  EXPECT_EQ(get("/api/change_logs?q=0138000&online=false", staff_)["total"], 0);
  EXPECT_EQ(get("/api/change_logs?q=%E6%89%8B%E6%9C%BA", viewer_)["total"], 1);  // the detail still matches
}

HELIN_BOTH_STORES(ChangeHistory);

}  // namespace
}  // namespace helin
