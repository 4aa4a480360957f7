// "加载中…" over a table whose rows are on their way: a first load of a big
// register takes seconds while the server builds its indexes, and an empty
// table with no word looks like an empty register.
#pragma once

#include <QObject>

class QAbstractItemView;
class QEvent;
class QLabel;
class QWidget;

namespace helin::client {

// The note over `view`'s rows, centred in its viewport and kept there as it
// resizes. Owned by the view. UI thread only.
class LoadingNote : public QObject {
  Q_OBJECT

 public:
  explicit LoadingNote(QAbstractItemView* view);
  // A load has started: the note shows while the view shows no rows (rows
  // of an earlier load stay as they are until the new ones come).
  void loading();
  // The load's rows, or its error, have come: the note goes.
  void done();
  QLabel* label() const { return label_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();
  QAbstractItemView* view_;
  QWidget* viewport_;  // the view's, which the note lies in and watches
  QLabel* label_;
};

// `view`'s note, made at its first call: what a page's load calls loading()
// on before its request and done() on when its rows or its error come.
LoadingNote* loading_note(QAbstractItemView* view);

}  // namespace helin::client
