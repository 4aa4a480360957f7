// SlippyMap: the map widget of the house map. Web Mercator XYZ tiles of one
// source at a time, fetched asynchronously and kept in the local tile store;
// a plain grid stands where no picture is at hand. Drag pans, the wheel
// zooms (up to the source's highest zoom), a click without a drag reports
// its point. Markers are plain data of the widget, keyed by the caller.
// Every coordinate here is in the datum of the pictures shown.
//
// A failed fetch shows nothing and is not tried again until the view
// changes or reload_tiles(). The network is only ever waited on through
// signals: the UI thread never blocks on it. UI thread only.
#pragma once

#include <QCache>
#include <QColor>
#include <QImage>
#include <QPointF>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>

class QNetworkAccessManager;
class QNetworkReply;

namespace helin::client {

class TileStore;

struct MapMarker {
  double lat = 0, lng = 0;
  QString text;
  bool office = false;  // drawn larger, in the office colour
};

class SlippyMap : public QWidget {
  Q_OBJECT

 public:
  // A picture larger than this is neither drawn nor kept.
  static constexpr qint64 MAX_TILE_BYTES = 1024 * 1024;

  SlippyMap(QWidget* parent, const std::filesystem::path& store_file, int max_zoom = 18);
  ~SlippyMap() override;

  // The source `key` served from `url_template` up to `max_zoom`. Refused
  // (false, nothing changes) for a template that is not http or https or a
  // zoom outside 1..22. The view stays; its zoom is cut to the new highest.
  bool set_tile_source(const std::string& key, const QString& url_template, int max_zoom);
  const std::string& source_key() const { return source_; }
  int max_zoom() const { return max_zoom_; }

  // Centres the view on the point at `zoom` (cut to 1..max_zoom).
  void set_view(double lat, double lng, int zoom);
  double center_lat() const { return lat_; }
  double center_lng() const { return lng_; }
  int zoom() const { return zoom_; }

  void set_marker(const std::string& key, const MapMarker& marker);
  void remove_marker(const std::string& key);
  void clear_markers();
  const std::map<std::string, MapMarker>& markers() const { return markers_; }

  // Forgets the failed fetches and fetches what the view lacks.
  void reload_tiles();

  // Widget pixel <-> point, for the current view.
  QPointF pixel_of(double lat, double lng) const;
  void point_at(const QPointF& pixel, double& lat, double& lng) const;

  // What the widget has done since it was made, for the window's tests.
  struct Counts {
    int requested = 0;   // fetches started
    int stored = 0;      // fetched pictures kept in the store
    int failed = 0;      // fetches that gave no usable picture
    int from_store = 0;  // pictures read from the store
  };
  const Counts& counts() const { return counts_; }
  // Tiles of the current view without a picture at hand.
  int tiles_missing() const;
  // Fetches not yet answered.
  int fetches_in_flight() const { return static_cast<int>(in_flight_.size()); }

 signals:
  void clicked(double lat, double lng);
  // A fetch ended (kept or failed); for tests waiting on the network.
  void tile_settled();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  using TileKey = std::tuple<std::string, int, int, int>;  // source, z, x, y
  // The tiles the view covers: columns x0..x1 (not yet wrapped), rows y0..y1,
  // and the world pixel of the view's top left corner.
  struct Span {
    int x0, x1, y0, y1, n;
    double left, top;
    TileKey key(int tx, int ty, const std::string& source, int z) const {
      return {source, z, ((tx % n) + n) % n, ty};
    }
  };
  Span span() const;
  // A new view: failures may be tried again, then plan.
  void view_changed();
  void schedule_plan();
  // Finds the picture of every tile of the view, from memory, the store or
  // the network.
  void plan();
  void fetch(const TileKey& key);
  void on_reply(QNetworkReply* reply, const TileKey& key);
  const QImage* picture(const TileKey& key) const;
  static QString cache_key(const TileKey& key);

  std::unique_ptr<TileStore> store_;
  QNetworkAccessManager* net_ = nullptr;
  std::string source_ = "amap";
  QString template_;
  int max_zoom_;
  double lat_ = 0, lng_ = 0;
  int zoom_ = 3;
  std::map<std::string, MapMarker> markers_;
  mutable QCache<QString, QImage> memory_{128};  // about 32 MB of decoded tiles
  std::set<TileKey> failed_, in_flight_;
  bool plan_queued_ = false;
  Counts counts_;
  // Dragging: where the press was and the world pixel of the centre then.
  bool pressed_ = false, dragged_ = false;
  QPointF press_at_;
  double press_cx_ = 0, press_cy_ = 0;
};

}  // namespace helin::client
