#include "client/widgets/loading_note.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QEvent>
#include <QLabel>

#include <algorithm>

#include "client/app/style.h"

namespace helin::client {

LoadingNote::LoadingNote(QAbstractItemView* view) : QObject(view), view_(view), viewport_(view->viewport()) {
  label_ = plain_label(viewport_, "加载中…", _font(13), "muted");
  label_->setObjectName("loading_note");
  label_->setAlignment(Qt::AlignCenter);
  label_->setAttribute(Qt::WA_TransparentForMouseEvents);
  label_->hide();
  viewport_->installEventFilter(this);
}

void LoadingNote::loading() {
  const QAbstractItemModel* model = view_->model();
  if (model && model->rowCount() > 0) return;
  place();
  label_->show();
  label_->raise();
}

void LoadingNote::done() { label_->hide(); }

LoadingNote* loading_note(QAbstractItemView* view) {
  if (auto* note = view->findChild<LoadingNote*>(QString(), Qt::FindDirectChildrenOnly)) return note;
  return new LoadingNote(view);
}

bool LoadingNote::eventFilter(QObject* watched, QEvent* event) {
  // Only the viewport's own pointer is compared: the filter also sees the
  // events of the view's destruction, when the view is no scroll area any more.
  if (event->type() == QEvent::Resize && watched == viewport_) place();
  return QObject::eventFilter(watched, event);
}

void LoadingNote::place() {
  const QSize area = viewport_->size();
  const QSize own = label_->sizeHint();
  // A third of the way down: where the first rows would stand, not lost in the middle of a tall table.
  label_->setGeometry((area.width() - own.width()) / 2, std::max(0, area.height() / 3 - own.height() / 2),
                      own.width(), own.height());
}

}  // namespace helin::client
