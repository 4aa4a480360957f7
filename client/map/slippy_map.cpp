/*
 * Draws a draggable, zoomable tile map with markers in one widget. The view is a centre and a zoom
 * level; changes to it queue a single planning pass, which looks for each visible tile in memory,
 * then in the store on disk, then on the network. Replies come back on the event loop, go into the
 * store and memory, and trigger a repaint. Painting reads only memory, so a tile still on its way
 * shows as an empty grid cell. A source has to be set before anything can be fetched.
 */
#include "client/map/slippy_map.h"

#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "client/map/tile_sources.h"
#include "client/map/tile_store.h"
#include "client/map/web_mercator.h"
#include "client/net/worker.h"

namespace helin::client {

namespace {

namespace wm = web_mercator;

constexpr int kMinZoom = 1;
constexpr int kTopZoom = 22;
// A press that moves less than this is a click, not a drag.
constexpr double kClickSlop = 4.0;
constexpr int kFetchTimeoutMs = 15000;

const QColor kGround("#1A1F1E");
const QColor kGridLine("#2E3634");
const QColor kHouseFill("#2FA37A");
const QColor kOfficeFill("#C8922A");

}  // namespace

// The zoom limit is forced into kMinZoom..kTopZoom, so 30 becomes 22.
SlippyMap::SlippyMap(QWidget* parent, const std::filesystem::path& store_file, int max_zoom)
    : QWidget(parent), store_(std::make_unique<TileStore>(store_file)), max_zoom_(std::clamp(max_zoom, kMinZoom, kTopZoom)) {
  setObjectName("SlippyMap");
  // Without tracking, move events arrive only while a button is held.
  setMouseTracking(false);
  setCursor(Qt::OpenHandCursor);
  setMinimumSize(200, 200);
  net_ = new QNetworkAccessManager(this);
  net_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

// Defined here because the unique_ptr needs the complete TileStore type to delete it.
SlippyMap::~SlippyMap() = default;

// Returns false and leaves the current source untouched when an argument is unusable. Pictures are
// cached under `key`, so two different templates need different keys or they would share pictures.
// A view at zoom 20 drops to 18 when the new source ends at 18.
bool SlippyMap::set_tile_source(const std::string& key, const QString& url_template, int max_zoom) {
  if (key.empty() || !usable_tile_template(url_template) || max_zoom < kMinZoom || max_zoom > kTopZoom) return false;
  source_ = key;
  template_ = url_template;
  max_zoom_ = max_zoom;
  zoom_ = std::min(zoom_, max_zoom_);
  view_changed();
  return true;
}

void SlippyMap::set_view(double lat, double lng, int zoom) {
  // The Mercator projection runs to infinity at the poles, hence the latitude limit.
  lat_ = std::clamp(lat, -wm::MAX_LAT, wm::MAX_LAT);
  lng_ = std::clamp(lng, -180.0, 180.0);
  zoom_ = std::clamp(zoom, kMinZoom, max_zoom_);
  view_changed();
}

void SlippyMap::set_marker(const std::string& key, const MapMarker& marker) {
  markers_[key] = marker;
  update();
}

void SlippyMap::remove_marker(const std::string& key) {
  if (markers_.erase(key)) update();
}

void SlippyMap::clear_markers() {
  markers_.clear();
  update();
}

void SlippyMap::reload_tiles() { view_changed(); }

// Forgetting the failures gives those tiles another try in the next plan.
void SlippyMap::view_changed() {
  failed_.clear();
  schedule_plan();
  update();
}

// Several changes before the event loop runs again share one plan. The flag is reset before plan()
// runs, so a change made after that can queue the next one.
void SlippyMap::schedule_plan() {
  if (plan_queued_) return;
  plan_queued_ = true;
  defer_guarded(this, 0, [this] {
    plan_queued_ = false;
    plan();
  });
}

// Offsets from the centre in world pixels become widget pixels: in a widget 400 wide, a point 50
// world pixels east of the centre lands at x = 250.
QPointF SlippyMap::pixel_of(double lat, double lng) const {
  const wm::Pixel c = wm::world_pixel(lat_, lng_, zoom_), p = wm::world_pixel(lat, lng, zoom_);
  return {p.x - c.x + width() / 2.0, p.y - c.y + height() / 2.0};
}

void SlippyMap::point_at(const QPointF& pixel, double& lat, double& lng) const {
  const wm::Pixel c = wm::world_pixel(lat_, lng_, zoom_);
  wm::lat_lng_of({c.x + pixel.x() - width() / 2.0, c.y + pixel.y() - height() / 2.0}, zoom_, lat, lng);
}

QString SlippyMap::cache_key(const TileKey& key) {
  const auto& [source, z, x, y] = key;
  return QString("%1/%2/%3/%4").arg(QString::fromStdString(source)).arg(z).arg(x).arg(y);
}

const QImage* SlippyMap::picture(const TileKey& key) const { return memory_.object(cache_key(key)); }

// The tiles touching the widget, both ends inclusive. Rounding is down, not towards zero: with
// 256-pixel tiles a left edge of -100 gives column -1, where a plain cast would give 0 and leave a
// gap. Rows are cut to 0..n-1, but columns may run outside that range.
SlippyMap::Span SlippyMap::span() const {
  const wm::Pixel c = wm::world_pixel(lat_, lng_, zoom_);
  const double left = c.x - width() / 2.0, top = c.y - height() / 2.0;
  const int n = 1 << zoom_;
  return {static_cast<int>(std::floor(left / wm::TILE_SIZE)),
          static_cast<int>(std::floor((left + width() - 1) / wm::TILE_SIZE)),
          std::max(0, static_cast<int>(std::floor(top / wm::TILE_SIZE))),
          std::min(n - 1, static_cast<int>(std::floor((top + height() - 1) / wm::TILE_SIZE))),
          n, left, top};
}

int SlippyMap::tiles_missing() const {
  const Span s = span();
  int missing = 0;
  for (int ty = s.y0; ty <= s.y1; ++ty)
    for (int tx = s.x0; tx <= s.x1; ++tx) missing += picture(s.key(tx, ty, source_, zoom_)) == nullptr;
  return missing;
}

void SlippyMap::plan() {
  const Span s = span();
  bool fresh = false;
  for (int ty = s.y0; ty <= s.y1; ++ty) {
    for (int tx = s.x0; tx <= s.x1; ++tx) {
      const TileKey key = s.key(tx, ty, source_, zoom_);
      if (picture(key)) continue;
      // The column comes from the key, since tx may lie outside 0..n-1. Stored bytes that don't
      // decode fall through to a fetch.
      if (auto bytes = store_->get(source_, zoom_, std::get<2>(key), ty)) {
        auto image = std::make_unique<QImage>();
        if (image->loadFromData(*bytes)) {
          memory_.insert(cache_key(key), image.release());
          ++counts_.from_store;
          fresh = true;
          continue;
        }
      }
      // A failed tile is not asked for again on every pan or resize, and one already under way is
      // not requested twice.
      if (!failed_.count(key) && !in_flight_.count(key)) fetch(key);
    }
  }
  if (fresh) update();
}

void SlippyMap::fetch(const TileKey& key) {
  if (template_.isEmpty()) return;
  const auto& [source, z, x, y] = key;
  QNetworkRequest request(QUrl(tile_url(template_, z, x, y)));
  request.setTransferTimeout(kFetchTimeoutMs);
  request.setHeader(QNetworkRequest::UserAgentHeader, "HelinClient");
  QNetworkReply* reply = net_->get(request);
  in_flight_.insert(key);
  ++counts_.requested;
  // A picture too large for the store is given up as soon as it shows.
  connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
    if (received > MAX_TILE_BYTES) reply->abort();
  });
  // An abort or a timeout also ends in finished, so the key always leaves in_flight_. The key is
  // captured by value because the reference may not outlive this call.
  connect(reply, &QNetworkReply::finished, this, [this, reply, key] { on_reply(reply, key); });
}

void SlippyMap::on_reply(QNetworkReply* reply, const TileKey& key) {
  // The reply is still emitting its signal here, so it can't be deleted directly.
  reply->deleteLater();
  in_flight_.erase(key);
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  bool kept = false;
  if (reply->error() == QNetworkReply::NoError && status == 200) {
    const QByteArray bytes = reply->read(MAX_TILE_BYTES + 1);
    auto image = std::make_unique<QImage>();
    if (bytes.size() < MAX_TILE_BYTES && image->loadFromData(bytes)) {
      const auto& [source, z, x, y] = key;
      // A failed write to the store only leaves the count unchanged; the picture is still shown.
      if (store_->put(source, z, x, y, bytes)) ++counts_.stored;
      memory_.insert(cache_key(key), image.release());
      kept = true;
    }
  }
  if (kept) {
    update();
  } else {
    failed_.insert(key);
    ++counts_.failed;
  }
  // Emitted for success and failure alike, after the sets and counts are up to date.
  emit tile_settled();
}

void SlippyMap::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  schedule_plan();
}

void SlippyMap::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath frame;
  frame.addRoundedRect(QRectF(rect()), 12, 12);
  p.setClipPath(frame);
  p.fillRect(rect(), kGround);
  const Span s = span();
  p.setPen(QPen(kGridLine, 1));
  for (int ty = s.y0; ty <= s.y1; ++ty) {
    for (int tx = s.x0; tx <= s.x1; ++tx) {
      const QRectF cell(tx * wm::TILE_SIZE - s.left, ty * wm::TILE_SIZE - s.top, wm::TILE_SIZE, wm::TILE_SIZE);
      if (const QImage* image = picture(s.key(tx, ty, source_, zoom_)))
        p.drawImage(cell, *image);
      else
        p.drawRect(cell);
    }
  }
  // Houses first, the office above them; each label beside its dot.
  QFont label_font = font();
  label_font.setPointSize(9);
  p.setFont(label_font);
  const QFontMetrics metrics(label_font);
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& [key, m] : markers_) {
      if (m.office != (pass == 1)) continue;
      const QPointF at = pixel_of(m.lat, m.lng);
      // The margin is widest on the left because labels extend to the right: a dot at x = -150 may
      // still have a visible label.
      if (!rect().adjusted(-200, -40, 40, 40).contains(at.toPoint())) continue;
      const double r = m.office ? 8 : 5;
      p.setPen(QPen(Qt::white, 2));
      p.setBrush(m.office ? kOfficeFill : kHouseFill);
      p.drawEllipse(at, r, r);
      if (m.text.isEmpty()) continue;
      const QRectF box(at.x() + r + 4, at.y() - 10, metrics.horizontalAdvance(m.text) + 10, 20);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0, 0, 0, 150));
      p.drawRoundedRect(box, 6, 6);
      p.setPen(Qt::white);
      p.drawText(box, Qt::AlignCenter, m.text);
    }
  }
}

void SlippyMap::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pressed_ = true;
  dragged_ = false;
  press_at_ = event->position();
  // Moves are measured from the centre at the press, so rounding doesn't add up over a long drag.
  const wm::Pixel c = wm::world_pixel(lat_, lng_, zoom_);
  press_cx_ = c.x;
  press_cy_ = c.y;
}

void SlippyMap::mouseMoveEvent(QMouseEvent* event) {
  if (!pressed_) return;
  const QPointF d = event->position() - press_at_;
  // Once the slop is passed the press stays a drag, even if the pointer returns to its start.
  if (!dragged_ && std::hypot(d.x(), d.y()) < kClickSlop) return;
  if (!dragged_) setCursor(Qt::ClosedHandCursor);
  dragged_ = true;
  // Dragging 30 pixels right moves the centre 30 pixels left, so the picture follows the hand.
  wm::lat_lng_of({press_cx_ - d.x(), press_cy_ - d.y()}, zoom_, lat_, lng_);
  lat_ = std::clamp(lat_, -wm::MAX_LAT, wm::MAX_LAT);
  schedule_plan();
  update();
}

void SlippyMap::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressed_) return;
  pressed_ = false;
  if (dragged_) {
    setCursor(Qt::OpenHandCursor);
    view_changed();
    return;
  }
  double lat = 0, lng = 0;
  point_at(event->position(), lat, lng);
  emit clicked(lat, lng);
}

void SlippyMap::wheelEvent(QWheelEvent* event) {
  // Only the sign counts: one level per event, and none for a purely horizontal wheel.
  const int step = event->angleDelta().y() > 0 ? 1 : event->angleDelta().y() < 0 ? -1 : 0;
  const int zoom = std::clamp(zoom_ + step, kMinZoom, max_zoom_);
  if (zoom == zoom_) return;
  // The point under the cursor stays where it is.
  double lat = 0, lng = 0;
  // Must run before zoom_ changes, as it reads the old view. With the cursor 100 pixels right of a
  // centre at world x 900, the point is at 1000; one level in it is at 2000, so the new centre is
  // 1900.
  point_at(event->position(), lat, lng);
  const wm::Pixel under = wm::world_pixel(lat, lng, zoom);
  wm::lat_lng_of({under.x - (event->position().x() - width() / 2.0), under.y - (event->position().y() - height() / 2.0)},
                 zoom, lat_, lng_);
  zoom_ = zoom;
  view_changed();
}

}  // namespace helin::client
