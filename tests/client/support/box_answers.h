// Answers the client's message boxes in tests: every box that becomes the
// active modal window is noted as "title|text" and closed with the button of
// the next queued answer ("是", "否", "取消"), or its default button when no
// answer is queued.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <deque>

namespace helin::test {

class BoxAnswers {
 public:
  BoxAnswers() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      seen.push_back(box->windowTitle() + "|" + box->text());
      parents.push_back(box->parentWidget());
      QAbstractButton* pick = box->defaultButton();
      if (!answers.empty()) {
        for (QAbstractButton* b : box->buttons())
          if (b->text() == answers.front()) pick = b;
        answers.pop_front();
      }
      if (pick) pick->click();
      else box->done(0);
    });
    timer_.start(5);
  }
  // The boxes seen so far and the window each was shown over.
  QStringList seen;
  QList<QWidget*> parents;
  std::deque<QString> answers;

 private:
  QTimer timer_;
};

}  // namespace helin::test
