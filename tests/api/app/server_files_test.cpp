// What the stand-alone server makes owner-only before it serves: the upload
// and backup folders hold the register's data (attachments, whole backups)
// on either store, so MySQL mode makes them 0700 as SQLite mode does.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "api/app/server.h"
#include "tests/support/test_env.h"

namespace helin {
namespace {

namespace fs = std::filesystem;

unsigned folder_mode(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777u : 0u;
}

TEST(ServerFiles, UploadAndBackupFoldersAreOwnerOnlyOnEitherStore) {
  for (const char* mode : {"mysql", "sqlite"}) {
    SCOPED_TRACE(mode);
    test::TempDir dir;
    Config config;
    config.db_mode = mode;
    config.standalone = std::string(mode) == "sqlite";
    config.sqlite_path = dir.file("helin.db");
    config.upload_dir = dir.file("uploads");
    config.backup_dir = dir.file("backups");
    for (const std::string& folder : {config.upload_dir, config.backup_dir}) {
      fs::create_directories(folder);
      fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
      ASSERT_EQ(folder_mode(folder), 0755u);
    }
    const mode_t before = ::umask(022);
    make_server_files_private(config);
    const mode_t after = ::umask(before);  // put back: the other cases share this process
    EXPECT_EQ(after, 077u) << "files the server makes later stay owner-only";
    EXPECT_EQ(folder_mode(config.upload_dir), 0700u);
    EXPECT_EQ(folder_mode(config.backup_dir), 0700u);
  }
}

}  // namespace
}  // namespace helin
