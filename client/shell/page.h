// Page: one page of the main page's content area, built once on its first
// visit and kept; load() runs on every visit and refreshes the page's data
// (it returns at once; the fetch runs on a worker).
#pragma once

#include <QFrame>

namespace helin::client {

class Page : public QFrame {
  Q_OBJECT

 public:
  using QFrame::QFrame;
  // The page's loader; pages without one keep the default, which does nothing.
  virtual void load() {}
};

}  // namespace helin::client
