// A private data folder for tests of the encryption and start-up code:
// XDG_DATA_HOME, XDG_CONFIG_HOME and TMPDIR point into a temp folder, so no
// test touches the real user folders; HELIN_ variables that move the
// database are cleared; remembered passwords go through a test protector.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/platform/data_protection.h"
#include "tests/support/test_env.h"

namespace helin::test {

// Seals by framing (not secret); refuses every blob while `refuse` is set,
// as a remembered password of another user or a reinstalled system would.
class TestProtector : public platform::DataProtector {
 public:
  std::string protect(std::string_view plain, std::string_view description) override;
  std::optional<std::string> unprotect(std::string_view blob, std::string_view description) override;
  bool refuse = false;
};

class DataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::filesystem::path data() const;  // the data folder 禾邻系统/data
  std::filesystem::path plain() const { return data() / "helin.db"; }
  std::filesystem::path enc() const { return data() / "helin.db.enc"; }
  // Names of the files now in the data folder, sorted.
  std::vector<std::string> data_files() const;
  TempDir home_;
  std::shared_ptr<TestProtector> protector_;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

// The what() of the exception `f` throws, or "(accepted)".
std::string error_text(const std::function<void()>& f);

// A small SQLite register at `path`: table people(id, name), `rows` rows.
void make_register(const std::filesystem::path& path, int rows);
// Number of rows of people in the database image `bytes` (opened in memory).
int count_people_in_image(const std::string& bytes);
// Number of rows of people in the file.
int count_people(const std::filesystem::path& path);

}  // namespace helin::test
