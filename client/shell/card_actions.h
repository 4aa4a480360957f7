// What the person cards' buttons do (client/widgets/person_card.h), kept by
// the main page, to which each module registers the actions it owns.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "client/net/json_util.h"

class QAbstractButton;
class QWidget;

namespace helin::client {

// What the card's buttons do; a button whose action is not set is not shown.
// The window argument is the card window to close or refresh (may be null).
struct CardActions {
  bool can_write = false;
  bool yibao_enabled = false;
  std::function<void(std::int64_t rid, QWidget* win)> open_card;                          // 查看卡片
  std::function<void(const std::string& id_card, const std::string& name)> yibao_detail;  // 医保结果
  // 撤销去世: its write goes through run_action on `button`, the card's button.
  std::function<void(std::int64_t rid, std::int64_t hid, QAbstractButton* button)> revive;
  std::function<void(std::int64_t rid, const Record& m, const Record& extras, QWidget* win)> bind_party;  // 党支部
  std::function<void(std::int64_t rid, std::int64_t hid, QWidget* win)> edit;              // 编辑
};

}  // namespace helin::client
