/*
 * Shows the village's houses as a filterable list beside a slippy map and lets permitted users
 * place, save and clear the points of houses and of the office. Points are kept in WGS-84; to_map
 * converts them for drawing and from_map converts clicks back. A load first brings the marked
 * houses and the village record, draws both, then fetches the full list. List and markers are
 * derived from items_, selected_ and pending_, so code that changes these has to render the list
 * or place the markers again. A clicked point stays in memory until a write succeeds.
 */
#include "client/map/house_map_window.h"

#include <QAbstractListModel>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <utility>

#include "client/app/style.h"
#include "client/map/slippy_map.h"
#include "client/map/tile_sources.h"
#include "client/map/tile_store.h"
#include "client/net/action.h"
#include "client/net/api.h"
#include "client/net/worker.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"
#include "client/shell/widget_kit.h"
#include "client/widgets/window_parts.h"

namespace helin::client {

// --- pure parts ---

std::optional<double> coordinate_of(const Record& value) {
  // Text must be a number as a whole after trimming: " 30.5 " gives 30.5, while "30.5N" and ""
  // give nullopt.
  double v = 0;
  if (value.is_number()) {
    v = value.get<double>();
  } else if (value.is_string()) {
    bool ok = false;
    v = QString::fromStdString(value.get<std::string>()).trimmed().toDouble(&ok);
    if (!ok) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

namespace {

// Half a point counts as none. The contains checks must come first, because [] on a const record
// requires the key to exist.
std::optional<LatLng> point_of(const Record& r, const char* lat_key, const char* lng_key) {
  if (!r.is_object() || !r.contains(lat_key) || !r.contains(lng_key)) return std::nullopt;
  auto lat = coordinate_of(r[lat_key]), lng = coordinate_of(r[lng_key]);
  if (!lat || !lng) return std::nullopt;
  return LatLng{*lat, *lng};
}

QString record_qtext(const Record& r, const char* key) { return QString::fromStdString(record_text(r, key)); }

// The non-empty parts of building, unit and room number joined by "-".
QString joined_parts(const Record& house) {
  QStringList parts;
  // Building "3" without a unit and with room "201" gives "3-201", with no doubled dash.
  for (const char* key : {"building", "unit", "room_no"})
    if (QString part = record_qtext(house, key); !part.isEmpty()) parts << part;
  return parts.join("-");
}

// The prefix keeps house keys apart from kOfficeKey, so clearing one kind of marker cannot hit the
// other.
std::string marker_key(std::int64_t hid) { return "house:" + std::to_string(hid); }
constexpr const char* kOfficeKey = "office";
constexpr auto kHousesWait = std::chrono::seconds(20);
constexpr auto kOrgWait = std::chrono::seconds(10);

}  // namespace

std::optional<LatLng> house_point(const Record& house) { return point_of(house, "lat", "lng"); }

std::optional<LatLng> _parse_office(const Record& org) { return point_of(org, "office_lat", "office_lng"); }

// The dot is filled when house_point finds a usable point, so a coordinate that is present but
// unreadable still shows as hollow.
QString _label(const Record& house) {
  QString text = joined_parts(house);
  if (text.isEmpty()) text = record_qtext(house, "address");
  if (text.isEmpty()) text = "房屋#" + QString::number(record_id(house));
  return (house_point(house) ? "● " : "○ ") + text;
}

QString house_title(const Record& house) {
  QString text = joined_parts(house);
  if (text.isEmpty()) text = record_qtext(house, "address");
  if (text.isEmpty()) text = "#" + QString::number(record_id(house));
  return text;
}

QString cut_chars(const QString& text, int n) {
  // Counting code points instead of UTF-16 units keeps surrogate pairs whole, which matters for
  // rare Chinese characters in names.
  const QList<uint> chars = text.toUcs4();
  if (chars.size() <= n) return text;
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()), n);
}

QString office_marker_text(const Record& org) {
  QString text = record_qtext(org, "office_label");
  if (text.isEmpty()) text = "村委会";
  if (QString name = record_qtext(org, "village_name"); !name.isEmpty()) text += "·" + name;
  return cut_chars(text, 20);
}

// The result points into items, so it must be used before items changes. Over the cap, the houses
// nearest the office stay; without an office, the first ones in list order do. capped is set in
// both cases.
std::vector<const Record*> houses_to_mark(const Record& items, const std::optional<LatLng>& office, bool& capped) {
  std::vector<std::pair<const Record*, LatLng>> placed;
  if (items.is_array())
    for (const Record& h : items)
      if (auto p = house_point(h)) placed.emplace_back(&h, *p);
  capped = placed.size() > MAP_MARKER_CAP;
  if (capped && office) {
    auto distance = [&](const LatLng& p) {
      // Squared degrees are enough for ordering, so no root is taken. An office at 30, 120 and a
      // house at 30.003, 120.004 give 0.000025.
      return (p.lat - office->lat) * (p.lat - office->lat) + (p.lng - office->lng) * (p.lng - office->lng);
    };
    std::stable_sort(placed.begin(), placed.end(),
                     [&](const auto& a, const auto& b) { return distance(a.second) < distance(b.second); });
  }
  if (capped) placed.resize(MAP_MARKER_CAP);
  std::vector<const Record*> out;
  out.reserve(placed.size());
  for (const auto& [h, p] : placed) out.push_back(h);
  return out;
}

QString point_text(const LatLng& p) {
  return QString::number(p.lat, 'f', 6) + ", " + QString::number(p.lng, 'f', 6);
}

// --- the house list: one view, each row drawn as a flat button ---

class HouseListModel : public QAbstractListModel {
 public:
  static constexpr int IdRole = Qt::UserRole;
  static constexpr int SelectedRole = Qt::UserRole + 1;
  struct Row {
    std::int64_t id;
    QString label;
  };
  using QAbstractListModel::QAbstractListModel;

  // Rows and selected id change within one reset, so the view drops its old indexes; an index kept
  // from before the call is no longer valid.
  void reset(std::vector<Row> rows, std::int64_t selected) {
    beginResetModel();
    rows_ = std::move(rows);
    selected_ = selected;
    endResetModel();
  }
  int rowCount(const QModelIndex& parent = {}) const override {
    // A flat list: rows have no children, so a valid parent must report 0.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const Row& r = rows_[static_cast<size_t>(index.row())];
    if (role == Qt::DisplayRole) return r.label;
    if (role == IdRole) return QVariant::fromValue<qlonglong>(r.id);
    // The highlight comes from this role, since the view's own selection is switched off.
    if (role == SelectedRole) return r.id == selected_;
    return {};
  }
  const std::vector<Row>& rows() const { return rows_; }

 private:
  std::vector<Row> rows_;
  std::int64_t selected_ = 0;
};

namespace {

// Draws each row as a rounded button, filled when selected or under the pointer. Colours and font
// are taken at construction, so a later palette change does not reach an existing list.
class HouseButtonDelegate : public QStyledItemDelegate {
 public:
  HouseButtonDelegate(QObject* parent, const Palette& colors, QFont font)
      : QStyledItemDelegate(parent), font_(std::move(font)) {
    auto pick = [&](const char* role, const char* fallback) {
      auto it = colors.find(role);
      return QColor(QString::fromStdString(it == colors.end() ? fallback : it->second));
    };
    accent_ = pick("accent", "#1F7A5C");
    ink_ = pick("ink", "#1B2B27");
    hover_ = pick("sidebar2", "#2A4A40");
  }
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const bool selected = index.data(HouseListModel::SelectedRole).toBool();
    const bool hover = option.state & QStyle::State_MouseOver;
    const QRectF box = QRectF(option.rect).adjusted(2, 1, -2, -1);
    // The painter is shared between rows; without save and restore one row's pen, brush and font
    // would leak into the next.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (selected || hover) {
      p->setPen(Qt::NoPen);
      p->setBrush(selected ? accent_ : hover_);
      p->drawRoundedRect(box, 8, 8);
    }
    p->setFont(font_);
    p->setPen(selected || hover ? QColor(Qt::white) : ink_);
    const QRectF text_box = box.adjusted(10, 0, -6, 0);
    // Measured with the same font that draws the text, otherwise the cut would not match. A row
    // 280 wide has a box of 276 and leaves 260 for the text.
    const QString text = QFontMetrics(font_).elidedText(index.data().toString(), Qt::ElideRight,
                                                        static_cast<int>(text_box.width()));
    p->drawText(text_box, Qt::AlignLeft | Qt::AlignVCenter, text);
    p->restore();
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    return {option.rect.width(), 32};
  }

 private:
  QFont font_;
  QColor accent_, ink_, hover_;
};

}  // namespace

// --- the window ---

HouseMapWindow::HouseMapWindow(QWidget* owner, Api& api, bool can_write, bool is_admin, const Palette& colors,
                               FontFactory font, const Record& org)
    : QWidget(owner, Qt::Window),
      api_(api),
      can_write_(can_write),
      is_admin_(is_admin),
      colors_(colors),
      font_(std::move(font)),
      org_(org.is_object() ? org : Record::object()) {
  setObjectName("HouseMapWindow");
  // Closing deletes the window, so no pointer to it may be kept past that without a guard.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle("房屋卫星地图");
  resize(1100, 720);
  setMinimumSize(900, 560);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(14, 12, 14, 14);
  root->setSpacing(10);
  root->addWidget(plain_label(this, "默认使用高德卫星（国内更快）。左侧选房屋 → 点地图 → 保存。管理员可「设为村委会」。",
                              font_(12, "normal"), "muted"));
  auto* row = new QHBoxLayout();
  row->setSpacing(12);
  root->addLayout(row, 1);
  auto* panel = new QWidget(this);
  panel->setFixedWidth(280);
  row->addWidget(panel);
  auto* frame = new QFrame(this);
  frame->setObjectName("MapFrame");
  auto* frame_box = new QVBoxLayout(frame);
  frame_box->setContentsMargins(6, 6, 6, 6);
  row->addWidget(frame, 1);

  const TileSource& source = tile_source(tile_);
  map_ = new SlippyMap(frame, map_tiles_path(), source.max_zoom);
  map_->setObjectName("map_view");
  map_->set_tile_source(source.key, tile_template(source, load_settings()), source.max_zoom);
  frame_box->addWidget(map_);

  place_timer_ = new QTimer(this);
  place_timer_->setObjectName("marker_timer");
  // Placing goes back to the event loop between groups, so the window keeps reacting while many
  // markers are added.
  place_timer_->setInterval(1);
  connect(place_timer_, &QTimer::timeout, this, [this] { _add_marker_batch(); });

  // The order matters from here on. The panel creates filter_, list_, model_ and status_, which
  // the connections and the status messages need, and map_ and place_timer_ exist already. load
  // comes last because its reply uses all of them.
  _build_left_panel(panel);
  _center_office(15);
  connect(filter_, &QLineEdit::textChanged, this, [this](const QString& text) { render_list(text); });
  connect(map_, &SlippyMap::clicked, this, [this](double lat, double lng) { on_map_click(lat, lng); });
  load();
}

HouseMapWindow::~HouseMapWindow() = default;

void HouseMapWindow::_build_left_panel(QWidget* panel) {
  auto* box = new QVBoxLayout(panel);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(8);
  filter_ = new QLineEdit(panel);
  filter_->setObjectName("map_filter");
  filter_->setProperty("field", "compact");
  filter_->setPlaceholderText("筛选楼栋/门牌");
  filter_->setFixedHeight(34);
  box->addWidget(filter_);

  list_ = new QListView(panel);
  list_->setObjectName("map_house_list");
  list_->setProperty("houseList", true);
  list_->setFrameShape(QFrame::NoFrame);
  // Tracking and the hover attribute make rows repaint as the pointer moves with no button
  // pressed; the delegate's hover state depends on it.
  list_->setMouseTracking(true);
  list_->viewport()->setAttribute(Qt::WA_Hover);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Holds because the delegate's sizeHint gives each row the same height of 32, and spares the
  // view from measuring long lists row by row.
  list_->setUniformItemSizes(true);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  model_ = new HouseListModel(list_);
  list_->setModel(model_);
  list_->setItemDelegate(new HouseButtonDelegate(list_, colors_, font_(12, "normal")));
  // The id is taken from the row's data, as row numbers shift with the filter. It is read before
  // select_house runs, which resets the model and invalidates index.
  connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) {
    select_house(index.data(HouseListModel::IdRole).toLongLong());
  });
  box->addWidget(list_, 1);

  status_ = plain_label(panel, "加载中…", font_(11, "normal"), "muted");
  status_->setObjectName("map_status");
  wrap_label_to_layout(status_);
  box->addWidget(status_);

  _button(panel, "map_back_office", "回到村委会", "accent", &HouseMapWindow::back_to_office);
  // The object names of the write buttons must match those passed to _write, which finds its
  // button by name.
  if (can_write_) {
    _button(panel, "map_save_mark", "保存房屋标注", "ink", &HouseMapWindow::save_mark);
    _button(panel, "map_clear_mark", "清除房屋标注", "danger", &HouseMapWindow::clear_mark);
  }
  if (is_admin_) {
    _button(panel, "map_set_office", "设为村委会", "gold", &HouseMapWindow::set_office);
    _button(panel, "map_clear_office", "清除村委会点", "outline", &HouseMapWindow::clear_office);
  }
  _button(panel, "map_toggle_tile", "切换底图", "light", &HouseMapWindow::toggle_tile);
  _button(panel, "map_refresh", "刷新", "outline", &HouseMapWindow::load);
}

// Adds to the end of the parent's layout, so the order of calls is the order on screen and the
// parent must already have a layout.
QPushButton* HouseMapWindow::_button(QWidget* parent, const char* name, const QString& text, const char* kind,
                                     void (HouseMapWindow::*action)()) {
  auto* b = bar_button(parent, text, BarSize::fit_text(0, 36).kind_corners(), kind, name);
  connect(b, &QPushButton::clicked, this, [this, action] { (this->*action)(); });
  parent->layout()->addWidget(b);
  return b;
}

// Only the "amap" tiles are drawn in GCJ-02; for other sources the stored point is used as it is.
// This and from_map must agree on that choice, or a saved click would land away from where it was
// made.
LatLng HouseMapWindow::to_map(const LatLng& p) const {
  return tile_ == "amap" ? geo_conv::wgs84_to_gcj02(p.lat, p.lng) : p;
}

LatLng HouseMapWindow::from_map(const LatLng& p) const {
  return tile_ == "amap" ? geo_conv::gcj02_to_wgs84(p.lat, p.lng) : p;
}

// True while groups are still waiting. A set that fits into the first group never starts the
// timer.
bool HouseMapWindow::placing() const { return place_timer_->isActive(); }

QStringList HouseMapWindow::list_labels() const {
  QStringList out;
  for (const auto& r : model_->rows()) out << r.label;
  return out;
}

void HouseMapWindow::_status(const QString& text) { status_->setText(text); }

// Used for lines that replace the status after markers were placed, so that the notice about the
// cap is not lost with the old text.
void HouseMapWindow::_load_status(const QString& text) {
  _status(capped_ ? text + " · 地图仅显示附近200个标点" : text);
}

// The pointer leads into items_ and dies when a load replaces it, so the write callbacks keep the
// id and look the house up again. Id 0 stands for no selection.
Record* HouseMapWindow::_house(std::int64_t hid) {
  if (hid == 0 || !items_.is_array()) return nullptr;
  for (Record& h : items_)
    if (record_id(h) == hid) return &h;
  return nullptr;
}

// Without an office point the view goes to the default centre at zoom 12, whatever zoom was asked
// for. The announced coordinates are the stored ones, not those converted for the map.
void HouseMapWindow::_center_office(int zoom, bool announce) {
  if (auto office = _parse_office(org_)) {
    const LatLng at = to_map(*office);
    map_->set_view(at.lat, at.lng, zoom);
    if (announce) _status("已定位到村委会：" + point_text(*office));
  } else {
    const LatLng at = to_map(DEFAULT_CENTER);
    map_->set_view(at.lat, at.lng, 12);
    if (announce) _status("尚未设置村委会坐标（管理员可在地图点击后「设为村委会」）");
  }
}

void HouseMapWindow::back_to_office() { _center_office(17); }

// --- loading ---

void HouseMapWindow::load() {
  // Each load takes a new number and replies with an older one are dropped. If a refresh starts
  // load 2 while load 1 is running, the reply of load 1 changes nothing.
  const int generation = ++load_generation_;
  // The worker gets just the Api pointer; window members are touched in the callbacks alone.
  Api* api = &api_;
  run_in_worker(
      this,
      [api] {
        // Both at once; each future's end waits for its request, so this
        // load's two workers are done when it hands its result back.
        auto houses = std::async(std::launch::async, [api] { return api->get("/api/houses/map", {{"marked_only", "1"}}); });
        auto org = std::async(std::launch::async, [api] { return api->get("/api/org"); });
        std::optional<Record> placed;
        if (houses.wait_for(kHousesWait) == std::future_status::ready) {
          try {
            placed = houses.get();
          } catch (const std::exception&) {
          }
        }
        // Reached when the marked-only request failed or was not ready within 20 seconds. An
        // exception from this request is not caught here, so it ends the load with the error
        // callback.
        if (!placed) placed = api->get("/api/houses/map");
        Record record = Record::object();
        // This wait begins after the one for the houses, so the village request has had that time
        // as well. If it fails or is late, record stays empty and _apply_load keeps the org_ it
        // has.
        if (org.wait_for(kOrgWait) == std::future_status::ready) {
          try {
            record = org.get();
          } catch (const std::exception&) {
          }
        }
        return std::make_pair(std::move(*placed), std::move(record));
      },
      [this, generation](std::pair<Record, Record> reply) {
        _apply_load(generation, std::move(reply.first), std::move(reply.second));
      },
      [this, generation](const QString& error) {
        if (generation == load_generation_) _status("加载失败：" + error);
      });
}

void HouseMapWindow::_apply_load(int generation, Record houses, Record org) {
  if (generation != load_generation_) return;
  items_ = houses.contains("items") && houses["items"].is_array() ? houses["items"] : Record::array();
  if (org.is_object() && !org.empty()) org_ = std::move(org);
  // The first view is set once, before the counts take the status line.
  if (!initial_done_) {
    // A refresh skips this, so the map stays where the user has moved it.
    _center_office(16, false);
    initial_done_ = true;
  }
  // Must come before place_all_markers, which appends the cap notice to the text already shown.
  _status("已标注 " + QString::fromStdString(text_at(houses, "marked")) + "/" +
          QString::fromStdString(text_at(houses, "total")) + " · 高德快瓦片+本地缓存");
  render_list(filter_->text());
  place_all_markers();
  ++loads_done_;
  _load_full_list(generation);
}

void HouseMapWindow::_load_full_list(int generation) {
  Api* api = &api_;
  run_in_worker(
      this, [api] { return api->get("/api/houses/map"); },
      [this, generation](const Record& reply) {
        if (generation != load_generation_) return;
        // An empty or malformed reply leaves the marked houses in the list. Markers are not placed
        // again; shown_ holds its own ids, points and titles, so replacing items_ does not disturb
        // a placement that is still running.
        if (reply.contains("items") && reply["items"].is_array() && !reply["items"].empty()) items_ = reply["items"];
        _load_status("共 " + QString::fromStdString(text_at(reply, "total")) + " 套 · 已标注 " +
                     QString::fromStdString(text_at(reply, "marked")) + " · 高德快瓦片");
        render_list(filter_->text());
        ++full_lists_done_;
      },
      nullptr);
}

// --- list and markers ---

void HouseMapWindow::render_list(const QString& filter) {
  // Matches label or address regardless of case. The label includes its dot, so typing "●" lists
  // the houses that have a point.
  const QString needle = filter.toLower();
  std::vector<HouseListModel::Row> rows;
  if (items_.is_array()) {
    rows.reserve(items_.size());
    for (const Record& h : items_) {
      QString label = _label(h);
      if (!needle.isEmpty() && !label.toLower().contains(needle) &&
          !record_qtext(h, "address").toLower().contains(needle))
        continue;
      rows.push_back({record_id(h), std::move(label)});
    }
  }
  // The selection does not depend on the filter: a selected house that is filtered out stays
  // selected, and a save still applies to it.
  model_->reset(std::move(rows), selected_);
}

void HouseMapWindow::_place_office_marker() {
  // Removed first, so that an office whose point has gone leaves no old marker behind.
  map_->remove_marker(kOfficeKey);
  if (auto office = _parse_office(org_)) {
    const LatLng at = to_map(*office);
    map_->set_marker(kOfficeKey, {at.lat, at.lng, office_marker_text(org_), true});
  }
}

void HouseMapWindow::place_all_markers() {
  // A placement still adding its groups is superseded: its timer stops and
  // every marker goes, so only this placement's markers remain.
  place_timer_->stop();
  map_->clear_markers();
  _place_office_marker();
  const auto office = _parse_office(org_);
  bool cut = false;
  shown_.clear();
  // houses_to_mark returns only houses with a point, which is why house_point is dereferenced
  // without a check. The values are copied because the groups are added later, when items_ may
  // have been replaced.
  for (const Record* h : houses_to_mark(items_, office, cut)) shown_.push_back({record_id(*h), *house_point(*h), house_title(*h)});
  placed_ = 0;
  // The notice speaks of nearby points, which is true only if there was an office to measure from;
  // without one the cap applies silently.
  capped_ = cut && office.has_value();
  if (capped_) _status(status_->text() + " · 地图仅显示附近200个标点");
  // The first group goes in at once rather than on the next tick; placed_ must be 0 by now.
  _add_marker_batch();
}

// Expects the stored datum and converts here, so a point that has been through to_map must not be
// passed in.
void HouseMapWindow::_house_marker(std::int64_t hid, const QString& title, const LatLng& wgs) {
  const LatLng at = to_map(wgs);
  map_->set_marker(marker_key(hid), {at.lat, at.lng, cut_chars(title, 18), false});
}

void HouseMapWindow::_add_marker_batch() {
  // Runs once directly and then on each tick, carrying on from placed_. If the group size were 50,
  // 120 houses would go in as 50, 50 and 20.
  const size_t end = std::min(shown_.size(), placed_ + MAP_MARKERS_PER_TICK);
  for (; placed_ < end; ++placed_) {
    const Shown& s = shown_[placed_];
    // The selected house's unsaved point stays where it was clicked.
    _house_marker(s.id, s.title, s.id == selected_ && pending_ ? *pending_ : s.wgs);
  }
  // Stops in the same call that adds the last group, so no empty tick follows and placing() turns
  // false at once.
  if (placed_ >= shown_.size()) place_timer_->stop();
  else if (!place_timer_->isActive()) place_timer_->start();
}

// Takes an abandoned click off the map. Only the first placed_ entries of shown_ have been drawn;
// a house beyond them, left out by the cap or without a stored point loses its marker, and one
// still waiting gets it with its group.
void HouseMapWindow::_restore_marker(std::int64_t hid) {
  const Record* house = _house(hid);
  const bool shown = std::any_of(shown_.begin(), shown_.begin() + static_cast<std::ptrdiff_t>(placed_),
                                 [hid](const Shown& s) { return s.id == hid; });
  const auto point = house ? house_point(*house) : std::nullopt;
  if (shown && point) _house_marker(hid, house_title(*house), *point);
  else map_->remove_marker(marker_key(hid));
}

// --- selection and clicks ---

void HouseMapWindow::select_house(std::int64_t hid) {
  // An unsaved point belongs to the house it was clicked for, so going to another house drops it
  // and puts the old marker back.
  if (selected_ != 0 && pending_ && selected_ != hid) {
    pending_.reset();
    _restore_marker(selected_);
  }
  selected_ = hid;
  pending_.reset();
  render_list(filter_->text());
  const Record* house = _house(hid);
  if (!house) return;
  if (auto p = house_point(*house)) {
    const LatLng at = to_map(*p);
    map_->set_view(at.lat, at.lng, 18);
  }
  _status("已选：" + house_title(*house) + "  — 点击地图放置标注");
}

void HouseMapWindow::on_map_click(double lat, double lng) {
  const LatLng point = from_map({lat, lng});
  // Remembered even with no house selected, because set_office works from it; pending_ is set only
  // for a selected house.
  pending_any_ = point;
  if (!can_write_) {
    _status("点击：" + point_text(point) + "（只读）");
    return;
  }
  const Record* house = _house(selected_);
  if (!house) {
    _status("已点选：" + point_text(point) + " — 可「设为村委会」或先选房屋");
    return;
  }
  pending_ = point;
  // Moves the marker ahead of the save as a preview, and gives one to a house that had none.
  _house_marker(selected_, house_title(*house), point);
  _status("待保存房屋标注：" + point_text(point));
}

// --- writes ---

void HouseMapWindow::_write(std::function<Record()> put, std::function<void(const Record&)> done,
                            const QString& fail_title, const char* button) {
  // Through run_action on the panel's button of the write, however it was started.
  run_action_titled(fail_title, this, findChild<QPushButton*>(button), std::move(put), std::move(done));
}

void HouseMapWindow::save_mark() {
  const Record* house = _house(selected_);
  if (!house) {
    show_info(this, "提示", "请先选择房屋");
    return;
  }
  // Without a new click the stored point is sent again unchanged.
  const std::optional<LatLng> point = pending_ ? pending_ : house_point(*house);
  if (!point) {
    show_info(this, "提示", "请先在地图上点击位置");
    return;
  }
  // Copied because the user may select another house or click again while the request runs; the
  // write must keep to the values it started with.
  const std::int64_t hid = selected_;
  const LatLng p = *point;
  Api* api = &api_;
  _write([api, hid, p] { return api->put("/api/houses/" + std::to_string(hid) + "/location", {{"lat", p.lat}, {"lng", p.lng}}); },
         [this, hid, p](const Record&) {
           // The house may have gone from items_ through a load in the meantime. Changing the
           // local record lets list and markers follow without another load.
           if (Record* h = _house(hid)) {
             (*h)["lat"] = p.lat;
             (*h)["lng"] = p.lng;
           }
           // If another house is selected by now, pending_ is that house's unsaved point and has
           // to stay.
           if (selected_ == hid) pending_.reset();
           _status("已保存标注");
           render_list(filter_->text());
           place_all_markers();
         },
         "保存失败", "map_save_mark");
}

void HouseMapWindow::clear_mark() {
  const Record* house = _house(selected_);
  if (!house) return;
  if (!ask_yes_no(this, "清除标注", "清除「" + house_title(*house) + "」的地图标注？")) return;
  const std::int64_t hid = selected_;
  Api* api = &api_;
  _write([api, hid] { return api->put("/api/houses/" + std::to_string(hid) + "/location", {{"lat", nullptr}, {"lng", nullptr}}); },
         [this, hid](const Record&) {
           // coordinate_of takes null as no coordinate, so the house turns hollow in the list and
           // place_all_markers leaves it out.
           if (Record* h = _house(hid)) {
             (*h)["lat"] = nullptr;
             (*h)["lng"] = nullptr;
           }
           if (selected_ == hid) pending_.reset();
           _status("已清除");
           render_list(filter_->text());
           place_all_markers();
         },
         "失败", "map_clear_mark");
}

namespace {

// The village record as stored with only the office position changed: read
// just before the write, so a copy that could not be read at opening never
// blanks the name, code or introduction. A failed read writes nothing.
Record office_write(Api& api, const Record& lat, const Record& lng) {
  const Record stored = api.get("/api/org");
  std::string name = record_text(stored, "village_name");
  // An unnamed village is sent under this name, so saving an office point also submits a name for
  // it.
  if (name.empty()) name = "本村";
  Record body = {{"village_name", name},
                 {"village_code", record_text(stored, "village_code")},
                 {"village_intro", text_at(stored, "village_intro")},
                 {"office_lat", lat},
                 {"office_lng", lng}};
  return api.put("/api/org", body);
}

// Goes key by key, so fields the reply lacks keep their values in copy; "ok" is left out as it is
// no village data. copy must be an object, which the constructor and _apply_load ensure for org_.
void merge_into(Record& copy, const Record& reply) {
  if (!reply.is_object()) return;
  for (const auto& [key, value] : reply.items())
    if (key != "ok") copy[key] = value;
}

}  // namespace

void HouseMapWindow::set_office() {
  if (!is_admin_) {
    show_info(this, "提示", "仅管理员可设置村委会位置");
    return;
  }
  // The last click anywhere counts, including one made to place a house.
  const std::optional<LatLng> point = pending_any_ ? pending_any_ : pending_;
  if (!point) {
    show_info(this, "提示", "请先在地图上点击村委会位置");
    return;
  }
  if (!ask_yes_no(this, "设为村委会", "将此处设为村委会？\n" + point_text(*point))) return;
  const LatLng p = *point;
  Api* api = &api_;
  _write([api, p] { return office_write(*api, p.lat, p.lng); },
         [this](const Record& reply) {
           // Marker and view are drawn from the merged record, so they show the point the reply
           // carries; if it carries none, the earlier office point stays.
           merge_into(org_, reply);
           _place_office_marker();
           if (auto office = _parse_office(org_)) {
             const LatLng at = to_map(*office);
             map_->set_view(at.lat, at.lng, 17);
           }
           _status("村委会位置已保存，下次打开地图将定位到此");
         },
         "失败", "map_set_office");
}

void HouseMapWindow::clear_office() {
  if (!is_admin_) return;
  // Looks at the window's own copy before asking. Without this stop, office_write would submit its
  // substitute name for a village that has none.
  if (record_text(org_, "village_name").empty()) {
    show_info(this, "提示", "请先在「村名设置」填写村名");
    return;
  }
  if (!ask_yes_no(this, "清除村委会点", "清除预设的村委会地图位置？")) return;
  Api* api = &api_;
  _write([api] { return office_write(*api, nullptr, nullptr); },
         [this](const Record& reply) {
           merge_into(org_, reply);
           // Set after the merge, so that the local copy has no office point whatever the reply
           // contains. The next marker placement then measures from no office.
           org_["office_lat"] = nullptr;
           org_["office_lng"] = nullptr;
           map_->remove_marker(kOfficeKey);
           _status("已清除村委会坐标");
         },
         "失败", "map_clear_office");
}

void HouseMapWindow::toggle_tile() {
  // Has to change before the markers are placed again, since to_map chooses the datum by it.
  tile_ = next_tile_key(tile_);
  const TileSource& source = tile_source(tile_);
  // A source the widget refuses leaves the old pictures; the markers still
  // follow the new datum.
  map_->set_tile_source(source.key, tile_template(source, load_settings()), source.max_zoom);
  // Between "amap" and another source the same stored point is drawn hundreds of metres apart, so
  // all markers are converted anew. pending_ is kept in WGS-84 and survives the switch.
  place_all_markers();
  _status(QString("已切换：") + source.label);
}

// --- opening ---

void open_house_map(QWidget* owner, Api& api, bool can_write, bool is_admin, const Palette& colors, FontFactory font,
                    const Record& org) {
  // Not kept anywhere: the window deletes itself on closing or goes with its owner. Each call
  // opens another one.
  auto* win = new HouseMapWindow(owner, api, can_write, is_admin, colors, std::move(font), org);
  win->show();
  win->raise();
}

void open_house_satellite_map(MainPage& main) {
  // The window copies main.org, so an office point saved there does not reach main.org through
  // this code.
  open_house_map(&main, api(), main.can_write, main.is_admin, C,
                 [](int size, const char* weight) { return _font(size, weight); }, main.org);
}

void register_house_map(MainPage& main) {
  // main is held by reference and read when the action runs, so the window opens with the village
  // record of that moment and main must still exist then.
  main.register_list_action("open_house_satellite_map", nullptr, [&main](ListView&) { open_house_satellite_map(main); });
}

}  // namespace helin::client
