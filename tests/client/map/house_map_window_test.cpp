// The house map window against a real in-process server on a seeded
// register, with a loopback tile server that counts its requests and a
// loopback pass-through in front of the API that can refuse the village
// record and keeps the position writes it forwards.
#include "client/map/house_map_window.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

#include "client/app/style.h"
#include "client/map/slippy_map.h"
#include "client/map/tile_store.h"
#include "client/net/api.h"
#include "client/pages/list_page.h"
#include "client/shell/main_page.h"
#include "client/widgets/window_parts.h"
#include "tests/client/support/client_env.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

// One plain colour is enough, because the tests look at counters and markers and not at the
// picture. The buffer has to be open for writing before the image is encoded into it.
std::string tile_png() {
  QImage image(256, 256, QImage::Format_RGB32);
  image.fill(QColor("#3C6E47"));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// Serves a small picture at each source's path and counts the requests.
struct TileServer {
  TileServer() {
    const std::string png = tile_png();
    // The picture is captured by value, since the handler runs long after the constructor's local
    // is gone. The routes are registered before the server starts.
    auto serve = [this, png](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.set_content(png, "image/png");
    };
    stub.http.Get("/appmaptile", serve);
    stub.http.Get(R"(/ArcGIS/rest/services/World_Imagery/MapServer/tile/\d+/\d+/\d+)", serve);
    stub.http.Get(R"(/vt/.*)", serve);
    stub.start();
  }
  // Atomic because the server's threads count while the test reads. It is declared before the stub
  // and so destroyed after it.
  std::atomic<int> hits{0};
  test::StubServer stub;
};

// Forwards every request to the API server; GET /api/org answers 503 while
// `refuse_org` holds. Keeps the bodies of the position writes.
struct PassThrough {
  explicit PassThrough(std::string upstream) : upstream_(std::move(upstream)) {
    auto forward = [this](const httplib::Request& req, httplib::Response& res) {
      // The flag is read on each request, so a test can refuse the record while a window opens and
      // let it through later, without a new server.
      if (req.method == "GET" && req.path == "/api/org" && refuse_org) {
        res.status = 503;
        res.set_content(R"({"detail":"村庄信息暂不可读"})", "application/json");
        return;
      }
      if (req.method == "PUT" && req.path.find("/location") != std::string::npos) {
        // The body is kept before the request is forwarded. A write the API refuses is therefore
        // recorded too, and once the client has its reply the body is already in the list.
        std::lock_guard lock(mu);
        writes.push_back(Json::parse(req.body));
      }
      test::forward_request(upstream_, req, res);
    };
    stub.http.Get(".*", forward);
    stub.http.Put(".*", forward);
    stub.start();
  }
  // Returns a copy taken under the lock, so the caller can look through it while the server's
  // threads go on adding. Each call is a new snapshot.
  std::vector<Json> puts() {
    std::lock_guard lock(mu);
    return writes;
  }
  std::atomic<bool> refuse_org{false};
  std::mutex mu;
  std::vector<Json> writes;
  test::StubServer stub;

 private:
  std::string upstream_;
};

QFont map_font(int size, const char* weight) { return _font(size, weight); }

class HouseMap : public ::testing::Test {
 protected:
  // Each test starts signed in as admin, with tiles from the loopback server and the office at
  // 28.2, 112.9. Tests that need another user, record or tile address change it before they open a
  // window.
  void SetUp() override {
    if (C.empty()) apply_theme_to(C);
    reg_.sign_in("admin");
    point_tiles_at(tiles_->stub.url());
    set_org("青山村", "430102", "山清水秀", "28.2000000", "112.9000000");
  }
  void TearDown() override {
    // Collects the windows by object name, so those left open by a test that stopped at a failed
    // assertion are closed as well.
    std::vector<QWidget*> open;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "HouseMapWindow") open.push_back(w);
    EXPECT_TRUE(close_and_wait(open));
  }
  // Closes the windows and waits until they have deleted themselves.
  static bool close_and_wait(const std::vector<QWidget*>& windows) {
    // A QPointer turns null when its widget is destroyed, which makes the deletion visible; a raw
    // pointer would dangle. They are taken before close(), while the widgets surely exist. An
    // empty list succeeds at once.
    std::vector<QPointer<QWidget>> closing(windows.begin(), windows.end());
    for (QWidget* w : windows) w->close();
    return test::wait_until([&] {
      return std::all_of(closing.begin(), closing.end(), [](const QPointer<QWidget>& w) { return w.isNull(); });
    });
  }
  void point_tiles_at(const std::string& base) {
    save_settings({{"tile_amap_url", base + "/appmaptile?style=6&x={x}&y={y}&z={z}"},
                   {"tile_esri_url", base + "/ArcGIS/rest/services/World_Imagery/MapServer/tile/{z}/{y}/{x}"},
                   {"tile_google_url", base + "/vt/lyrs=s&hl=zh-CN&x={x}&y={y}&z={z}&s=Ga"}});
  }
  void set_org(const std::string& name, const std::string& code, const std::string& intro, const std::string& lat,
               const std::string& lng) {
    for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
             {"village_name", name}, {"village_code", code}, {"village_intro", intro}, {"office_lat", lat}, {"office_lng", lng}}) {
      // Deleting first makes this work whether or not the key has a row. An empty value is stored
      // as an empty row, not left out.
      reg_.sql("DELETE FROM app_settings WHERE k = %s", {k});
      reg_.sql("INSERT INTO app_settings (k, v) VALUES (%s, %s)", {k, v});
    }
  }
  std::string setting(const char* k) {
    auto rows = reg_.sql("SELECT v FROM app_settings WHERE k = %s", {k});
    // A missing key and an empty value both read as "", so a test that expects "" accepts either.
    return rows.empty() ? "" : as_text(rows[0]["v"]);
  }
  // `n` houses in building "1", room 1001 up; the first `placed` of them
  // placed around the office, further out the later they come.
  void seed_houses(int n, int placed) {
    for (int i = 0; i < n; ++i) {
      // Houses past the first `placed` keep null coordinates. Ids start at 1: house 1 is room 1001
      // at 28.2001, and house 3 is room 1003 with the label 1-1-1003.
      Json lat = nullptr, lng = nullptr;
      if (i < placed) {
        lat = 28.2 + 0.0001 * (i + 1);
        lng = 112.9;
      }
      reg_.sql("INSERT INTO houses (id, building, unit, room_no, address, lat, lng) VALUES (%s, '1', '1', %s, %s, %s, %s)",
               {i + 1, std::to_string(1001 + i), "青山村" + std::to_string(i + 1) + "号", lat, lng});
    }
  }
  // Throws when the house has no row, so it suits houses that are expected to exist.
  Json house_row(int id) { return reg_.sql("SELECT lat, lng FROM houses WHERE id = %s", {id}).at(0); }

  HouseMapWindow* open(bool can_write, bool is_admin, Record org = Record::object(), Api* via = nullptr) {
    // The windows already open are remembered, because open_house_map's result is not used here
    // and a second window carries the same object name. The one not in the set is the new one.
    std::set<QWidget*> before;
    for (QWidget* w : QApplication::topLevelWidgets()) before.insert(w);
    open_house_map(nullptr, via ? *via : api(), can_write, is_admin, C, map_font, org);
    HouseMapWindow* win = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (!before.count(w) && w->objectName() == "HouseMapWindow") win = qobject_cast<HouseMapWindow*>(w);
    // Returns only when a full list has been loaded and its markers are in, so a test can check
    // counts straight away. A window that does not get there in time gives nullptr, which the
    // tests assert against.
    if (win && !test::wait_until([&] { return win->full_lists_done() >= 1 && !win->placing(); })) return nullptr;
    return win;
  }
  // Waits until the map has asked for every tile of its view and heard back.
  static bool tiles_settled(HouseMapWindow* win) {
    // No fetch is in flight before the map has asked for its first tile either, so the second
    // condition keeps the wait from ending too early. It therefore suits a view that needs the
    // network, not one served from the store.
    return test::wait_until([&] { return win->map()->fetches_in_flight() == 0 && win->map()->counts().requested > 0; });
  }
  static size_t house_markers(const HouseMapWindow* win) {
    size_t n = 0;
    for (const auto& [key, m] : win->map()->markers()) n += !m.office;
    return n;
  }
  static QPushButton* button(HouseMapWindow* win, const char* name) { return win->findChild<QPushButton*>(name); }

  // A settings folder of this test's own: the tile store and the tile
  // addresses live there. (Only that folder: the register's template stays
  // where the other tests find it.)
  struct SettingsFolder {
    // Members are built in the order declared, so the folder exists before this body runs, and the
    // variable is set before reg_ and tiles_ are built. On the way out the old value returns
    // before the folder is removed.
    SettingsFolder() : old(qgetenv("XDG_CONFIG_HOME")) { qputenv("XDG_CONFIG_HOME", dir.path().toUtf8()); }
    ~SettingsFolder() { qputenv("XDG_CONFIG_HOME", old); }
    QTemporaryDir dir;
    QByteArray old;
  } folders_;
  test::RegisterServer reg_;
  // Held by pointer so that a test can take the tile service down with reset() while its windows
  // stay open.
  std::unique_ptr<TileServer> tiles_ = std::make_unique<TileServer>();
};

TEST_F(HouseMap, StoresFetchedTilesAndDrawsThemLaterWithoutTheNetwork) {
  seed_houses(3, 2);
  test::Boxes boxes;
  HouseMapWindow* first = open(true, true, Record{{"village_name", "青山村"}});
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->windowTitle(), "房屋卫星地图");
  EXPECT_FALSE(first->isModal());
  EXPECT_EQ(first->size(), QSize(1100, 720));
  // The two views a window shows while it opens (zoom 15, then 16 once loaded).
  const LatLng office = first->to_map({28.2, 112.9});
  // Both zooms are visited so that the store holds what the second window will need. Had one been
  // left out, that window would have to ask for tiles and its count of requests would not stay at
  // 0.
  for (int zoom : {15, 16}) {
    first->map()->set_view(office.lat, office.lng, zoom);
    ASSERT_TRUE(tiles_settled(first));
    ASSERT_TRUE(test::wait_until([&] { return first->map()->tiles_missing() == 0; })) << zoom;
  }
  EXPECT_GT(tiles_->hits.load(), 0);
  // Equal counts mean that no request failed. The store in this test's own folder began empty, so
  // its total has to match as well.
  EXPECT_EQ(first->map()->counts().stored, first->map()->counts().requested);
  EXPECT_EQ(TileStore(map_tiles_path()).count(), first->map()->counts().stored);

  tiles_.reset();  // the tile service is gone
  HouseMapWindow* second = open(true, true, Record{{"village_name", "青山村"}});
  ASSERT_NE(second, nullptr);
  // Waiting for a tile read from the store keeps the wait from ending before the map has looked
  // for tiles at all.
  ASSERT_TRUE(test::wait_until(
      [&] { return second->map()->counts().from_store > 0 && second->map()->tiles_missing() == 0; }));
  EXPECT_EQ(second->map()->fetches_in_flight(), 0);
  EXPECT_EQ(second->map()->counts().requested, 0);
  EXPECT_GT(second->map()->counts().from_store, 0);
  EXPECT_TRUE(first->isVisible());  // several windows at once
  EXPECT_TRUE(boxes.seen.empty());
}

TEST_F(HouseMap, WorksWithoutTileServiceOrStoredTiles) {
  tiles_.reset();
  // Points the addresses at a port with nothing listening, so that requests fail on this machine
  // and do not go out to the real services.
  point_tiles_at("http://127.0.0.1:" + std::to_string(test::free_port()));
  seed_houses(3, 2);
  test::Boxes boxes;
  HouseMapWindow* win = open(true, true);
  ASSERT_NE(win, nullptr);
  EXPECT_EQ(win->status_label()->text(), "共 3 套 · 已标注 2 · 高德快瓦片");
  // A filled dot marks a house with a position, a hollow one a house without. Two of the three
  // were seeded with one, which matches the status line and the marker count.
  EXPECT_EQ(win->list_labels(), (QStringList{"● 1-1-1001", "● 1-1-1002", "○ 1-1-1003"}));
  EXPECT_EQ(house_markers(win), 2u);
  ASSERT_TRUE(tiles_settled(win));
  // The count of requests is noted once the failures are in. It must stand still while the same
  // view is redrawn and grow after the view moves by 0.001 degree.
  const int asked = win->map()->counts().requested;
  EXPECT_EQ(win->map()->counts().failed, asked);
  EXPECT_GT(win->map()->tiles_missing(), 0);
  // A failed tile is not asked again while the view stays...
  win->map()->update();
  win->place_all_markers();
  ASSERT_TRUE(test::wait_until([&] { return !win->placing(); }));
  QCoreApplication::sendPostedEvents();  // a tile plan those queued has run, and would have asked by now
  EXPECT_EQ(win->map()->counts().requested, asked);
  // ...and is once the view moves.
  win->map()->set_view(win->map()->center_lat() + 0.001, win->map()->center_lng(), win->map()->zoom());
  ASSERT_TRUE(test::wait_until([&] { return win->map()->counts().requested > asked; }));

  // Selecting, clicking and saving work as online.
  win->select_house(3);
  EXPECT_EQ(win->status_label()->text(), "已选：1-1-1003  — 点击地图放置标注");
  win->on_map_click(28.2, 112.91);
  ASSERT_TRUE(win->pending().has_value());
  EXPECT_TRUE(win->status_label()->text().startsWith("待保存房屋标注："));
  button(win, "map_save_mark")->click();
  ASSERT_TRUE(test::wait_until([&] { return win->status_label()->text() == "已保存标注"; }));
  // House 3 was seeded without a position, so a value here shows that the save reached the
  // register.
  EXPECT_FALSE(house_row(3)["lat"].is_null());
  EXPECT_TRUE(boxes.seen.empty());
}

TEST_F(HouseMap, StoresClicksInWgs84WhateverTheSource) {
  seed_houses(3, 1);
  // The window talks through the pass-through, so the test can compare what was sent with what the
  // register then holds. The separate Api object needs the signed-in token handed to it.
  PassThrough pass(api().base());
  Api via(pass.stub.url());
  via.set_token(api().token());
  test::Boxes boxes;
  HouseMapWindow* win = open(true, true, Record::object(), &via);
  ASSERT_NE(win, nullptr);
  const double click_lat = 28.25, click_lng = 112.95;
  // The same map coordinates mean different places on the ground: "amap" draws in GCJ-02, so the
  // click is converted, while the other two already show WGS-84. Each round ends by switching the
  // source, and three switches lead back to "amap".
  for (const char* source : {"amap", "esri", "google"}) {
    ASSERT_EQ(win->tile(), source);
    win->select_house(2);
    win->on_map_click(click_lat, click_lng);
    const size_t before = pass.puts().size();
    win->save_mark();
    // Both conditions are needed: the count shows that this round's write has passed through, the
    // text that the window has dealt with the reply.
    ASSERT_TRUE(test::wait_until([&] { return pass.puts().size() == before + 1 && win->status_label()->text() == "已保存标注"; }));
    const auto want = std::string(source) == "amap" ? geo_conv::gcj02_to_wgs84(click_lat, click_lng)
                                                    : geo_conv::LatLng{click_lat, click_lng};
    EXPECT_NEAR(pass.puts().back()["lat"].get<double>(), want.lat, 1e-9) << source;
    // The stored value gets the looser tolerance of 1e-7 degree, which is about 1 cm.
    EXPECT_NEAR(house_row(2)["lat"].get<double>(), want.lat, 1e-7) << source;
    EXPECT_NEAR(house_row(2)["lng"].get<double>(), want.lng, 1e-7) << source;
    // The marker stands at the stored point in the datum shown.
    const MapMarker& m = win->map()->markers().at("house:2");
    EXPECT_NEAR(m.lat, win->to_map(want).lat, 1e-9);
    win->toggle_tile();
  }
  EXPECT_EQ(win->tile(), "amap");

  // A real click on the map reads the point under the cursor.
  win->select_house(3);
  const QPoint at(120, 90);
  double lat = 0, lng = 0;
  // point_at gives the coordinates in the datum shown, so the expected pending point is their
  // conversion to WGS-84, "amap" being the source again.
  win->map()->point_at(at, lat, lng);
  QTest::mouseClick(win->map(), Qt::LeftButton, {}, at);
  ASSERT_TRUE(win->pending().has_value());
  EXPECT_NEAR(win->pending()->lat, geo_conv::gcj02_to_wgs84(lat, lng).lat, 1e-12);

  // Saving without a new click sends the stored position again.
  win->select_house(1);
  win->save_mark();
  ASSERT_TRUE(test::wait_until([&] { return win->status_label()->text() == "已保存标注"; }));
  // The position goes out as it was stored. Another datum conversion here would move the house by
  // hundreds of metres with each save.
  EXPECT_NEAR(pass.puts().back()["lat"].get<double>(), 28.2001, 1e-9);
  EXPECT_NEAR(pass.puts().back()["lng"].get<double>(), 112.9, 1e-9);

  // A double click on "保存房屋标注" (both clicks before the reply can
  // come) sends the position once: the write runs with its button busy.
  win->select_house(2);
  win->on_map_click(28.3, 112.9);
  const size_t sent = pass.puts().size();
  QPushButton* save = button(win, "map_save_mark");
  save->click();
  save->click();
  ASSERT_TRUE(test::wait_until([&] { return win->status_label()->text() == "已保存标注"; }));
  // Waits for the workers so that a second write, had there been one, would be in the count before
  // it is checked.
  EXPECT_TRUE(test::wait_workers_done());
  EXPECT_EQ(pass.puts().size(), sent + 1);
  EXPECT_TRUE(save->isEnabled());

  // A refused save keeps the old position.
  win->select_house(1);
  // The row is removed behind the window's back, so the window still lists the house and the
  // server has to refuse the save.
  reg_.sql("DELETE FROM houses WHERE id = 1");
  win->on_map_click(29.0, 113.0);
  win->save_mark();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen.back().title, "保存失败");
  EXPECT_EQ(boxes.seen.back().text, "房屋不存在");
  // The window's own list must still hold the old value, so it may take over a new position only
  // after the server has accepted it.
  EXPECT_NEAR(coordinate_of(win->items()[0]["lat"]).value(), 28.2001, 1e-9);

  // Clearing asks, then the house loses its position.
  win->select_house(2);
  win->clear_mark();
  ASSERT_TRUE(test::wait_until([&] { return win->status_label()->text() == "已清除"; }));
  EXPECT_EQ(boxes.seen.back().title, "清除标注");
  EXPECT_EQ(boxes.seen.back().text, "清除「1-1-1002」的地图标注？");
  EXPECT_TRUE(house_row(2)["lat"].is_null());
  // Clearing goes through the same location write as saving, with null coordinates.
  EXPECT_TRUE(pass.puts().back()["lat"].is_null());
  EXPECT_EQ(win->map()->markers().count("house:2"), 0u);
  EXPECT_TRUE(win->list_labels().contains("○ 1-1-1002"));
}

TEST_F(HouseMap, MarksTheTwoHundredNearestWithAnOfficeAndTheFirstTwoHundredWithout) {
  // The update that follows turns the distances round: house 1 goes from 28.2001 to 28.2999 and
  // house 250 from 28.2250 to 28.2750. The nearest 200 are then ids 51 to 250, and taking the
  // first 200 of the list would be caught.
  seed_houses(250, 250);
  // The nearest houses to the office come last in list order.
  reg_.sql("UPDATE houses SET lat = 28.3 - lat + 28.2 WHERE 1 = 1");
  reg_.sql("UPDATE houses SET building = '东山湾新村第一居民小组集中安置区' WHERE id = 250");
  HouseMapWindow* win = open(true, true);
  ASSERT_NE(win, nullptr);
  EXPECT_TRUE(win->status_label()->text().endsWith(" · 地图仅显示附近200个标点")) << win->status_label()->text().toStdString();
  EXPECT_EQ(house_markers(win), 200u);
  for (int id = 51; id <= 250; ++id) EXPECT_EQ(win->map()->markers().count("house:" + std::to_string(id)), 1u) << id;
  // The building name has 16 characters, so a cut at 18 leaves it with "-1" after it. The length
  // is counted in code points, not in UTF-16 units.
  EXPECT_EQ(win->map()->markers().at("house:250").text, cut_chars("东山湾新村第一居民小组集中安置区-1-1250", 18));
  EXPECT_EQ(win->map()->markers().at("house:250").text.toUcs4().size(), 18);
  EXPECT_EQ(win->map()->markers().at("office").text, "村委会·青山村");
  win->close();

  // Empty coordinates leave no office to measure from, so the next window marks the first 200 in
  // list order, and its status line does not speak of nearby points.
  set_org("青山村东山湾新村第一居民小组联合议事会", "", "", "", "");
  HouseMapWindow* plain = open(true, true);
  ASSERT_NE(plain, nullptr);
  EXPECT_FALSE(plain->status_label()->text().contains("200个标点"));
  EXPECT_EQ(house_markers(plain), 200u);
  EXPECT_EQ(plain->map()->markers().count("office"), 0u);
  for (int i = 0; i < 200; ++i)
    EXPECT_EQ(plain->map()->markers().count("house:" + std::to_string(record_id(plain->items()[i]))), 1u) << i;
  // "村委会·" and the name, cut to 20 characters.
  EXPECT_EQ(office_marker_text(plain->org()), "村委会·青山村东山湾新村第一居民小组联合");
}

TEST_F(HouseMap, RefreshesAndSwitchesDuringPlacementLeaveOneMarkerPerHouse) {
  seed_houses(250, 250);
  HouseMapWindow* win = open(true, true);
  ASSERT_NE(win, nullptr);
  // Kept as a baseline, since the load at opening has already counted. The wait further down needs
  // a full list beyond this one.
  const int full = win->full_lists_done();
  button(win, "map_refresh")->click();
  button(win, "map_refresh")->click();
  // The first refresh is overtaken by the second; switch while its markers go in.
  ASSERT_TRUE(test::wait_until([&] { return win->loads_done() >= 2; }));
  button(win, "map_toggle_tile")->click();
  EXPECT_TRUE(win->status_label()->text().startsWith("已切换：ESRI"));
  ASSERT_TRUE(test::wait_until([&] { return win->full_lists_done() > full && !win->placing(); }));
  // The overtaken refresh's late answer is in too, and placed nothing more.
  ASSERT_TRUE(test::wait_workers_done());
  // A late answer could still have started a placement after the workers were done, so the marks
  // are checked only when none is running.
  ASSERT_TRUE(test::wait_until([&] { return !win->placing(); }));
  EXPECT_EQ(house_markers(win), 200u);
  // Every marker stands in the datum now shown (ESRI draws in WGS-84).
  for (const auto& [key, m] : win->map()->markers()) {
    if (m.office) continue;
    // The key is "house:" and the id. The prefix has six characters, so "house:51" gives 51.
    const std::int64_t id = std::stoll(key.substr(6));
    const Json row = house_row(static_cast<int>(id));
    EXPECT_NEAR(m.lat, row["lat"].get<double>(), 1e-9) << key;
  }
}

TEST_F(HouseMap, OfficeWritesKeepTheStoredRecordWhenItWasUnreadableAtOpening) {
  seed_houses(2, 1);
  PassThrough pass(api().base());
  Api via(pass.stub.url());
  via.set_token(api().token());
  // Set before the window opens, so its own reading of the village record fails and it is left
  // with the name passed to open().
  pass.refuse_org = true;
  test::Boxes boxes;
  HouseMapWindow* win = open(true, true, Record{{"village_name", "青山村"}}, &via);
  ASSERT_NE(win, nullptr);
  EXPECT_FALSE(win->org().contains("village_intro"));  // the copy stayed the login's
  pass.refuse_org = false;

  // "设为村委会" with a clicked point and no house selected.
  win->on_map_click(28.3, 113.0);
  EXPECT_TRUE(win->status_label()->text().endsWith(" — 可「设为村委会」或先选房屋"));
  button(win, "map_set_office")->click();
  ASSERT_TRUE(test::wait_until([&] { return win->status_label()->text() == "村委会位置已保存，下次打开地图将定位到此"; }));
  ASSERT_FALSE(boxes.seen.empty());
  EXPECT_EQ(boxes.seen.back().title, "设为村委会");
  EXPECT_TRUE(boxes.seen.back().text.startsWith("将此处设为村委会？\n"));
  const auto want = geo_conv::gcj02_to_wgs84(28.3, 113.0);
  EXPECT_NEAR(std::stod(setting("office_lat")), want.lat, 1e-6);
  // The window never saw the code and the intro. A write filled from its own copy alone could not
  // have carried them, so these checks guard the fields the user did not touch.
  EXPECT_EQ(setting("village_name"), "青山村");
  EXPECT_EQ(setting("village_code"), "430102");
  EXPECT_EQ(setting("village_intro"), "山清水秀");
  EXPECT_EQ(win->map()->markers().count("office"), 1u);
  EXPECT_EQ(win->map()->zoom(), 17);

  button(win, "map_clear_office")->click();
  ASSERT_TRUE(test::wait_until([&] { return win->status_label()->text() == "已清除村委会坐标"; }));
  EXPECT_EQ(setting("office_lat"), "");
  EXPECT_EQ(setting("village_intro"), "山清水秀");
  EXPECT_EQ(setting("village_code"), "430102");
  EXPECT_EQ(win->map()->markers().count("office"), 0u);

  // When the record cannot be read just before the write, nothing is written.
  pass.refuse_org = true;
  const size_t seen = boxes.seen.size();
  button(win, "map_set_office")->click();
  // Two more boxes are expected: the question whether to set the office, then the failure. The
  // position was cleared above, so it must still be empty afterwards.
  ASSERT_TRUE(boxes.wait_for(seen + 2));
  EXPECT_EQ(boxes.seen.back().title, "失败");
  EXPECT_EQ(boxes.seen.back().text, "村庄信息暂不可读");
  EXPECT_EQ(setting("office_lat"), "");
}

TEST_F(HouseMap, RefusesOfficeWritesToOthersAndWithoutAName) {
  seed_houses(1, 1);
  test::Boxes boxes;
  reg_.sign_in("staff");
  HouseMapWindow* staff = open(true, false);
  ASSERT_NE(staff, nullptr);
  EXPECT_EQ(button(staff, "map_set_office"), nullptr);
  EXPECT_NE(button(staff, "map_save_mark"), nullptr);
  // Staff have no button for this, so the method is called directly: the right is checked inside
  // it as well, and not just by leaving the button out.
  staff->set_office();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen.back().title, "提示");
  EXPECT_EQ(boxes.seen.back().text, "仅管理员可设置村委会位置");
  staff->clear_office();
  ASSERT_TRUE(test::wait_workers_done());  // every reply is in: no box follows
  EXPECT_EQ(boxes.seen.size(), 1u);
  staff->close();

  reg_.sign_in("admin");
  set_org("", "", "原有简介", "", "");
  HouseMapWindow* admin = open(true, true);
  ASSERT_NE(admin, nullptr);
  // Setting the office needs a clicked point first, and clearing it needs a stored name. The box
  // counts run on from the staff window's single message.
  admin->set_office();
  ASSERT_TRUE(boxes.wait_for(2));
  EXPECT_EQ(boxes.seen.back().text, "请先在地图上点击村委会位置");
  admin->clear_office();
  ASSERT_TRUE(boxes.wait_for(3));
  EXPECT_EQ(boxes.seen.back().text, "请先在「村名设置」填写村名");
  // With no stored name the office is set under "本村".
  admin->on_map_click(28.2, 112.9);
  admin->set_office();
  ASSERT_TRUE(test::wait_until([&] { return admin->status_label()->text() == "村委会位置已保存，下次打开地图将定位到此"; }));
  EXPECT_EQ(setting("village_name"), "本村");
  EXPECT_EQ(setting("village_intro"), "原有简介");
}

TEST_F(HouseMap, ViewersSelectAndReadClicksOnly) {
  seed_houses(3, 2);
  reg_.sign_in("viewer");
  test::Boxes boxes;
  HouseMapWindow* win = open(false, false);
  ASSERT_NE(win, nullptr);
  EXPECT_EQ(button(win, "map_save_mark"), nullptr);
  EXPECT_EQ(button(win, "map_clear_mark"), nullptr);
  EXPECT_EQ(button(win, "map_set_office"), nullptr);
  EXPECT_NE(button(win, "map_toggle_tile"), nullptr);
  win->select_house(2);
  EXPECT_EQ(win->selected(), 2);
  EXPECT_EQ(win->map()->zoom(), 18);
  // A viewer's click still shows the point in WGS-84 but leaves nothing pending, so there is
  // nothing that a later save could send.
  win->on_map_click(28.2, 112.9);
  const auto p = geo_conv::gcj02_to_wgs84(28.2, 112.9);
  EXPECT_EQ(win->status_label()->text(), "点击：" + point_text(p) + "（只读）");
  EXPECT_FALSE(win->pending().has_value());

  // The filter narrows the list, case ignored, by label or address.
  win->filter_entry()->setText("1002");
  EXPECT_EQ(win->list_labels(), QStringList{"● 1-1-1002"});
  win->filter_entry()->setText("青山村3号");
  EXPECT_EQ(win->list_labels(), QStringList{"○ 1-1-1003"});
  win->filter_entry()->clear();
  EXPECT_EQ(win->list_labels().size(), 3);
  EXPECT_TRUE(boxes.seen.empty());
}

TEST_F(HouseMap, TextsFitAtTheDefaultSize) {
  style_treeview(*qApp);
  HouseMapWindow* win = open(true, true);
  ASSERT_NE(win, nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);  // loaded (open() waited), and laid out
  // Each button needs its text's width plus 16 pixels to spare. Labels that wrap are passed over
  // below, as they may be narrower than their text.
  for (QPushButton* b : win->findChildren<QPushButton*>())
    EXPECT_LE(b->fontMetrics().horizontalAdvance(b->text()) + 16, b->width()) << b->text().toStdString();
  for (QLabel* l : win->findChildren<QLabel*>())
    if (!l->wordWrap()) EXPECT_LE(l->fontMetrics().horizontalAdvance(l->text()), l->width()) << l->text().toStdString();
  EXPECT_EQ(win->filter_entry()->parentWidget()->width(), 280);
}

TEST_F(HouseMap, OpensFromTheHousesListAboveTheMainPage) {
  seed_houses(2, 1);
  MainPage main(nullptr, test::RegisterServer::user("admin"));
  main.show();
  main.show_kind("houses");
  ListPage* page = main.list_page("houses");
  ASSERT_NE(page, nullptr);
  QPushButton* open_map = nullptr;
  for (QPushButton* b : page->findChildren<QPushButton*>())
    if (b->text() == "卫星地图") open_map = b;
  ASSERT_NE(open_map, nullptr);
  open_map->click();
  open_map->click();  // several windows at once
  std::vector<HouseMapWindow*> wins;
  ASSERT_TRUE(test::wait_until([&] {
    // The list is rebuilt on each poll, so it never mixes windows from different attempts. The
    // parent check leaves out windows that do not belong to this main page.
    wins.clear();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* win = qobject_cast<HouseMapWindow*>(w); win && win->isVisible() && win->parentWidget() == &main)
        wins.push_back(win);
    return wins.size() == 2 && wins[0]->full_lists_done() >= 1 && wins[1]->full_lists_done() >= 1;
  }));
  EXPECT_TRUE(wins[0]->isWindow());
  EXPECT_EQ(wins[0]->org()["village_name"], "青山村");
  // Both windows are children of the local main page, so they are closed here, before it goes out
  // of scope and would delete them.
  EXPECT_TRUE(close_and_wait(std::vector<QWidget*>(wins.begin(), wins.end())));
}

TEST(HouseMapTexts, LabelsTitlesAndOfficePositions) {
  // An empty unit is left out of the label together with its dash, and a coordinate given as text
  // counts like a number. The next cases fall back to the address and then to the id. One missing
  // coordinate is enough for a hollow dot.
  EXPECT_EQ(_label(Record{{"id", 7}, {"building", "3"}, {"unit", ""}, {"room_no", "201"}, {"lat", 1}, {"lng", "2"}}),
            "● 3-201");
  EXPECT_EQ(_label(Record{{"id", 7}, {"address", "河口12号"}, {"lat", 1}, {"lng", nullptr}}), "○ 河口12号");
  EXPECT_EQ(_label(Record{{"id", 7}}), "○ 房屋#7");
  EXPECT_EQ(house_title(Record{{"id", 7}}), "#7");
  // Both values must be readable as numbers; half a position counts as none.
  EXPECT_FALSE(_parse_office(Record{{"office_lat", "28.2"}, {"office_lng", "abc"}}).has_value());
  EXPECT_FALSE(_parse_office(Record{{"office_lat", ""}, {"office_lng", ""}}).has_value());
  EXPECT_NEAR(_parse_office(Record{{"office_lat", "28.2000000"}, {"office_lng", 112.9}})->lat, 28.2, 1e-12);
  EXPECT_EQ(office_marker_text(Record::object()), "村委会");
  EXPECT_EQ(point_text({28.2, 112.9}), "28.200000, 112.900000");
}

}  // namespace
}  // namespace helin::client
