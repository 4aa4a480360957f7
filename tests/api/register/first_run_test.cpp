// The first administrator of a register on both stores: added only while
// `users` is empty, never on a database without the base tables.
#include <gtest/gtest.h>

#include "api/register/first_run.h"
#include "api/security/passwords.h"
#include "api/security/services.h"
#include "tests/support/schema_support.h"
#include "tests/support/test_env.h"

namespace helin {
namespace {

class FirstAdminTest : public test::StoreTest {
 protected:
  // Builds its own `Services` on each call, so the calls of a test meet through the store that
  // `config_` names.
  FirstAdmin add(const std::string& password) {
    Services services(config_);
    return with_db(services.db, [&](Cursor& cur) { return add_first_admin(cur, password); });
  }
};

TEST_P(FirstAdminTest, AddedOnlyWhileUsersIsEmpty) {
  // Nothing has created the tables yet; the missing table is reported as a result, not thrown.
  EXPECT_EQ(add("Initial#2024"), FirstAdmin::no_users_table);

  test::create_schema(config_);
  Services services(config_);
  // Clears any account the schema may bring, since a single row would turn the next result into
  // `accounts_exist`.
  with_db(services.db, [](Cursor& cur) { cur.execute("DELETE FROM users"); });
  EXPECT_EQ(add("Initial#2024"), FirstAdmin::added);
  // Uses another password on purpose: the check of the hash against the first one below shows that
  // the refused call left the account as it was.
  EXPECT_EQ(add("Another#2024"), FirstAdmin::accounts_exist);

  auto rows = with_db(services.db, [](Cursor& cur) {
    return cur.execute("SELECT username, display_name, role, status, password_hash FROM users").fetchall();
  });
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["username"], "admin");
  EXPECT_EQ(rows[0]["display_name"], "系统管理员");
  EXPECT_EQ(rows[0]["role"], "admin");
  EXPECT_EQ(as_int(rows[0]["status"]), 1);
  EXPECT_TRUE(verify_password("Initial#2024", as_text(rows[0]["password_hash"])));
}

HELIN_BOTH_STORES(FirstAdminTest);

}  // namespace
}  // namespace helin
