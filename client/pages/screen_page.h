// The statistics screen (`screen`, "统计大屏"): a page with a title, a note
// and the button that opens the dark full-screen window for a meeting-room
// projector. Each window fetches GET /api/screen at once and then every
// 60 s while it is open; its six total cards close it and open the list
// behind the number.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <map>
#include <string>

#include "client/net/json_util.h"
#include "client/shell/page.h"

class QFrame;
class QLabel;
class QTimer;

namespace helin::client {

class MainPage;

inline constexpr int kScreenRefreshMs = 60000;

// One statistics window: its own stop flag, cards, panels and refresh cycle.
// Closing it (the close button, the close box, Esc or a card) is final: the
// cycle ends, nothing more is sent and a late reply is dropped. It deletes
// itself once closed.
class AnalyticsScreen : public QWidget {
  Q_OBJECT

 public:
  AnalyticsScreen(MainPage& main, int interval_ms = kScreenRefreshMs);

  bool stopped() const { return stopped_; }
  // For the tests and screenshots.
  QLabel* value_label(const std::string& key) const;
  QLabel* refresh_label() const { return refresh_lbl_; }
  QFrame* panel(const std::string& name) const;
  QTimer* refresh_timer() const { return timer_; }

 signals:
  // A reply has been drawn (or its failure written in the refresh label).
  void refreshed();
  // The window has closed; the cycle is over.
  void closed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void build();
  QWidget* build_head(QWidget* parent);
  QWidget* build_totals(QWidget* parent);
  // Sends one request and schedules the next one at once, so a slow reply
  // never shifts the rhythm.
  void refresh();
  void render(const Record& reply);
  // The dark bar list: title, one row per item (label, track, bar, value).
  void draw_bars(QFrame* panel, const QString& title, const Record& items, const char* bar_tone);

  QPointer<MainPage> main_;
  const int interval_ms_;
  bool stopped_ = false;
  std::map<std::string, QLabel*> values_;
  std::map<std::string, QFrame*> panels_;
  QLabel* refresh_lbl_ = nullptr;
  QTimer* timer_ = nullptr;
};

class ScreenPage : public Page {
  Q_OBJECT

 public:
  ScreenPage(MainPage& main, QWidget* parent);

  // The page has no loader: every showing writes the hint.
  void load() override;
  // Opens one more statistics window and answers it.
  AnalyticsScreen* open_analytics_screen();
  QLabel* screen_hint() const { return screen_hint_; }

  // The windows' refresh period (tests shorten it).
  int refresh_ms = kScreenRefreshMs;

 private:
  void _build_screen_tab();

  MainPage& main_;
  QLabel* screen_hint_ = nullptr;
};

}  // namespace helin::client
