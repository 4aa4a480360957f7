// The database-encryption state machine over real files: enable, seal,
// unlock, change password and disable, with remembered and forgotten
// passwords. After each step the data folder holds exactly the files that
// may be there: never a plain copy of the register where none may remain.
#include <gtest/gtest.h>

#include <fstream>

#include "api/security/db_crypto.h"
#include "api/store/sqlite_store.h"
#include "common/platform/temp_files.h"
#include "tests/support/data_folder_env.h"
#include "tests/support/register_files.h"

namespace helin {
namespace {

using Files = std::vector<std::string>;

// The names less the working file's -wal and -shm, which lie beside it while
// it is the working file (the log is kept between connections).
Files without_log(Files names) {
  std::erase_if(names, [](const std::string& n) { return n.ends_with("-wal") || n.ends_with("-shm"); });
  return names;
}


class DbCrypto : public test::DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    test::make_register(plain(), 50);
  }
  // Rows of people in the sealed copy, opened with `password` in memory only.
  int rows_in_copy(const std::string& password) {
    return test::count_people_in_image(db_crypto::decrypt_bytes(*platform::read_file(enc()), password));
  }
  // A sealed register under `password`, as the previous run left it.
  void seal_under(const std::string& password, bool remember) {
    db_crypto::enable_encryption(password, remember);
    ASSERT_TRUE(db_crypto::seal_database());
    db_crypto::forget_unlocked_password();  // the next process
  }
  void add_rows(int from, int to) {
    auto conn = sqlite_connect(plain().string());
    for (int i = from; i <= to; ++i)
      conn->cursor().execute("INSERT INTO people (id, name) VALUES (%s, %s)", {i, "新居民"});
    conn->commit();
  }
};

TEST_F(DbCrypto, EnableRefusalsChangeNothing) {
  EXPECT_EQ(test::error_text([] { db_crypto::enable_encryption(" 12345 "); }), "库密码至少 6 位");
  EXPECT_EQ(without_log(data_files()), (Files{"helin.db"}));
  for (const char* f : {"helin.db", "helin.db-wal", "helin.db-shm"}) std::filesystem::remove(data() / f);
  EXPECT_EQ(test::error_text([] { db_crypto::enable_encryption("secret7"); }), "当前没有可加密的数据库文件");
  EXPECT_EQ(data_files(), Files{});
  EXPECT_FALSE(db_crypto::is_encryption_enabled());
}

TEST_F(DbCrypto, EnableSealUnlockWithRememberedPassword) {
  db_crypto::enable_encryption("  secret7  ", true);
  EXPECT_EQ(without_log(data_files()), (Files{"db_crypto.json", "db_crypto.remember", "helin.db", "helin.db.enc"}));
  EXPECT_EQ(rows_in_copy("secret7"), 50);
  EXPECT_EQ(nlohmann::json::parse(*platform::read_file(data() / "db_crypto.json")), (nlohmann::json{{"enabled", true}}));
  // The remembered password never lies in the clear.
  EXPECT_EQ(platform::read_file(data() / "db_crypto.remember")->find("TEST|helin-db|"), 0u);

  add_rows(51, 60);
  ASSERT_TRUE(db_crypto::seal_database());
  EXPECT_EQ(data_files(), (Files{"db_crypto.json", "db_crypto.remember", "helin.db.enc"}));
  EXPECT_EQ(rows_in_copy("secret7"), 60);

  db_crypto::forget_unlocked_password();
  EXPECT_TRUE(db_crypto::needs_unlock());
  auto remembered = db_crypto::try_load_remembered_password();
  ASSERT_TRUE(remembered);
  db_crypto::unlock_database(*remembered, true);
  EXPECT_EQ(test::count_people(plain()), 60);
  EXPECT_FALSE(db_crypto::needs_unlock());
  auto st = db_crypto::status();
  EXPECT_EQ(st["enabled"], true);
  EXPECT_EQ(st["unlocked"], true);
  EXPECT_EQ(st["has_plain_file"], true);
  EXPECT_EQ(st["remembered"], true);
  EXPECT_EQ(st["enc_path"], enc().string());
}

TEST_F(DbCrypto, UnlockWithForgottenPasswordAsksAndRefusesQuietly) {
  seal_under("secret7", false);
  EXPECT_EQ(data_files(), (Files{"db_crypto.json", "helin.db.enc"}));
  EXPECT_FALSE(db_crypto::try_load_remembered_password());
  EXPECT_EQ(test::error_text([] { db_crypto::unlock_database("12345"); }), "库密码至少 6 位");
  EXPECT_EQ(test::error_text([] { db_crypto::unlock_database("secret8"); }), "库密码错误或文件已损坏");
  EXPECT_EQ(data_files(), (Files{"db_crypto.json", "helin.db.enc"}));  // nothing decrypted to disk
  db_crypto::unlock_database("secret7");
  EXPECT_EQ(test::count_people(plain()), 50);
  EXPECT_FALSE(std::filesystem::exists(data() / "db_crypto.remember"));
}

TEST_F(DbCrypto, RememberedPasswordThatNoLongerOpensReadsAsNone) {
  seal_under("secret7", true);
  protector_->refuse = true;  // another user, a reinstalled system
  EXPECT_FALSE(db_crypto::try_load_remembered_password());
  EXPECT_TRUE(db_crypto::needs_unlock());
}

TEST_F(DbCrypto, WorkingFileBesideTheCopyIsKept) {
  db_crypto::enable_encryption("secret7");
  // The run goes on and then dies without sealing: the working file holds
  // rows that the copy has never seen.
  add_rows(51, 70);
  db_crypto::forget_unlocked_password();
  std::string copy_before = *platform::read_file(enc());
  EXPECT_EQ(test::error_text([] { db_crypto::unlock_database("secret8"); }), "库密码错误或文件已损坏");
  db_crypto::unlock_database("secret7");
  EXPECT_EQ(test::count_people(plain()), 70);
  EXPECT_EQ(*platform::read_file(enc()), copy_before);
  ASSERT_TRUE(db_crypto::seal_database());
  EXPECT_EQ(rows_in_copy("secret7"), 70);
  EXPECT_FALSE(std::filesystem::exists(plain()));
}

// A working file that stands for nothing (none of its bytes, a database
// without tables: what a server started on the data folder before the
// unlock leaves) is no run's newer work: the unlock decrypts the copy over
// it. And the seal, finding such a file or one SQLite cannot read beside
// the copy, leaves the copy as it was rather than seal it over the register.
TEST_F(DbCrypto, AWorkingFileThatStandsForNothingLosesToTheCopy) {
  seal_under("secret7", false);
  for (auto make : {test::make_empty_file, test::make_database_without_tables}) {
    make(plain());
    db_crypto::unlock_database("secret7");
    EXPECT_EQ(test::count_people(plain()), 50);
    ASSERT_TRUE(db_crypto::seal_database());
    db_crypto::forget_unlocked_password();
  }
  for (auto make : {test::make_database_without_tables, test::make_junk_file}) {
    db_crypto::unlock_database("secret7");
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(plain().string() + suffix);
    make(plain());
    const std::string copy_before = *platform::read_file(enc());
    EXPECT_FALSE(db_crypto::seal_database());
    EXPECT_EQ(*platform::read_file(enc()), copy_before);
    EXPECT_EQ(rows_in_copy("secret7"), 50);
    db_crypto::forget_unlocked_password();
  }
}

TEST_F(DbCrypto, ImageHoldsTransactionsStillInTheWriteAheadLog) {
  auto conn = sqlite_connect(plain().string());
  conn->cursor().execute("PRAGMA wal_autocheckpoint=0");
  for (int i = 51; i <= 80; ++i) conn->cursor().execute("INSERT INTO people (id, name) VALUES (%s, 'w')", {i});
  conn->commit();
  ASSERT_GT(std::filesystem::file_size(plain().string() + "-wal"), 0u);
  db_crypto::enable_encryption("secret7");  // the server still has the file open
  EXPECT_EQ(rows_in_copy("secret7"), 80);
}

TEST_F(DbCrypto, StaleWriteAheadLogIsRemovedBeforeDecrypting) {
  seal_under("secret7", false);
  std::ofstream(plain().string() + "-wal", std::ios::binary) << std::string(4096, 'x');
  std::ofstream(plain().string() + "-shm", std::ios::binary) << std::string(4096, 'y');
  db_crypto::unlock_database("secret7");
  EXPECT_EQ(test::count_people(plain()), 50);
}

TEST_F(DbCrypto, ChangePasswordRefusals) {
  db_crypto::enable_encryption("secret7");
  EXPECT_EQ(test::error_text([] { db_crypto::change_encryption_password("secret7", "12345"); }), "新库密码至少 6 位");
  // Unlocked with another password, copy present: the old one must open the copy.
  EXPECT_EQ(test::error_text([] { db_crypto::change_encryption_password("wrong-pw", "newpass8"); }), "库密码错误或文件已损坏");
  std::filesystem::remove(enc());
  EXPECT_EQ(test::error_text([] { db_crypto::change_encryption_password("wrong-pw", "newpass8"); }), "原库密码不正确");
  EXPECT_EQ(without_log(data_files()), (Files{"db_crypto.json", "helin.db"}));
  db_crypto::forget_unlocked_password();
  EXPECT_EQ(test::error_text([] { db_crypto::change_encryption_password("12345", "newpass8"); }), "库密码至少 6 位");
  std::filesystem::remove(plain());
  EXPECT_EQ(test::error_text([] { db_crypto::change_encryption_password("secret7", "newpass8"); }), "未找到数据库文件");
  EXPECT_EQ(test::error_text([] { db_crypto::unlock_database("secret7"); }), "未找到数据库文件");
}

TEST_F(DbCrypto, ChangePasswordWhileUnlockedReencryptsTheWorkingFile) {
  db_crypto::enable_encryption("secret7", true);
  add_rows(51, 55);
  db_crypto::change_encryption_password("secret7", "newpass8", true);
  EXPECT_EQ(rows_in_copy("newpass8"), 55);
  EXPECT_EQ(db_crypto::try_load_remembered_password(), "newpass8");
  ASSERT_TRUE(db_crypto::seal_database());
  EXPECT_EQ(rows_in_copy("newpass8"), 55);
}

TEST_F(DbCrypto, ChangePasswordWithoutWorkingFileReencryptsTheCopy) {
  seal_under("secret7", true);
  db_crypto::change_encryption_password("secret7", "newpass8");
  EXPECT_EQ(data_files(), (Files{"db_crypto.json", "helin.db.enc"}));  // not decrypted to disk, not remembered
  EXPECT_EQ(rows_in_copy("newpass8"), 50);
  EXPECT_EQ(test::error_text([this] { rows_in_copy("secret7"); }), "库密码错误或文件已损坏");
  // The process holds the new password, but with no working file the seal has nothing to do.
  EXPECT_FALSE(db_crypto::seal_database());
}

TEST_F(DbCrypto, DisableFromTheSealedState) {
  seal_under("secret7", true);
  EXPECT_EQ(test::error_text([] { db_crypto::disable_encryption("secret8"); }), "库密码错误或文件已损坏");
  EXPECT_EQ(data_files(), (Files{"db_crypto.json", "db_crypto.remember", "helin.db.enc"}));
  db_crypto::disable_encryption(" secret7 ");
  EXPECT_EQ(without_log(data_files()), (Files{"db_crypto.json", "helin.db"}));
  EXPECT_EQ(test::count_people(plain()), 50);
  EXPECT_FALSE(db_crypto::is_encryption_enabled());
  EXPECT_FALSE(db_crypto::seal_database());
  EXPECT_TRUE(std::filesystem::exists(plain()));
}

TEST_F(DbCrypto, DisableWhileUnlockedWithoutCopy) {
  db_crypto::enable_encryption("secret7");
  std::filesystem::remove(enc());
  EXPECT_EQ(test::error_text([] { db_crypto::disable_encryption("other-pw"); }), "库密码不正确");
  db_crypto::disable_encryption("secret7");
  EXPECT_EQ(without_log(data_files()), (Files{"db_crypto.json", "helin.db"}));
}

TEST_F(DbCrypto, SealDoesNothingWithoutCause) {
  EXPECT_FALSE(db_crypto::seal_database());  // encryption off
  EXPECT_FALSE(db_crypto::seal_database(true));  // no unlocked password
  EXPECT_EQ(without_log(data_files()), (Files{"helin.db"}));
}

TEST_F(DbCrypto, FailedSealLeavesBothFiles) {
  db_crypto::enable_encryption("secret7");
  std::string copy_before = *platform::read_file(enc());
  // A copy that cannot be replaced: the path is taken by a non-empty folder.
  std::filesystem::rename(enc(), data() / "old.enc");
  std::filesystem::create_directories(enc() / "x");
  EXPECT_FALSE(db_crypto::seal_database());
  EXPECT_EQ(test::count_people(plain()), 50);
  std::filesystem::remove_all(enc());
  std::filesystem::rename(data() / "old.enc", enc());
  EXPECT_EQ(*platform::read_file(enc()), copy_before);
  for (const auto& f : data_files()) EXPECT_EQ(f.find(".helin.db.enc."), std::string::npos) << "temporary left: " << f;
}

TEST_F(DbCrypto, CopyOfAPathWithoutExtension) {
  auto path = home_.path() / "elsewhere" / "register";
  test::make_register(path, 3);
  ::setenv("HELIN_SQLITE_PATH", ("  " + path.string() + " ").c_str(), 1);
  EXPECT_EQ(db_crypto::plain_db_path(), path);
  EXPECT_EQ(db_crypto::enc_db_path(), path.string() + ".enc");
  db_crypto::enable_encryption("secret7");
  ASSERT_TRUE(db_crypto::seal_database());
  EXPECT_TRUE(std::filesystem::exists(path.string() + ".enc"));
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace helin
