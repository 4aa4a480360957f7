// Replies of a shape their handlers do not expect, through a proxy in front
// of the real server that rewrites one route's reply: the handler's failure
// shows "错误" with its text over the window, and the program goes on.
#include <QApplication>
#include <QDialog>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client/app/style.h"
#include "client/cards/household_dossier.h"
#include "client/cards/resident_card.h"
#include "client/net/api.h"
#include "client/pages/list_page.h"
#include "client/shell/main_page.h"
#include "tests/client/support/client_env.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

// Forwards everything to `upstream`; the reply of GET `path` goes through `rewrite` first.
class RewritingProxy {
 private:
  // Declared before the server, so they outlive its handler threads.
  std::string upstream_, path_;
  std::function<void(Record&)> rewrite_;

 public:
  RewritingProxy(std::string upstream, std::string path, std::function<void(Record&)> rewrite)
      : upstream_(std::move(upstream)), path_(std::move(path)), rewrite_(std::move(rewrite)) {
    auto forward = [this](const httplib::Request& req, httplib::Response& res) {
      test::forward_request(upstream_, req, res);
      if (req.method != "GET" || req.path != path_ || res.status != 200) return;
      Record reply = Record::parse(res.body);
      rewrite_(reply);
      res.set_content(reply.dump(), "application/json");
    };
    stub.http.Get(".*", forward);
    stub.http.Post(".*", forward);
    stub.http.Put(".*", forward);
    stub.http.Delete(".*", forward);
    stub.start();
  }
  test::StubServer stub;
};

TEST(UnexpectedReplies, AHandlerThatThrowsShowsErrorAndTheWindowStays) {
  if (C.empty()) apply_theme_to(C);
  struct Case {
    const char* what;
    const char* path;
    std::function<void(Record&)> rewrite;
    std::function<void(MainPage&)> open;
  };
  const std::vector<Case> cases = {
      {"a one-card id sent as text", "/api/head-cards",
       [](Record& r) { r["items"][0]["id"] = "1"; }, [](MainPage& main) { main.show_kind("head_card"); }},
      {"a dossier without its household", "/api/households/1/dossier",
       [](Record& r) { r["household"] = nullptr; }, [](MainPage& main) { open_dossier(main, 1); }},
      // The card is drawn a turn after its reply came, once its window has its size.
      {"a card's family member sent as a number", "/api/residents/1/family",
       [](Record& r) { r["groups"] = {{"配偶", Record::array({1})}}; },
       [](MainPage& main) { open_resident_card(main, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::RegisterServer reg;
    reg.sql("INSERT INTO head_onecards (id, head_name, status) VALUES (1, '持卡人', '正常')");
    reg.sql("INSERT INTO households (id, household_no, head_name) VALUES (1, 'H001', '王建国')");
    reg.sql("INSERT INTO residents (id, household_id, name, relation, life_status) VALUES (1, 1, '王建国', '户主', '在世')");
    reg.sign_in("staff");
    RewritingProxy proxy(api().base(), c.path, c.rewrite);
    const std::string real = api().base();
    api().set_base(proxy.stub.url());
    {
      MainPage main(nullptr, test::RegisterServer::user("staff"));
      main.resize(1280, 780);
      main.show();
      test::Boxes boxes;
      c.open(main);
      ASSERT_TRUE(boxes.wait_for(1));
      // In the system's words; the library's text goes to the log.
      EXPECT_EQ(boxes.seen[0].title + "|" + boxes.seen[0].text, "错误|服务器回复的内容不合预期");
      EXPECT_NE(test::client_log_text().find("json.exception"), std::string::npos);
      EXPECT_TRUE(main.isVisible());
      // The program goes on: the next load is served and shown.
      main.show_kind("households");
      ListPage* households = main.list_page("households");
      ASSERT_NE(households, nullptr);
      EXPECT_TRUE(test::wait_until([&] { return households->last_items().size() == 1; }));
    }
    api().set_base(real);
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<QDialog*>(w)) w->close();
  }
}

}  // namespace
}  // namespace helin::client
