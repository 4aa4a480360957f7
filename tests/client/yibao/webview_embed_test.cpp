// The in-process browser frame on the imitation portal, Qt WebEngine
// offscreen.
#ifdef HELIN_HAVE_WEBENGINE

#include "client/yibao/webview_embed.h"

#include <QApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <vector>

#include "tests/client/support/client_env.h"
#include "tests/client/support/imitation_portal.h"
#include "tests/client/support/register_server.h"

namespace helin::client::yibao {
namespace {

using nlohmann::json;

// Returns the PortalError's text, or "" when the call went through. Other exception types pass on
// and fail the test.
std::string frame_error(const std::function<void()>& f) {
  try {
    f();
  } catch (const PortalError& e) {
    return e.what();
  }
  return "";
}

// Polls with a trivial script until it no longer throws. The error text is discarded, so a frame
// that fails for another reason also just runs out the wait.
bool frame_page_ready(WebViewEmbed& frame) {
  return test::wait_until([&] { return frame_error([&] { frame.evaluate_js("1"); }).empty(); });
}

TEST(CaptureText, LinesAreTidiedAndNavigationWordsDropped) {
  struct Case {
    const char* text;
    int max;
    const char* want;
  };
  // Navigation words go only when they are the whole line: 首页 alone is dropped, yet "首页 退出" on one
  // line stays. The limit counts the line break too: with 5, "abc\ndef" keeps a, b, c, the break
  // and d.
  const std::vector<Case> cases = {
      {"  首页 \n\n 险种名称\t\t人员类型  \r\n退出\n 正常参保 ", 1000, "险种名称 人员类型\n正常参保"},
      {"个人综合查询\n首页 退出\n湖南省医保", 1000, "首页 退出"},
      {"abc\ndef", 5, "abc\nd"},
      {"\n \n", 1000, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(clean_capture_text(QString::fromUtf8(c.text), c.max).toStdString(), c.want) << c.text;
}

class WebViewEmbedTest : public ::testing::Test {
 protected:
  test::ImitationPortal portal_;
};

TEST_F(WebViewEmbedTest, AnswersOnTheImitationPortal) {
  EXPECT_TRUE(WebViewEmbed::ensure_sta());
  EXPECT_TRUE(WebViewEmbed::have_runtime());
  QWidget pane;
  pane.resize(900, 640);
  // Qt delivers a resize event at once only to a visible widget, and the geometry checks below do
  // not wait.
  pane.show();
  // Declared after the pane so that it is destroyed first. Once start() has made it the pane's
  // child, a pane destroyed earlier would try to delete this stack object.
  WebViewEmbed frame(nullptr, 800, 600, portal_.url("person.html").toString());
  EXPECT_EQ(frame_error([&] { frame.evaluate_js("1"); }), "页面尚未加载完成，请稍候再试");

  // Laid into the pane and following its size.
  frame.start(&pane);
  EXPECT_TRUE(frame.alive());
  EXPECT_EQ(frame.parentWidget(), &pane);
  EXPECT_EQ(frame.geometry(), pane.rect());
  pane.resize(1000, 700);
  EXPECT_EQ(frame.geometry(), pane.rect());

  std::vector<json> messages;
  bool on_ui_thread = true;
  // The flag latches: one message on another thread leaves it false for the rest of the test.
  frame.set_web_message_handler([&](const json& m) {
    on_ui_thread = on_ui_thread && QThread::currentThread() == qApp->thread();
    messages.push_back(m);
  });
  ASSERT_TRUE(frame_page_ready(frame));
  EXPECT_EQ(frame.get_url(), portal_.url("person.html").toString());

  // The script's value is returned directly, while its post travels separately through the handler
  // and is awaited further down.
  EXPECT_EQ(frame.evaluate_js("chrome.webview.postMessage('abc'); 6 * 7"), json(42));
  // A script's own error is the page's text: the log keeps it, the error says what it means.
  EXPECT_EQ(frame_error([&] { frame.evaluate_js("throw new Error('script went wrong here')"); }),
            "页面脚本出错（详情已记入日志）");
  EXPECT_NE(test::client_log_text().find("script went wrong here"), std::string::npos);
  ASSERT_TRUE(test::wait_until([&] { return !messages.empty(); }));
  EXPECT_EQ(messages[0], (json{{"type", "text"}, {"text", "abc"}}));

  const QString text = frame.get_page_text(10);
  EXPECT_GT(text.size(), 10) << "the maximum is at least 1000";
  EXPECT_LE(text.size(), 1000);
  EXPECT_TRUE(text.contains("身份证号码")) << text.toStdString();

  // A query through the page script: its bundle comes as a page message, and
  // the page capture then reads the result table of the tab left active.
  EXPECT_EQ(frame_error([&] { frame.query_and_capture("  "); }), "缺少身份证号");
  // Blanks around the number are accepted, but a number of only blanks throws. "ok" comes back
  // before the sweep is over; the captured rows follow in the bundle message.
  EXPECT_EQ(frame.query_and_capture(" 430101199001011234 "), (json{{"ok", true}, {"result", "ok"}}));
  // Searches afresh on each call, since a message arriving later can reallocate the vector and
  // leave an earlier pointer dangling.
  const auto bundle = [&]() -> const json* {
    for (const auto& m : messages)
      if (m.value("type", "") == "yibao_capture_bundle") return &m;
    return nullptr;
  };
  ASSERT_TRUE(test::wait_until([&] { return bundle() != nullptr; }));
  EXPECT_TRUE(on_ui_thread);
  EXPECT_EQ((*bundle())["pages"]["insure"].size(), 1u) << bundle()->dump();

  const json capture = frame.get_page_capture(200);
  EXPECT_EQ(capture["url"], portal_.url("person.html").toString().toStdString());
  EXPECT_EQ(capture["tab"], "全国参保信息");
  const QString lines = QString::fromStdString(capture["text"].get<std::string>());
  EXPECT_TRUE(lines.contains("长沙县星沙街道")) << lines.toStdString();
  EXPECT_LE(lines.size(), 1000);
  // Every captured line must already be in simplified form: no outer blanks, and single spaces
  // inside.
  for (const QString& line : lines.split('\n')) {
    EXPECT_FALSE(line.isEmpty());
    EXPECT_EQ(line, line.simplified());
    EXPECT_NE(line, "个人综合查询");
  }

  frame.shutdown();
  EXPECT_FALSE(frame.alive());
  // After shutdown the error differs from the one for a page still loading, and load_url fails
  // with it as well.
  EXPECT_EQ(frame_error([&] { frame.evaluate_js("1"); }), "内嵌浏览器未就绪");
  EXPECT_EQ(frame_error([&] { frame.load_url("about:blank"); }), "内嵌浏览器未就绪");
}

}  // namespace
}  // namespace helin::client::yibao

#endif  // HELIN_HAVE_WEBENGINE
