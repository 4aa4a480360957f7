// The house map ("房屋卫星地图"): a window per opening, above the main page
// and not modal, in which staff place each house of the register on a
// satellite picture and an administrator marks the committee office.
// Positions are stored and sent in WGS-84; while the domestic source (GCJ-02)
// shows, points are converted on their way to and from the map.
// UI thread only; the requests run on workers.
#pragma once

#include <QFont>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/app/themes.h"
#include "client/map/geo_conv.h"
#include "client/net/json_util.h"

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QTimer;

namespace helin::client {

class Api;
class HouseListModel;
class MainPage;
class ListView;
class SlippyMap;

using FontFactory = std::function<QFont(int size, const char* weight)>;
using geo_conv::LatLng;

// Used when no office position is known (WGS-84).
inline constexpr LatLng DEFAULT_CENTER{30.5728, 104.0668};
// At most this many house markers are drawn, added this many per tick.
inline constexpr size_t MAP_MARKER_CAP = 200;
inline constexpr size_t MAP_MARKERS_PER_TICK = 40;

// --- pure parts ---

// A coordinate readable as a finite number (a number or numeric text).
std::optional<double> coordinate_of(const Record& value);
// The house's position when both coordinates are readable.
std::optional<LatLng> house_point(const Record& house);
// The office position of an organisation record (`office_lat`, `office_lng`).
std::optional<LatLng> _parse_office(const Record& org);
// "●" or "○", a blank, then the joined parts, else the address, else "房屋#id".
QString _label(const Record& house);
// The joined building, unit and room number, else the address, else "#id".
QString house_title(const Record& house);
// The first `n` characters of `text`.
QString cut_chars(const QString& text, int n);
// `office_label` (else "村委会"), then "·" and the village name when there
// is one, cut to 20 characters.
QString office_marker_text(const Record& org);
// The houses that get markers: the placed ones, at most MAP_MARKER_CAP;
// over the cap the nearest to `office` when known, else the first in list
// order. `capped` tells whether the cap cut the list.
std::vector<const Record*> houses_to_mark(const Record& items, const std::optional<LatLng>& office, bool& capped);
// Six decimals, as every message shows a point.
QString point_text(const LatLng& p);

class HouseMapWindow : public QWidget {
  Q_OBJECT

 public:
  HouseMapWindow(QWidget* owner, Api& api, bool can_write, bool is_admin, const Palette& colors, FontFactory font,
                 const Record& org);
  ~HouseMapWindow() override;

  // Loads the placed houses and the village record, then the full list.
  void load();
  void render_list(const QString& filter);
  void place_all_markers();
  void select_house(std::int64_t hid);
  // A click on the map, in the datum of the pictures shown.
  void on_map_click(double lat, double lng);
  void save_mark();
  void clear_mark();
  void set_office();
  void clear_office();
  void toggle_tile();
  void back_to_office();

  LatLng to_map(const LatLng& p) const;
  LatLng from_map(const LatLng& p) const;

  // For the tests: the window's state and parts.
  const Record& items() const { return items_; }
  const Record& org() const { return org_; }
  std::int64_t selected() const { return selected_; }
  const std::optional<LatLng>& pending() const { return pending_; }
  const std::optional<LatLng>& pending_any() const { return pending_any_; }
  const std::string& tile() const { return tile_; }
  bool initial_done() const { return initial_done_; }
  // True while markers are still being added.
  bool placing() const;
  // How many loads (first part) and full lists have been applied.
  int loads_done() const { return loads_done_; }
  int full_lists_done() const { return full_lists_done_; }
  SlippyMap* map() const { return map_; }
  QLabel* status_label() const { return status_; }
  QLineEdit* filter_entry() const { return filter_; }
  QListView* house_list() const { return list_; }
  // The labels the list shows, in order.
  QStringList list_labels() const;

 private:
  void _build_left_panel(QWidget* panel);
  QPushButton* _button(QWidget* parent, const char* name, const QString& text, const char* kind,
                       void (HouseMapWindow::*action)());
  void _status(const QString& text);
  // The status of a load with the marker cap's note while it holds.
  void _load_status(const QString& text);
  // Centres on the office at `zoom`, else on DEFAULT_CENTER at 12; with
  // `announce`, says which in the status line.
  void _center_office(int zoom, bool announce = true);
  void _place_office_marker();
  void _add_marker_batch();
  void _house_marker(std::int64_t hid, const QString& title, const LatLng& wgs);
  // Puts the house's marker back where the house is stored (or none).
  void _restore_marker(std::int64_t hid);
  void _apply_load(int generation, Record houses, Record org);
  void _load_full_list(int generation);
  Record* _house(std::int64_t hid);
  // Runs `put` (a request on a worker) through run_action on the panel's
  // button named `button`, and `done` with its reply on the UI thread; a
  // failure shows `fail_title` with the failure's text.
  void _write(std::function<Record()> put, std::function<void(const Record&)> done, const QString& fail_title,
              const char* button);

  Api& api_;
  const bool can_write_, is_admin_;
  Palette colors_;
  FontFactory font_;

  Record items_ = Record::array();
  std::int64_t selected_ = 0;
  std::optional<LatLng> pending_, pending_any_;
  std::string tile_ = "amap";
  Record org_;
  bool initial_done_ = false;
  // The houses of the current placement (as they were when it began) and
  // how many have their marker.
  struct Shown {
    std::int64_t id;
    LatLng wgs;
    QString title;
  };
  std::vector<Shown> shown_;
  size_t placed_ = 0;
  bool capped_ = false;
  int load_generation_ = 0;
  int loads_done_ = 0, full_lists_done_ = 0;

  SlippyMap* map_ = nullptr;
  QLabel* status_ = nullptr;
  QLineEdit* filter_ = nullptr;
  QListView* list_ = nullptr;
  HouseListModel* model_ = nullptr;
  QTimer* place_timer_ = nullptr;
};

// Builds and shows one map window.
void open_house_map(QWidget* owner, Api& api, bool can_write, bool is_admin, const Palette& colors, FontFactory font,
                    const Record& org);
// The map for the signed-in user of `main`.
void open_house_satellite_map(MainPage& main);
// Registers open_house_satellite_map as the houses list's action.
void register_house_map(MainPage& main);

}  // namespace helin::client
