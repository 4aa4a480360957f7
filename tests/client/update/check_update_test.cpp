// The update check without windows: version numbers, the package choice,
// reading manifests, and the fetch against a manifest server on loopback.
#include "client/update/check_update.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/client/support/client_env.h"

namespace helin::client::check_update {
namespace {

using namespace std::chrono_literals;

// Answers the message of the exception fn throws, or "" when it throws none. Comparing with an
// expected message therefore also checks that something was thrown.
std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Each part between dots counts as the number its leading digits make, or 0 without any: "1.rc1.2"
// gives 1, 0, 2. Short versions are filled up to three parts, a fourth is kept, and a fifth is
// dropped. Blanks around the text and v or V in front of it do not count.
TEST(UpdateVersion, PartsCountTheirLeadingDigits) {
  // A part too large for 64 bits stops at this value instead of wrapping round to a small number.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::vector<std::pair<std::string, Version>> cases = {
      {"1.5.55", {1, 5, 55}},
      {"V1.5.56", {1, 5, 56}},
      {"  vV1.2 \n", {1, 2, 0}},
      {"1.5.55.0", {1, 5, 55, 0}},
      {"1.2.3.4.5", {1, 2, 3, 4}},
      {"1.5.3-beta", {1, 5, 3}},
      {"1.rc1.2", {1, 0, 2}},
      {"rc1", {0, 0, 0}},
      {"", {0, 0, 0}},
      {"..", {0, 0, 0}},
      {"2.007", {2, 7, 0}},
      {"99999999999999999999999.1", {kMax, 1, 0}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_version(text), expected) << text;
}

TEST(UpdateVersion, NewerComparesNumberByNumber) {
  struct Case {
    const char* remote;
    const char* local;
    bool newer;
    bool same;
  };
  const Case cases[] = {
      {"V1.5.56", "1.5.55", true, false},   {"1.5.55", "1.5.55", false, true},
      {"1.5.55.0", "1.5.55", true, false},  {"1.5.6", "1.5.55", false, false},
      {"1.5.3-beta", "1.5.3", false, true}, {"1.rc1", "1.0.0", false, true},
      {"2", "1.99.99", true, false},        {"1.5.55", "1.5.55.1", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_newer(c.remote, c.local), c.newer) << c.remote << " vs " << c.local;
    // Checked apart from is_newer, as "not newer" alone cannot tell an equal version from an older
    // one.
    EXPECT_EQ(parse_version(c.remote) == parse_version(c.local), c.same) << c.remote << " vs " << c.local;
  }
}

// Wraps the entries as a manifest does. They are objects or plain values, not pairs, so the inner
// list becomes a JSON array.
Record items(std::initializer_list<Record> list) { return Record{{"items", Record(list)}}; }
Record pkg(const std::string& id, const std::string& url, const std::string& name = "") {
  return {{"id", id}, {"name", name}, {"url", url}};
}

// The cases pin the order of choice. Windows 7 takes win7_green, then setup, then green, then a
// package whose id or name contains win7 in either case, and otherwise nothing. Other systems have
// a preference list too, but fall back on any package with a url.
TEST(UpdatePackages, ChoiceFollowsThePreferenceListsAndFallsBack) {
  struct Case {
    const char* what;
    Record data;
    bool win7;
    std::string url;  // of the choice; "" for none
  };
  // Each label says which rule the case isolates. Where order matters, the expected package mostly
  // stands second in the list, so simply taking the first entry would fail.
  const Case cases[] = {
      {"win7: win7_green before setup", items({pkg("setup", "u/s"), pkg("win7_green", "u/w")}), true, "u/w"},
      {"win7: setup before green", items({pkg("green", "u/g"), pkg("setup", "u/s")}), true, "u/s"},
      {"win7: a standalone zip is not for it", items({pkg("standalone-zip", "u/z")}), true, ""},
      {"win7: another id naming win7", items({pkg("portable", "u/x"), pkg("Win7-Portable", "u/p")}), true, "u/p"},
      {"win7: a name naming win7", items({pkg("portable", "u/x", "禾邻 WIN7 绿色版")}), true, "u/x"},
      {"other: green before network-zip", items({pkg("network-zip", "u/n"), pkg("green", "u/g")}), false, "u/g"},
      {"other: any package with a url", items({pkg("beta", ""), pkg("nightly", "u/b")}), false, "u/b"},
      {"other: win7 packages are fine too", items({pkg("win7_setup", "u/w")}), false, "u/w"},
      {"a later entry with the same id wins", items({pkg("setup", "u/1"), pkg("setup", "u/2")}), false, "u/2"},
      {"an empty url is passed over", items({pkg("setup", ""), pkg("green", "u/g")}), false, "u/g"},
      {"entries that are not objects", items({"setup", 7, nullptr, pkg("green", "u/g")}), false, "u/g"},
      {"items not a list", Record{{"items", {{"id", "setup"}, {"url", "u/s"}}}}, false, ""},
      {"no items", Record::object(), false, ""},
  };
  for (const Case& c : cases) {
    const Record choice = pick_download(c.data, c.win7);
    // A null choice is read as "", so one comparison covers both the right package and no package
    // at all.
    EXPECT_EQ(choice.is_null() ? "" : text_at(choice, "url"), c.url) << c.what;
  }
}

// Three refusals with their own messages: text that is not JSON, JSON that is not an object, and
// text that is too large.
TEST(UpdateManifest, ReaderRefusesWhatIsNotAManifestObject) {
  EXPECT_EQ(error_of([] { read_manifest("<html>502 Bad Gateway</html>"); }), "版本信息无法解析（不是 JSON）");
  EXPECT_EQ(error_of([] { read_manifest(""); }), "版本信息无法解析（不是 JSON）");
  EXPECT_EQ(error_of([] { read_manifest(R"(["1.5.56"])"); }), "版本信息格式无效");
  EXPECT_EQ(error_of([] { read_manifest("\"1.5.56\""); }), "版本信息格式无效");
  // Well-formed JSON, yet refused for its size: 100,000 nested arrays must not reach a parser that
  // could run deep on them.
  EXPECT_EQ(error_of([] { read_manifest(std::string(100000, '[') + std::string(100000, ']')); }), "版本信息过大");
  // The string alone has MAX_MANIFEST_BYTES characters, so the braces and the key around it push
  // the text over the limit.
  EXPECT_EQ(error_of([] { read_manifest("{\"message\": \"" + std::string(MAX_MANIFEST_BYTES, 'x') + "\"}"); }),
            "版本信息过大");

  // Bytes that are not UTF-8 are replaced, not refused.
  const Record m = read_manifest("{\"versionName\": \"1.5.56\", \"message\": \"修\xE5\xA4!\xFF\"}");
  // E5 A4 starts a three-byte character that never ends: each of the two bytes becomes U+FFFD, the
  // "!" after them survives, and the lone FF becomes one more.
  EXPECT_EQ(m["message"], "修\xEF\xBF\xBD\xEF\xBF\xBD!\xEF\xBF\xBD");

  Record many = Record::object();
  many["items"] = Record::array();
  for (int i = 0; i < 200; ++i) many["items"].push_back(pkg("p" + std::to_string(i), "u"));
  // A list that is too long is cut, not refused; the 200 entries prove this only while MAX_ITEMS
  // is below 200.
  EXPECT_EQ(read_manifest(many.dump())["items"].size(), MAX_ITEMS);
}

// Checks one manifest twice: first with a blank versionName and no portal address, then with both
// filled in and the local version equal to the remote one.
TEST(UpdateManifest, ResultNamesTheVersionThePackageAndThePortal) {
  Record m = Record::parse(R"({"version": "1.5.56", "versionName": " ", "message": "修复若干问题",
    "updatedAt": "2026-09-10 09:00", "items": [{"id": "setup", "name": "安装版", "url": "https://h/s.exe"}, "x", 3]})");
  Record r = check_result(m, "1.5.55", false);
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["local"], "1.5.55");
  EXPECT_EQ(r["remote"], "1.5.56");  // versionName empty: version
  EXPECT_EQ(r["newer"], true);
  EXPECT_EQ(r["same"], false);
  EXPECT_EQ(r["message"], "修复若干问题");
  EXPECT_EQ(r["updatedAt"], "2026-09-10 09:00");
  EXPECT_EQ(r["preferred"]["id"], "setup");
  // The manifest lists three entries; "x" and 3 are not objects and are dropped here, while raw
  // below keeps the manifest as it came.
  EXPECT_EQ(r["items"].size(), 1u);
  EXPECT_EQ(r["portal"], PORTAL_PAGE);
  EXPECT_EQ(r["raw"], m);
  EXPECT_EQ(r["win7"], false);

  // versionName now wins over version, which still says 1.5.56. The result keeps the text with its
  // "v", yet the comparison finds it equal to 1.5.55.
  m["versionName"] = "v1.5.55";
  m["portalUrl"] = "https://h/site/";
  r = check_result(m, "1.5.55", true);
  EXPECT_EQ(r["remote"], "v1.5.55");
  EXPECT_EQ(r["newer"], false);
  EXPECT_EQ(r["same"], true);
  EXPECT_EQ(r["preferred"]["id"], "setup");  // a Windows 7 client falls back on the ordinary setup
  EXPECT_EQ(r["portal"], "https://h/site/");

  // An empty string and a null both count as no version, and without one the check throws instead
  // of answering "not newer".
  EXPECT_EQ(error_of([] { check_result(Record{{"versionName", ""}, {"version", nullptr}}, "1.5.55", false); }),
            "远程未提供版本号");
}

TEST(UpdateManifest, FetchSendsNoCacheHeadersAndATimeStamp) {
  test::StubServer site;
  // The handler runs on a server thread, so what it records is written and read under this lock.
  std::mutex mu;
  httplib::Headers seen_headers;
  httplib::Params seen_params;
  site.http.Get("/downloads/helin.version.json", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mu);
    seen_headers = req.headers;
    seen_params = req.params;
    res.set_content(R"({"versionName": "1.5.56"})", "application/json");
  });
  site.http.Get("/broken", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  site.start();

  // Taken before the fetch as the lower bound for the time stamp in t.
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  // The address already has a query, so the time stamp must be added to channel=x and not replace
  // it.
  EXPECT_EQ(fetch_remote_version(site.url() + "/downloads/helin.version.json?channel=x")["versionName"], "1.5.56");
  {
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(seen_params.find("channel")->second, "x");
    ASSERT_EQ(seen_params.count("t"), 1u);
    EXPECT_GE(std::stoll(seen_params.find("t")->second), before);
    EXPECT_EQ(seen_headers.find("User-Agent")->second, "HelinClient/1.0");
    EXPECT_EQ(seen_headers.find("Cache-Control")->second, "no-cache");
    EXPECT_EQ(seen_headers.find("Pragma")->second, "no-cache");
  }
  // The same manifest through the whole check: 1.5.56 from the server against 1.5.55 here.
  EXPECT_EQ(check_update("1.5.55", false, site.url() + "/downloads/helin.version.json")["newer"], true);

  EXPECT_EQ(error_of([&] { fetch_remote_version(site.url() + "/broken"); }), "更新服务器回复 HTTP 500");
  EXPECT_EQ(error_of([] { fetch_remote_version("ftp://h/helin.version.json"); }),
            "更新地址无效：ftp://h/helin.version.json");
  // An update server out of reach: the clerk reads the system's words, the
  // library's name for the failure ("Connection") stands in the log only.
  const int port = test::free_port();
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(port) + "/v.json";
  EXPECT_EQ(error_of([&] { fetch_remote_version(unreachable); }), "无法连接更新服务器，请检查网络");
  // The log names scheme, host and port without the path /v.json, followed by the library's word.
  EXPECT_NE(test::client_log_text().find("无法连接更新服务器 http://127.0.0.1:" + std::to_string(port) + "：Connection"),
            std::string::npos)
      << test::client_log_text();
}

// The server holds its answer back, a second thread cancels once the request has arrived, and the
// fetch must then end with the cancel message while the server is still holding.
TEST(UpdateManifest, CancelStopsAFetchThatHangs) {
  // Declared before the server, so they outlive its threads: a handler still
  // waiting when the test ends reads them until the server has stopped.
  std::atomic<bool> arrived{false}, release{false};
  test::StubServer site;
  // Hangs until the test lets it go (or the one deadline passes): a fetch
  // that ends before has not waited for the answer.
  site.http.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    // Tells the canceller that the request is under way; cancelling earlier would test only a
    // transfer that was cancelled before its start.
    arrived = true;
    const auto deadline = std::chrono::steady_clock::now() + test::deadline();
    while (!release && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    res.set_content("{}", "application/json");
  });
  site.start();
  Transfer transfer;
  // Cancelled while the fetch waits for the answer.
  std::thread canceller([&] {
    // Cancels after the deadline even if no request arrived, so the thread ends and the join below
    // returns.
    const auto deadline = std::chrono::steady_clock::now() + test::deadline();
    while (!arrived && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    transfer.cancel();
  });
  EXPECT_EQ(error_of([&] { fetch_remote_version(site.url() + "/slow", &transfer); }), "已取消");
  EXPECT_FALSE(release);  // the server had not answered
  // The checks before this are EXPECTs, which do not leave the test, so the thread is joined even
  // when they fail; destroying it unjoined would end the program.
  canceller.join();
  // Frees the waiting handler. From here on /slow would answer at once with a valid "{}", so the
  // second cancel message can only come from the state kept in transfer.
  release = true;
  // Once cancelled, later transfers through it fail at once.
  EXPECT_EQ(error_of([&] { fetch_remote_version(site.url() + "/slow", &transfer); }), "已取消");
}

}  // namespace
}  // namespace helin::client::check_update
