// AssistantHome: the card page of the assistant menu. One card per feature
// of the menu as this user sees it; the cards reflow in columns by width
// (debounced by 100 ms on every size change of the grid or scroll area).
#pragma once

#include <QTimer>

#include <vector>

#include "client/widgets/grid_reflow.h"
#include "client/shell/page.h"

class QGridLayout;
class QLabel;
class QScrollArea;

namespace helin::client {

class MainPage;

class AssistantHome : public Page {
  Q_OBJECT

 public:
  AssistantHome(MainPage& main, QWidget* parent);
  const std::vector<QFrame*>& cards() const { return cards_; }
  const GridShape& shape() const { return shape_; }
  // The reflow the debounce timer runs.
  void reflow();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QScrollArea* scroll_ = nullptr;
  QWidget* grid_host_ = nullptr;
  QGridLayout* grid_ = nullptr;
  std::vector<QFrame*> cards_;
  std::vector<QLabel*> descs_;
  GridShape shape_;
  bool busy_ = false;
  QTimer reflow_timer_;
};

}  // namespace helin::client
