// A screenshot of the house map window from the real program, with
// satellite-like tiles from a loopback tile server, on a seeded SQLite
// register. Run under a display with HELIN_SCREENSHOT_DIR set (xvfb-run);
// skipped otherwise.
#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <functional>
#include <random>

#include <gtest/gtest.h>

#include "client/app/style.h"
#include "client/map/house_map_window.h"
#include "client/map/slippy_map.h"
#include "client/net/api.h"
#include "tests/client/support/client_env.h"
#include "tests/client/support/register_server.h"
#include "tests/client/support/open_dialog.h"

namespace helin::client {
namespace {

// Fields of a few greens and browns with a lane across, seeded by the tile.
std::string map_shot_tile(int x, int y) {
  QImage image(256, 256, QImage::Format_RGB32);
  // Seeding from the tile's numbers gives the same tile the same picture on each request, so the
  // map does not change between runs.
  std::mt19937 rng(static_cast<unsigned>(x * 7919 + y * 104729));
  const QColor fields[] = {QColor("#4F6B3A"), QColor("#6B7F45"), QColor("#8A8456"), QColor("#3F5A34"), QColor("#7A6A4A")};
  QPainter p(&image);
  // Four by four squares of 64 pixels fill the 256-pixel tile exactly.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) p.fillRect(i * 64, j * 64, 64, 64, fields[rng() % 5]);
  p.setPen(QPen(QColor("#B9B2A0"), 5));
  p.drawLine(0, static_cast<int>(rng() % 256), 256, static_cast<int>(rng() % 256));
  // The painter has to be finished with the image before the image is encoded.
  p.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// Keeps the event loop turning until the condition holds or 8 seconds have passed. The condition
// is asked once more at the end, so the result is false only if it still does not hold.
bool map_shot_until(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 8000) QCoreApplication::processEvents();
  return done();
}

TEST(MapScreenshots, HouseMapWindow) {
  const char* out = test::screenshot_folder();
  if (!out) GTEST_SKIP() << "needs a display and HELIN_SCREENSHOT_DIR";
  test::use_program_look();
  test::UserFolders folders;
  test::StubServer tiles;
  // The zoom in the request is not read, so the picture depends on the column and row alone.
  tiles.http.Get("/appmaptile", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(map_shot_tile(std::stoi(req.get_param_value("x")), std::stoi(req.get_param_value("y"))), "image/png");
  });
  tiles.start();
  save_settings({{"tile_amap_url", tiles.url() + "/appmaptile?style=6&x={x}&y={y}&z={z}"}});
  test::RegisterServer reg;
  reg.sign_in("admin");
  for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
           {"village_name", "青山村"}, {"office_lat", "28.2000000"}, {"office_lng", "112.9000000"}}) {
    reg.sql("DELETE FROM app_settings WHERE k = %s", {k});
    reg.sql("INSERT INTO app_settings (k, v) VALUES (%s, %s)", {k, v});
  }
  const char* streets[] = {"东山", "西岭", "河口"};
  for (int i = 0; i < 24; ++i) {
    Json lat = nullptr, lng = nullptr;
    // Each fourth house stays without a position, so 18 of the 24 are placed and the list shows
    // both kinds of dot.
    if (i % 4 != 3) {
      // The remainders spread the houses without chance: latitude steps run from -4 to 4 and
      // longitude steps from -5 to 5. For i = 1 they are -3 and 4, which gives 28.1967, 112.9052.
      lat = 28.2 + 0.0011 * ((i * 37) % 9 - 4);
      lng = 112.9 + 0.0013 * ((i * 53) % 11 - 5);
    }
    reg.sql("INSERT INTO houses (building, unit, room_no, address, lat, lng) VALUES (%s, %s, %s, %s, %s, %s)",
            {std::string(streets[i % 3]) + "组", std::to_string(i / 8 + 1), std::to_string(101 + i),
             std::string("青山村") + streets[i % 3] + std::to_string(i + 1) + "号", lat, lng});
  }
  open_house_map(nullptr, api(), true, true, C, [](int s, const char* w) { return _font(s, w); },
                 Record{{"village_name", "青山村"}});
  HouseMapWindow* win = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "HouseMapWindow") win = qobject_cast<HouseMapWindow*>(w);
  ASSERT_NE(win, nullptr);
  ASSERT_TRUE(map_shot_until([&] { return win->full_lists_done() >= 1 && !win->placing(); }));
  win->select_house(5);
  ASSERT_TRUE(map_shot_until([&] {
    return win->map()->fetches_in_flight() == 0 && win->map()->tiles_missing() == 0;
  }));
  // Selecting a house changes the view, so the zoom is set to 16 around the same centre to take in
  // more of the village. The new view needs its own tiles, hence the second wait.
  win->map()->set_view(win->map()->center_lat(), win->map()->center_lng(), 16);
  ASSERT_TRUE(map_shot_until([&] {
    return win->map()->fetches_in_flight() == 0 && win->map()->tiles_missing() == 0;
  }));
  QElapsedTimer t;
  // Another 300 ms of events lets pending repaints finish before the picture is taken.
  t.start();
  while (t.elapsed() < 300) QCoreApplication::processEvents();
  // save() returns false when the file cannot be written, so a missing folder fails the test.
  EXPECT_TRUE(win->grab().save(QString(out) + "/house-map.png"));
  win->close();
}

}  // namespace
}  // namespace helin::client
