// The house map window, with satellite-like tiles from a loopback tile
// server.
#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <random>

#include "client/app/style.h"
#include "client/app/themes.h"
#include "client/map/house_map_window.h"
#include "client/map/slippy_map.h"
#include "client/net/api.h"
#include "tests/client/screenshots/shots.h"

namespace helin::client {
namespace {

// Fields of a few greens and browns with a lane across, seeded by the tile.
std::string map_shot_tile(int x, int y) {
  QImage image(256, 256, QImage::Format_RGB32);
  // Unsigned arithmetic: the tile numbers at the map's zoom overflowed an
  // int (UBSan), and unsigned wraps to the same seed.
  std::mt19937 rng(static_cast<unsigned>(x) * 7919u + static_cast<unsigned>(y) * 104729u);
  const QColor fields[] = {QColor("#4F6B3A"), QColor("#6B7F45"), QColor("#8A8456"), QColor("#3F5A34"), QColor("#7A6A4A")};
  QPainter p(&image);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) p.fillRect(i * 64, j * 64, 64, 64, fields[rng() % 5]);
  p.setPen(QPen(QColor("#B9B2A0"), 5));
  p.drawLine(0, static_cast<int>(rng() % 256), 256, static_cast<int>(rng() % 256));
  p.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

using MapShots = test::Shots;

TEST_F(MapShots, HouseMapWindow) {
  test::StubServer tiles;
  tiles.http.Get("/appmaptile", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(map_shot_tile(std::stoi(req.get_param_value("x")), std::stoi(req.get_param_value("y"))), "image/png");
  });
  tiles.start();
  save_settings({{"tile_amap_url", tiles.url() + "/appmaptile?style=6&x={x}&y={y}&z={z}"}});
  // The register's houses, most of them placed around the village office.
  open_house_map(nullptr, api(), true, true, C, [](int s, const char* w) { return _font(s, w); },
                 Record{{"village_name", "青山村"}});
  auto* win = qobject_cast<HouseMapWindow*>(window("HouseMapWindow"));
  ASSERT_NE(win, nullptr);
  ASSERT_TRUE(until([&] { return win->full_lists_done() >= 1 && !win->placing(); }));
  win->select_house(5);
  const auto tiles_in = [&] { return win->map()->fetches_in_flight() == 0 && win->map()->tiles_missing() == 0; };
  ASSERT_TRUE(until(tiles_in));
  win->map()->set_view(win->map()->center_lat(), win->map()->center_lng(), 16);
  shoot(win, "house-map.png", tiles_in);
  win->close();
}

}  // namespace
}  // namespace helin::client
