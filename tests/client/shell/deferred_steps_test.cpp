// The steps the main page and its pages defer (a jump that opens a dossier
// once its list shows) against the real server: one that throws says so in
// a box, in the system's words, and the window goes on; a library's own
// text stays out of the box.
#include "client/shell/main_page.h"

#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "client/app/style.h"
#include "client/net/api.h"
#include "client/pages/scan_page.h"
#include "common/shown_error.h"
#include "tests/client/support/client_env.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

class DeferredSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    if (C.empty()) apply_theme_to(C);
    reg_.sql("INSERT INTO households (id, household_no, head_name) VALUES (1, 'H001', '王建国')");
    reg_.sign_in("admin");
    main_ = std::make_unique<MainPage>(nullptr, test::RegisterServer::user("admin"));
    main_->resize(1280, 780);
    main_->show();
    ASSERT_TRUE(test::wait_opened(*main_));
  }
  QStringList box_lines() const {
    QStringList out;
    for (const auto& b : boxes_.seen) out << b.title + "|" + b.text;
    return out;
  }

  test::RegisterServer reg_;
  test::Boxes boxes_;
  std::unique_ptr<MainPage> main_;
  std::vector<long long> opened_;
};

TEST_F(DeferredSteps, AJumpWhoseDossierThrowsSaysSoInABoxAndTheWindowGoesOn) {
  main_->register_dossier(nullptr, [this](long long hid) {
    opened_.push_back(hid);
    throw ShownError("该户档案暂时打不开");
  });
  // A household to-do: its list first, its dossier a moment later.
  main_->_wb_open_todo({{"goto", "households"}, {"ref_id", 1}});
  ASSERT_TRUE(boxes_.wait_for(1));
  EXPECT_EQ(opened_, std::vector<long long>{1});
  EXPECT_EQ(box_lines(), QStringList{"错误|该户档案暂时打不开"});
  EXPECT_EQ(main_->current_kind(), "households");

  // The window goes on: the next jump runs as the first did.
  main_->_wb_open_todo({{"goto", "households"}, {"ref_id", 1}});
  ASSERT_TRUE(boxes_.wait_for(2));
  EXPECT_EQ(opened_, (std::vector<long long>{1, 1}));
}

TEST_F(DeferredSteps, ACheckupJumpWhoseDossierFailsInALibrarySaysSoInTheSystemsWords) {
  main_->register_dossier(nullptr, [this](long long hid) {
    opened_.push_back(hid);
    throw std::runtime_error("basic_ios::clear: iostream error");
  });
  reg_.sql("INSERT INTO households (id, household_no, head_name, is_vacant) VALUES (2, 'H002', '', 1)");
  main_->show_kind("checkup");
  auto* page = dynamic_cast<ScanPage*>(main_->page("checkup"));
  ASSERT_NE(page, nullptr);
  page->scan_button()->click();
  QTreeWidgetItem* vacant = nullptr;
  ASSERT_TRUE(test::wait_until([&] {
    for (int i = 0; i < page->table()->topLevelItemCount(); ++i)
      if (page->table()->topLevelItem(i)->text(1) == "空挂户提示") vacant = page->table()->topLevelItem(i);
    return vacant != nullptr;
  }));
  // The double-click: the households page, then the dossier a moment later.
  vacant->setSelected(true);
  emit page->table()->itemDoubleClicked(vacant, 0);
  ASSERT_TRUE(boxes_.wait_for(1));
  EXPECT_EQ(opened_, std::vector<long long>{2});
  ASSERT_EQ(boxes_.seen.size(), 1u);
  EXPECT_EQ(boxes_.seen[0].title, "错误");
  EXPECT_FALSE(boxes_.seen[0].text.contains("iostream")) << boxes_.seen[0].text.toStdString();
  EXPECT_FALSE(boxes_.seen[0].text.isEmpty());
}

}  // namespace
}  // namespace helin::client
