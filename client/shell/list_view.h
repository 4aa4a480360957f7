// ListView: what the list actions, the cards and the dialogs use of the
// generic list page they are started from (the page itself, ListPage, lies
// above them in client/pages/): its kind, its table and selected rows, the
// records of its last load and its query, and its reload. UI thread only.
#pragma once

#include <string>
#include <vector>

#include "client/app/kind_tables.h"
#include "client/net/json_util.h"

class QAbstractButton;
class QTreeWidget;
class QWidget;

namespace helin::client {

class ListView {
 public:
  // The page as a widget: the parent of the boxes and file dialogs an action
  // opens, and the receiver of its worker's hand-back.
  virtual QWidget* widget() = 0;
  virtual const KindDef& def() const = 0;
  // The kind's table (`tree_{kind}`).
  virtual QTreeWidget* tree() const = 0;
  // Selected row ids in table order, gap rows skipped.
  virtual std::vector<std::string> selected_ids() const = 0;
  // The records of the last successful load as the server sent them.
  virtual const Record& last_items() const = 0;
  // The query record of this kind's list route as the filters stand now.
  virtual Record _filter_params() const = 0;
  // Reloads the current page with the current filters.
  virtual void reload() = 0;
  // The bar button whose click runs the list action now running (its call
  // goes through run_action on it); null when no button started it.
  virtual QAbstractButton* acting_button() const = 0;

 protected:
  ~ListView() = default;
};

}  // namespace helin::client
