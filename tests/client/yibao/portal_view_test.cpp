// The portal view's bridge and script runner, in Qt WebEngine offscreen on
// an imitation portal page.
#ifdef HELIN_HAVE_WEBENGINE

#include "client/yibao/portal_view.h"

#include <gtest/gtest.h>

#include <vector>

#include "client/yibao/yibao_capture_js.h"
#include "tests/client/support/imitation_portal.h"
#include "tests/client/support/register_server.h"

namespace helin::client::yibao {
namespace {

using nlohmann::json;

class PortalViewTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so every test gets its own portal. The portal
  // also outlives the views, which are locals of the test bodies.
  test::ImitationPortal portal_;
};

TEST_F(PortalViewTest, PostsArriveAsPageMessagesAndThePortalCannotSeeTheBridge) {
  PortalView view;
  std::vector<json> messages;
  view.set_message_handler([&](const json& m) { messages.push_back(m); });
  ASSERT_TRUE(test::load_page(view, portal_.url("blank.html")));

  QString error;
  // Three kinds of post: plain text, which is wrapped as a "text" message; an object, which
  // arrives as it is; and a string holding JSON, which is parsed and so arrives like a posted
  // object.
  test::run_script_sync(view,
                  "chrome.webview.postMessage('abc');"
                  "chrome.webview.postMessage({type: 'yibao_auto_status', phase: 'fill'});"
                  "chrome.webview.postMessage(JSON.stringify({type: 'x', n: [1, 2]}));",
                  &error);
  EXPECT_TRUE(error.isEmpty()) << error.toStdString();
  // Posts reach the handler after the script has returned, so they are waited for. The ASSERT also
  // guards the indexing below.
  ASSERT_TRUE(test::wait_until([&] { return messages.size() >= 3; }));
  EXPECT_EQ(messages[0], (json{{"type", "text"}, {"text", "abc"}}));
  EXPECT_EQ(messages[1], (json{{"type", "yibao_auto_status"}, {"phase", "fill"}}));
  EXPECT_EQ(messages[2], (json{{"type", "x"}, {"n", {1, 2}}}));

  // The portal's own world: no bridge at load, none later, and nothing it
  // can reach posts a message.
  EXPECT_EQ(test::run_in_page_world(view, "document.body.dataset.seesBridge"), "undefined");
  EXPECT_EQ(test::run_in_page_world(view, "typeof (window.chrome && window.chrome.webview)"), "undefined");
  EXPECT_EQ(test::run_in_page_world(view, "typeof window.qt"), "undefined");
  // A global set through run_script_sync stays invisible to the page's own scripts: the two
  // helpers run in separate JavaScript worlds.
  test::run_script_sync(view, "window.__helinYibaoSweeping = true; 1");
  EXPECT_EQ(test::run_in_page_world(view, "String(window.__helinYibaoSweeping)"), "undefined");
  // A post of our own after all that arrives next: nothing came in between.
  test::run_script_sync(view, "chrome.webview.postMessage('末'); 1");
  ASSERT_TRUE(test::wait_until([&] { return messages.size() >= 4; }));
  EXPECT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[3], (json{{"type", "text"}, {"text", "末"}}));
}

TEST_F(PortalViewTest, ScriptsAnswerTheirValueOrTheThrownErrorsText) {
  PortalView view;
  ASSERT_TRUE(test::load_page(view, portal_.url("blank.html")));
  struct Case {
    const char* script;
    json value;
    const char* error;
  };
  // A null value alone does not mean failure: a script ending in a declaration also answers null,
  // but with an empty error. A thrown Error gives its bare message, and a script that cannot be
  // parsed gives a fixed text.
  const std::vector<Case> cases = {
      {"1 + 2", 3, ""},
      {"var x = {a: 'é', b: [true, null, 1.5]}; x", json{{"a", "é"}, {"b", {true, nullptr, 1.5}}}, ""},
      {"var unused = 1;", nullptr, ""},
      {"throw new Error('读取失败')", nullptr, "读取失败"},
      {"null.x", nullptr, "Cannot read properties of null (reading 'x')"},
      {"(function ( {", nullptr, "脚本无法执行"},
  };
  for (const auto& c : cases) {
    QString error;
    const json value = test::run_script_sync(view, QString::fromUtf8(c.script), &error);
    EXPECT_EQ(error.toStdString(), c.error) << c.script;
    EXPECT_EQ(value, c.value) << c.script;
  }
}

TEST(PageMessage, TextThatIsNotJsonIsWrappedAndOversizedPostsAreDropped) {
  EXPECT_EQ(page_message("abc"), (json{{"type", "text"}, {"text", "abc"}}));
  EXPECT_EQ(page_message(R"({"type":"yibao_capture_ready","rule":"v4"})"),
            (json{{"type", "yibao_capture_ready"}, {"rule", "v4"}}));
  // Cut-off JSON is not dropped: it falls back to the text wrapping, unchanged.
  EXPECT_EQ(page_message("{\"a\":"), (json{{"type", "text"}, {"text", "{\"a\":"}}));
  // One past the size limit gives null. The filler is ASCII, so its character count equals its
  // UTF-8 byte count.
  EXPECT_TRUE(page_message(QString(kPageMessageMaxBytes + 1, QChar('a'))).is_null());
  // Depth is tested on both sides of the limit: one level too many gives null, while exactly
  // kPageMessageMaxDepth nested arrays still parse.
  EXPECT_TRUE(page_message(QString(kPageMessageMaxDepth + 1, QChar('[')) + QString(kPageMessageMaxDepth + 1, QChar(']')))
                  .is_null());
  EXPECT_FALSE(page_message(QString(kPageMessageMaxDepth, QChar('[')) + QString(kPageMessageMaxDepth, QChar(']')))
                   .is_null());
  // Brackets inside texts are not nesting.
  EXPECT_EQ(page_message(QString("[\"") + QString(40, QChar('[')) + "\"]")[0].get<std::string>().size(), 40u);
}

}  // namespace
}  // namespace helin::client::yibao

#endif  // HELIN_HAVE_WEBENGINE
