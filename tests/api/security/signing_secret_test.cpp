// The signing secret a server starts with, over HTTP on both stores: the
// public placeholder never signs, a first start stores a random secret that
// later starts and other servers read back, an operator's own secret stands.
#include <gtest/gtest.h>

#include <thread>

#include "api/security/signing_secret.h"
#include "api/security/tokens.h"
#include "tests/support/api_fixture.h"
#include "tests/support/forged_token.h"

namespace helin::test {
namespace {

constexpr const char* kPlaceholder = "mossy-swap-this-key-soon-x7q";

class SigningSecret : public ApiTest {
 protected:
  // The server started anew on the same register with `configured`.
  void restart(const std::string& configured) {
    server_.reset();
    config_.jwt_secret = configured;
    server_ = std::make_unique<TestServer>(config_);
  }
  std::vector<Json> stored() { return sql("SELECT v FROM app_settings WHERE k = %s", {"jwt_secret"}); }
  std::string token_of(std::int64_t id, const std::string& role) {
    return create_token(server_->services(), {{"id", id}, {"username", role}, {"role", role}});
  }
};

TEST_P(SigningSecret, APlaceholderNeverSignsAfterAFirstStart) {
  for (const std::string& placeholder : {std::string(kPlaceholder), std::string("swift-oak-banner-river-pq8"),
                                         std::string(""), std::string("   ")}) {
    SCOPED_TRACE("configured: '" + placeholder + "'");
    sql("DELETE FROM app_settings WHERE k = %s", {"jwt_secret"});
    restart(placeholder);
    // Anyone can sign with the published placeholder: such a token is no sign-in.
    for (const char* key : {kPlaceholder, "swift-oak-banner-river-pq8"}) {
      std::string forged = forge({{"sub", std::to_string(admin_id_)}, {"exp", epoch_seconds() + 600}}, key);
      EXPECT_EQ(get("/api/me", forged, 401)["detail"], "登录已失效");
    }
    // The first start stored a random secret and signs with it.
    auto rows = stored();
    ASSERT_EQ(rows.size(), 1u);
    const std::string secret = as_text(rows[0]["v"]);
    EXPECT_EQ(secret.size(), 64u);
    EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(server_->services().secret->get(), secret);
    std::string admin = token_of(admin_id_, "admin");
    EXPECT_EQ(get("/api/me", admin)["user"]["id"], admin_id_);

    // A later start reads it back, so tokens outlive the restart.
    restart(placeholder);
    EXPECT_EQ(server_->services().secret->get(), secret);
    EXPECT_EQ(get("/api/me", admin)["user"]["id"], admin_id_);
    EXPECT_EQ(stored().size(), 1u);
  }
}

TEST_P(SigningSecret, AnOperatorsOwnSecretStandsAndAStoredOneWins) {
  restart("operator-own-secret-0123");
  EXPECT_EQ(server_->services().secret->get(), "operator-own-secret-0123");
  EXPECT_TRUE(stored().empty());  // nothing written for a usable configured secret

  struct Case {
    const char* row;
    const char* configured;
    bool replaced;  // a new random secret replaces the row
    const char* want;
  } cases[] = {
      {"  stored-secret-abcdef  ", kPlaceholder, false, "stored-secret-abcdef"},
      {"stored-secret-abcdef", "operator-own-secret-0123", false, "stored-secret-abcdef"},
      {"   ", "operator-own-secret-0123", false, "operator-own-secret-0123"},
      {"   ", kPlaceholder, true, nullptr},
      {kPlaceholder, kPlaceholder, true, nullptr},  // restored from an old backup
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.row) + " / " + c.configured);
    sql("DELETE FROM app_settings WHERE k = %s", {"jwt_secret"});
    sql("INSERT INTO app_settings (k, v) VALUES (%s, %s)", {"jwt_secret", c.row});
    restart(c.configured);
    const std::string now = as_text(stored().at(0)["v"]);
    if (c.replaced) {
      EXPECT_NE(now, c.row);
      EXPECT_TRUE(is_usable_secret(now));
      EXPECT_EQ(server_->services().secret->get(), now);
    } else {
      EXPECT_EQ(now, c.row);
      EXPECT_EQ(server_->services().secret->get(), c.want);
    }
  }
}

// Several servers on one MySQL register may start at the same moment: they
// must all sign with the one secret that was stored.
TEST_P(SigningSecret, ServersStartingTogetherAgreeOnOneSecret) {
  sql("DELETE FROM app_settings WHERE k = %s", {"jwt_secret"});
  const ConnectionFactory db = server_->services().db;
  std::vector<std::string> settled(8);
  std::vector<std::thread> starts;
  for (auto& out : settled) starts.emplace_back([&db, &out] { out = settle_signing_secret(db, kPlaceholder); });
  for (auto& t : starts) t.join();
  const std::string secret = as_text(stored().at(0)["v"]);
  for (const auto& s : settled) EXPECT_EQ(s, secret);
}

TEST_P(SigningSecret, NoRegisterMeansATemporarySecretNotThePlaceholder) {
  Config broken = config_;
  broken.jwt_secret = kPlaceholder;
  broken.sqlite_path = dir_.file("no-such-folder/helin.db");
  broken.mysql.port = 1;  // nothing listens there
  auto server = build_server(broken);
  EXPECT_TRUE(is_usable_secret(server->services.secret->get()));
}

HELIN_BOTH_STORES(SigningSecret);

TEST(SigningSecretRules, PlaceholdersAndBlanksAreUnusable) {
  for (const char* s : {kPlaceholder, " swift-oak-banner-river-pq8 ", "", " \t"}) EXPECT_FALSE(is_usable_secret(s)) << s;
  EXPECT_TRUE(is_usable_secret("mossy-swap-this-key-soon-x7q-mine"));
  EXPECT_NE(random_signing_secret(), random_signing_secret());
}

}  // namespace
}  // namespace helin::test
