/*
 * Checks the theme choice kept in the settings file and the table of themes behind it. Reading the
 * theme id can also write: without the theme_gov_v12 mark, the stored choice is replaced by the
 * default and the mark is recorded, after which choices are kept. The fixture reads and writes the
 * file directly, so tests can tell what a call returned from what it left on disk.
 */
#include "client/app/themes.h"

#include <fstream>

#include <gtest/gtest.h>

#include "client/net/json_util.h"
#include "common/platform/temp_files.h"
#include "tests/client/support/client_env.h"

namespace helin::client {
namespace {

class Themes : public ::testing::Test {
 protected:
  Record file() {
    // Bypasses load_settings to show the raw content; a missing file gives an empty record.
    auto text = platform::read_file(folders_.settings_file());
    return text ? Record::parse(*text) : Record();
  }
  void write(const std::string& text) {
    // An output stream does not create folders, so the parent has to exist first.
    std::filesystem::create_directories(folders_.settings_file().parent_path());
    std::ofstream(folders_.settings_file()) << text;
  }
  test::UserFolders folders_;
};

TEST_F(Themes, FirstStartUsesTheDefaultAndRecordsTheReset) {
  EXPECT_EQ(get_theme_id(), "yinxin");
  EXPECT_EQ(file(), Record::parse(R"({"theme_id":"yinxin","theme_gov_v12":1})"));
}

TEST_F(Themes, AnEarlierChoiceIsResetOnceThenKept) {
  // No mark in this file, so haiyan counts as an earlier choice and is dropped once; the same id
  // set afterwards stays.
  write(R"({"theme_id":"haiyan"})");
  EXPECT_EQ(get_theme_id(), "yinxin");
  EXPECT_EQ(set_theme_id("haiyan"), "haiyan");
  EXPECT_EQ(get_theme_id(), "haiyan");
  EXPECT_EQ(get_theme_id(), "haiyan");
}

TEST_F(Themes, UnknownStoredIdGivesTheDefaultAndIsNotWrittenBack) {
  // With the mark present no reset runs, so the fallback affects only the returned id and the file
  // keeps "nope".
  write(R"({"theme_gov_v12":1,"theme_id":"nope"})");
  EXPECT_EQ(get_theme_id(), "yinxin");
  EXPECT_EQ(text_at(file(), "theme_id"), "nope");
  EXPECT_EQ(set_theme_id("nope"), "yinxin");
}

TEST_F(Themes, BrokenFilesCountAsEmptyAndOtherKeysSurvive) {
  for (const char* broken : {"{not json", "[1,2]", "\"text\"", ""}) {
    write(broken);
    EXPECT_TRUE(load_settings().empty()) << broken;
    EXPECT_EQ(get_theme_id(), "yinxin") << broken;
  }
  // The mark is accepted as true as well as 1, so qingci is kept. The window entry must outlive
  // the theme change.
  write(R"({"window":{"w":3},"theme_gov_v12":true,"theme_id":"qingci"})");
  EXPECT_EQ(get_theme_id(), "qingci");
  set_theme_id("chayan");
  const Record after = file();
  EXPECT_EQ(after["window"]["w"], 3);
  EXPECT_EQ(after["theme_id"], "chayan");
  // Written as UTF-8 with two-space indentation, keys in their order.
  save_settings({{"名称", "禾邻"}});
  // Only one key was passed to the last save, so finding "window" here shows that saving merges
  // into the stored settings.
  const std::string text = *platform::read_file(folders_.settings_file());
  EXPECT_NE(text.find("\n  \"window\""), std::string::npos);
  EXPECT_NE(text.find("\"名称\": \"禾邻\""), std::string::npos);
}

TEST_F(Themes, ApplyCopiesAllRolesAndKeepsOtherEntries) {
  Palette c{{"extra", "#123456"}};
  EXPECT_EQ(apply_theme_to(c, "zhuying"), "zhuying");
  // The 23 roles plus the caller's own "extra" entry make 24.
  EXPECT_EQ(c.size(), 24u);
  EXPECT_EQ(c["extra"], "#123456");
  EXPECT_EQ(c["bg"], "#E8EFEA");
  EXPECT_EQ(c["login_stripe"], "#0E2014");
  // An unknown id still fills the palette, with the default theme's colours, and returns the id
  // really applied.
  EXPECT_EQ(apply_theme_to(c, "unknown"), "yinxin");
  EXPECT_EQ(c["danger"], "#8B0000");
}

TEST(ThemeTable, EveryThemeFillsEveryRoleWithAColour) {
  const auto list = list_themes();
  ASSERT_EQ(list.size(), 9u);
  EXPECT_EQ(list[0]["id"], "yinxin");
  EXPECT_EQ(list[8]["id"], "shihong");
  EXPECT_EQ(list[3]["desc"], "暖金正色 · 秋收稳重");
  for (const auto& t : THEMES()) {
    ASSERT_EQ(t.colors.size(), ROLES.size()) << t.id;
    // The swatch repeats colours from the table, so changing a theme's sidebar or accent means
    // changing its swatch too.
    EXPECT_EQ(t.swatch[0], t.colors.at("sidebar")) << t.id;
    EXPECT_EQ(t.swatch[1], t.colors.at("accent")) << t.id;
    EXPECT_EQ(t.swatch[3], "#FFFFFF") << t.id;
    for (const auto& [role, value] : t.colors) {
      // Seven characters are a # and six digits, as in "#1557B8"; short forms and names are not
      // accepted.
      EXPECT_EQ(value.size(), 7u) << t.id << " " << role;
      EXPECT_EQ(value[0], '#');
    }
  }
  // Spot checks across the chart's corners.
  EXPECT_EQ(get_theme("haiyan").colors.at("accent_hover"), "#1557B8");
  EXPECT_EQ(get_theme("daoxiang").colors.at("card_head_line"), "#A87820");
  EXPECT_EQ(get_theme("yuebai").colors.at("side_muted"), "#94A3B8");
}

}  // namespace
}  // namespace helin::client
