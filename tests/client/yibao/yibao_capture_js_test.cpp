// The page scripts in Qt WebEngine offscreen, on the imitation portal pages:
// the column matching (through the table-capture script), the query entry's
// answers and errors, and end-to-end sweeps (a scripted query, a hand click
// and a manual sweep over a frame, run side by side to keep the waits few).
#ifdef HELIN_HAVE_WEBENGINE

#include "client/yibao/yibao_capture_js.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/yibao/portal_view.h"
#include "client/yibao/yibao_check.h"
#include "tests/client/support/imitation_portal.h"
#include "tests/client/support/register_server.h"

namespace helin::client::yibao {
namespace {

using nlohmann::json;

// A view on one imitation page, recording every page message.
struct ScriptPage {
  explicit ScriptPage(const QUrl& url) {
    view.resize(1000, 700);
    view.show();
    view.set_message_handler([this](const json& m) { messages.push_back(m); });
    loaded = test::load_page(view, url);
  }
  json run(const QString& script) {
    QString error;
    json value = test::run_script_sync(view, script, &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    return value;
  }
  // Injects the page script and waits for its ready message.
  bool inject() {
    view.inject_auto();
    return test::wait_until([&] { return count("yibao_capture_ready") > 0; });
  }
  int count(const std::string& type) const {
    int n = 0;
    for (const auto& m : messages) n += m.value("type", "") == type;
    return n;
  }
  json* bundle() {
    for (auto& m : messages)
      if (m.value("type", "") == "yibao_capture_bundle") return &m;
    return nullptr;
  }
  // The phases posted, "bundle" where the bundle came, and each status's
  // reason or message after a colon.
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& m : messages) {
      const std::string type = m.value("type", "");
      if (type == "yibao_capture_bundle") out.push_back("bundle");
      if (type != "yibao_auto_status") continue;
      std::string p = m.value("phase", "");
      if (m.contains("reason")) p += ":" + m.value("reason", "");
      if (m.contains("message")) p += ":" + m.value("message", "");
      if (m.contains("tabs")) p += ":" + m["tabs"].dump();
      out.push_back(p);
    }
    return out;
  }
  PortalView view;
  std::vector<json> messages;
  bool loaded = false;
};

class PageScripts : public ::testing::Test {
 protected:
  test::ImitationPortal portal_;
};

QString js_string_literal(const std::string& text) { return QString::fromStdString(json(text).dump()); }

// An el-table (header table and body table inside one component) or a
// plain table of the given headings and rows, as HTML.
std::string capture_table_html(const std::vector<std::string>& headings, const std::vector<std::vector<std::string>>& rows,
                       bool component) {
  std::string head, body;
  for (const auto& h : headings) head += "<th><div class='cell'>" + h + "</div></th>";
  for (const auto& r : rows) {
    body += "<tr>";
    for (const auto& c : r) body += "<td><div class='cell'>" + c + "</div></td>";
    body += "</tr>";
  }
  if (!component) return "<table><thead><tr>" + head + "</tr></thead><tbody>" + body + "</tbody></table>";
  return "<div class='el-table'><div class='el-table__header-wrapper'><table class='el-table__header'><thead><tr>" +
         head + "</tr></thead></table></div><div class='el-table__body-wrapper'><table class='el-table__body'><tbody>" +
         body + "</tbody></table></div></div>";
}

TEST_F(PageScripts, ColumnsAreMatchedByExactHeadingFirstThenLongestNameFirst) {
  ScriptPage page(portal_.url("blank.html"));
  ASSERT_TRUE(page.loaded);
  struct Case {
    const char* what;
    std::vector<std::string> wanted;
    std::vector<std::vector<std::string>> headings;  // one list per table
    json mapped;                                     // rows of the first row "a", "b", ... per heading
  };
  // Each table's one row holds the heading's position letter: a, b, c ...
  const std::vector<Case> cases = {
      {"both exact", {"参保单位编号", "参保单位"}, {{"参保单位", "参保单位编号"}},
       json::array({{{"参保单位编号", "b"}, {"参保单位", "a"}}})},
      {"exact, then begins-with (504)", {"参保单位编号", "参保单位"}, {{"参保单位名称", "参保单位编号"}},
       json::array({{{"参保单位编号", "b"}, {"参保单位", "a"}}})},
      {"longest name placed first", {"参保单位", "参保单位编号"}, {{"参保单位编号（新）", "参保单位名称"}},
       json::array({{{"参保单位", "b"}, {"参保单位编号", "a"}}})},
      {"a short heading inside the name (102)", {"人员参保状态"}, {{"姓名", "状态"}},
       json::array({{{"人员参保状态", "b"}}})},
      {"one character never matches by containment", {"人员参保状态"}, {{"态"}}, json::array()},
      {"heading containing the name (303) beats the name beginning with it (202)", {"参保地"},
       {{"参保", "本人参保地址"}}, json::array({{{"参保地", "b"}}})},
      {"name beginning with the heading (202) beats containing it (103)", {"人员参保状态"},
       {{"保状态", "人员"}}, json::array({{{"人员参保状态", "b"}}})},
      {"whitespace in headings is ignored", {"参保地", "人员类型"}, {{"人 员 类 型", "参 保 地"}},
       json::array({{{"参保地", "b"}, {"人员类型", "a"}}})},
      {"a column without heading is empty", {"险种名称", "参保地"}, {{"险种名称"}},
       json::array({{{"险种名称", "a"}, {"参保地", ""}}})},
      {"equal counts: the first table wins", {"单位编号", "单位名称", "险种类型"},
       {{"单位编号", "单位名称", "险种类型"}, {"险种类型", "单位名称", "单位编号"}},
       json::array({{{"单位编号", "a"}, {"单位名称", "b"}, {"险种类型", "c"}}})},
      {"more assigned columns win", {"单位编号", "单位名称", "险种类型"},
       {{"单位编号"}, {"险种类型", "单位名称", "单位编号"}},
       json::array({{{"单位编号", "c"}, {"单位名称", "b"}, {"险种类型", "a"}}})},
      {"nothing wanted maps nothing", {}, {{"险种名称"}}, json::array()},
  };
  for (const auto& c : cases) {
    std::string html;
    for (const auto& headings : c.headings) {
      std::vector<std::string> row;
      for (std::size_t i = 0; i < headings.size(); ++i) row.push_back(std::string(1, char('a' + i)));
      html += capture_table_html(headings, {row}, true);
    }
    page.run("document.getElementById('stage').innerHTML = " + js_string_literal(html) + "; 1");
    json out = page.run(page_capture_js_for(c.wanted));
    EXPECT_EQ(out.value("mapped", json()), c.mapped) << c.what;
  }
}

TEST_F(PageScripts, TableCaptureYieldsEveryTableOfTheDocumentAndTheBestRows) {
  ScriptPage page(portal_.url("blank.html"));
  ASSERT_TRUE(page.loaded);
  const std::string html =
      capture_table_html({"险种名称", "", "人员参保状态"}, {{"城乡居民基本医疗保险", "x", " 暂停参保 "}, {" ", " "}}, false);
  page.run("document.getElementById('stage').innerHTML = " + js_string_literal(html) + "; 1");
  json out = page.run(page_capture_js());
  // Empty headings are left out; a row of only whitespace too; cells are
  // read trimmed from the td; no status filter here.
  EXPECT_EQ(out["tables"], json::parse(R"([{"headers": ["险种名称", "人员参保状态"],
                                             "rows": [["城乡居民基本医疗保险", "x", "暂停参保"]]}])"));
  ASSERT_EQ(out["mapped"].size(), 1u);
  EXPECT_EQ(out["mapped"][0]["险种名称"], "城乡居民基本医疗保险");
  EXPECT_EQ(out["mapped"][0]["人员参保状态"], "x");  // position among the non-empty headings
  EXPECT_EQ(out["mapped"][0]["参保地"], "");
  EXPECT_EQ(out["mapped"][0].size(), PAGE_HEADERS.at("insure").size());
  EXPECT_EQ(out["url"], portal_.url("blank.html").toString().toStdString());
}

TEST_F(PageScripts, QueriesAnswerNoIdAndNoInputAndReportAMissingButton) {
  ScriptPage person(portal_.url("person.html")), no_input(portal_.url("no_input.html")),
      no_button(portal_.url("no_button.html"));
  ASSERT_TRUE(person.loaded && no_input.loaded && no_button.loaded);
  for (ScriptPage* p : {&person, &no_input, &no_button}) ASSERT_TRUE(p->inject());
  EXPECT_EQ(person.messages[0], (json{{"type", "yibao_capture_ready"}, {"rule", COLUMN_RULE}}));

  EXPECT_EQ(person.run("__helinYibaoQueryAndCapture(' \\t ')"), "no_id");
  EXPECT_EQ(person.run("__helinYibaoQueryAndCapture(null)"), "no_id");
  EXPECT_EQ(no_input.run("__helinYibaoQueryAndCapture('430101199001011234')"), "no_input");
  EXPECT_EQ(no_button.run("__helinYibaoQueryAndCapture('4301 0219 9202 0256 78')"), "ok");
  ASSERT_TRUE(test::wait_until([&] { return no_button.phases().size() >= 2; }));
  // The label's input got the number; the certificate-type drop-down (read
  // only, "请选择") and the unit picker were never taken for it.
  EXPECT_EQ(no_button.run("document.getElementById('idno').value"), "430102199202025678");
  // Nothing more happens: a bounded wait, long enough for a sweep started by
  // mistake to have posted its first phase.
  test::settle(1200);
  EXPECT_EQ(person.phases(), (std::vector<std::string>{"error:无身份证", "error:无身份证"}));
  EXPECT_EQ(no_input.phases(), (std::vector<std::string>{"fill", "error:找不到身份证号码输入框"}));
  EXPECT_EQ(no_button.phases(), (std::vector<std::string>{"fill", "error:找不到查询按钮"}));
  EXPECT_EQ(person.run("document.body.dataset.queries"), "");
  EXPECT_EQ(no_input.run("document.body.dataset.queries"), "");
}

TEST_F(PageScripts, SweepsCaptureTheNormalRowsOfTheThreeTabs) {
  // Three pages side by side, each one sweep: a scripted query with a
  // spaced number, a query clicked by hand in the portal's own world (and
  // another number typed into its form while it sweeps), and a manual
  // sweep of a page whose table lies in a frame.
  ScriptPage query(portal_.url("person.html")), hand(portal_.url("person.html")), framed(portal_.url("frame.html"));
  ASSERT_TRUE(query.loaded && hand.loaded && framed.loaded);
  for (ScriptPage* p : {&query, &hand, &framed}) ASSERT_TRUE(p->inject());

  EXPECT_EQ(query.run("__helinYibaoQueryAndCapture(' 4301 0119 9001 0112 34 ')"), "ok");
  test::run_in_page_world(hand.view,
                          "document.getElementById('idno').value = '430101199001011234';"
                          "document.getElementById('query').click(); 'clicked'");
  framed.run("__helinYibaoRunAutoSweep(); 1");

  // A second query while the sweep runs is refused and changes nothing.
  ASSERT_TRUE(test::wait_until([&] { return query.phases().size() >= 4; }));
  EXPECT_EQ(query.run("__helinYibaoQueryAndCapture('430102199202025678')"), "busy");
  ASSERT_TRUE(test::wait_until([&] { return !hand.phases().empty(); }));
  test::run_in_page_world(hand.view, "document.getElementById('idno').value = '430102199202025678'; 'typed'");
  EXPECT_EQ(query.run("document.getElementById('idno').value"), "430101199001011234");

  ASSERT_TRUE(test::wait_until([&] { return query.bundle() && hand.bundle() && framed.bundle(); }));
  test::wait_until([&] { return query.count("yibao_auto_status") >= 7 && framed.count("yibao_auto_status") >= 5; });

  // The page's own click fires the listener, whose sweep starts first; the
  // one 800 ms after the click finds it running.
  EXPECT_EQ(query.phases(), (std::vector<std::string>{"fill", "waiting", "waiting:query_click", "insure",
                                                      "resident_fee", "national_insure", "bundle", "done:3"}));
  EXPECT_EQ(query.run("document.body.dataset.queries"), "430101199001011234");
  json b = *query.bundle();
  EXPECT_EQ(b["reason"], "query_click");
  // The number the result page was queried for, without its blanks: the
  // check page files the bundle only under its holder.
  EXPECT_EQ(b["id_card"], "430101199001011234");
  EXPECT_EQ(b["url"], portal_.url("person.html").toString().toStdString());
  EXPECT_GT(b["ts"].get<double>(), 1.6e12);
  json pages = b["pages"];
  // insure: only the 正常参保 row (not 暂停参保, not "正常 暂停");
  // 参保单位 from the heading 参保单位名称.
  ASSERT_EQ(pages["insure"].size(), 1u);
  EXPECT_EQ(pages["insure"][0]["人员参保状态"], "正常参保");
  EXPECT_EQ(pages["insure"][0]["参保单位"], "长沙县星沙街道");
  EXPECT_EQ(pages["insure"][0]["参保单位编号"], "DW0001");
  EXPECT_EQ(pages["insure"][0].size(), 8u);
  // resident_fee keeps every row, its 暂停 one too.
  ASSERT_EQ(pages["resident_fee"].size(), 2u);
  EXPECT_EQ(pages["resident_fee"][1]["缴费状态"], "暂停");
  EXPECT_EQ(pages["resident_fee"][0]["费款所属期"], "2024");
  EXPECT_EQ(pages["resident_fee"][0]["对应费款所属期起始"], "2024-01-01");
  // national_insure: 参保状态 from the heading 状态, the normal row only.
  ASSERT_EQ(pages["national_insure"].size(), 1u);
  EXPECT_EQ(pages["national_insure"][0]["参保状态"], "正常参保");
  EXPECT_EQ(pages["national_insure"][0]["单位名称"], "长沙县星沙街道");

  // The hand click: the same capture, reason query_click, no "fill".
  EXPECT_EQ(hand.phases().front(), "waiting:query_click");
  EXPECT_EQ((*hand.bundle())["reason"], "query_click");
  EXPECT_EQ((*hand.bundle())["pages"], pages);
  // Another number in the form by the end of the sweep: whose the tables
  // are cannot be told, and the bundle names nobody.
  EXPECT_EQ((*hand.bundle())["id_card"], "");

  // The frame's table is read; without tabs each page maps what is there.
  json f = (*framed.bundle())["pages"];
  EXPECT_EQ((*framed.bundle())["reason"], "manual");
  EXPECT_EQ((*framed.bundle())["id_card"], "");  // no query form on the page
  ASSERT_EQ(f["insure"].size(), 1u);
  EXPECT_EQ(f["insure"][0]["参保地"], "浏阳市");
  EXPECT_EQ(f["resident_fee"], json::array());
  EXPECT_EQ(framed.phases().back(), "done:2");  // the national page takes 人员类型 and 参保状态 too

  // The table-capture script on the swept page: the insure table's rows,
  // without the status filter; it reads no frames.
  json captured = query.run(page_capture_js());
  EXPECT_EQ(captured["mapped"].size(), 3u);
  EXPECT_EQ(captured["tables"].size(), 9u);  // each component and its two inner tables
  EXPECT_EQ(framed.run(page_capture_js())["tables"], json::array());

  // The bundle files as it came: the store keeps the same rows.
  test::UserFolders folders;
  const Record saved = save_capture_bundle(PersonIn{"", "张三", "430101199001011234", "一组", ""}, Record(pages));
  EXPECT_EQ(saved["counts"], (Record{{"insure", 1}, {"resident_fee", 2}, {"national_insure", 1}}));
}

}  // namespace
}  // namespace helin::client::yibao

#endif  // HELIN_HAVE_WEBENGINE
