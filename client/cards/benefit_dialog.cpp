/*
 * Shows the form that records a benefit for one resident and posts it to the server. The window
 * action opens the dialog, a click on save turns the field texts into a request body, and
 * run_action sends it; afterwards the dialog closes and the resident card it came from is
 * reopened. Input errors surface as exceptions from benefit_body and are shown before anything is
 * sent. The fields live in a shared store that the click handler keeps alive.
 */
#include "client/cards/benefit_dialog.h"

#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>
#include <stdexcept>

#include "client/app/style.h"
#include "client/cards/resident_card.h"
#include "client/net/action.h"
#include "client/net/api.h"
#include "client/shell/dialog_frame.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"
#include "common/benefit_labels.h"
#include "common/money.h"

namespace helin::client {

namespace {

// Shared by the text fields and the type box, so their edges line up.
constexpr int kBenefitFieldWidth = 400;

// Text of spaces alone counts as blank too, and goes out as null instead of an empty string.
Record blank_is_null(const QString& text) {
  const QString t = text.trimmed();
  return t.isEmpty() ? Record() : Record(t.toStdString());
}

}  // namespace

// Throws std::invalid_argument with a message meant for the user when the amount or year cannot be
// read. Dates are only trimmed, not checked. For the year, " 2024 " gives 2024, "2024.5" throws
// and a blank field stays null.
Record benefit_body(std::int64_t rid, const BenefitEntries& e) {
  QString label = e.label.trimmed();
  if (label.isEmpty()) label = "其他待遇";
  const std::string label_text = label.toStdString();
  Record amount;
  if (const QString a = e.amount.trimmed(); !a.isEmpty()) {
    const auto cents = money::parse(a.toStdString());
    if (!cents) throw std::invalid_argument("金额必须是数字：" + a.toStdString());
    amount = money::to_double(*cents);
  }
  Record year;
  if (const QString y = e.year.trimmed(); !y.isEmpty()) {
    bool ok = false;
    const int n = y.toInt(&ok);
    if (!ok) throw std::invalid_argument("年度必须是整数：" + y.toStdString());
    year = n;
  }
  // Blank amount, dates and year go out as null, while blank name, id_card, category and remark go
  // out as empty strings. The type is worked out from the label after trimming and defaulting, so
  // both describe the same benefit.
  return {{"resident_id", rid},
          {"name", e.name.trimmed().toStdString()},
          {"id_card", e.id_card.trimmed().toStdString()},
          {"benefit_type", std::string(benefits::benefit_type_of_label(label_text))},
          {"benefit_label", label_text},
          {"category", e.category.trimmed().toStdString()},
          {"amount", amount},
          {"start_date", blank_is_null(e.start_date)},
          {"end_date", blank_is_null(e.end_date)},
          {"year", year},
          {"remark", e.remark.trimmed().toStdString()}};
}

void add_benefit_dialog(MainPage& main, std::int64_t rid, const Record& person, QWidget* card) {
  DialogShell shell = _dialog_shell(&main, "登记待遇", "480x520");
  QDialog* window = shell.window;
  window->setProperty("dialog", "add_benefit");
  QWidget* body = shell.body;
  auto* stack = stack_layout(body);
  // Shared ownership, because show() returns at once and the click handler still needs the fields
  // after this function has ended.
  auto entries = std::make_shared<EntryStore>();
  _entry(body, "姓名", *entries, "name", kBenefitFieldWidth);
  _entry(body, "身份证", *entries, "id_card", kBenefitFieldWidth);

  auto* caption = plain_label(body, "待遇类型", _font(12), "muted");
  caption->setContentsMargins(kCaptionMargins);
  stack->addWidget(caption, 0, Qt::AlignLeft);
  auto* type_box = new QComboBox(body);
  type_box->setObjectName("benefit_type");
  type_box->setProperty("filter", true);
  type_box->setEditable(true);
  // Lets the user type a label of their own without Enter adding it to the list.
  type_box->setInsertPolicy(QComboBox::NoInsert);
  // The length is passed along with the data, so the labels need no terminating zero.
  for (const auto& b : benefits::kBenefitLabels)
    type_box->addItem(QString::fromUtf8(b.label.data(), static_cast<int>(b.label.size())));
  // Has to follow the filling: adding the first item to an empty box selects it and would replace
  // this text.
  type_box->setCurrentText("其他待遇");
  type_box->setFixedSize(kBenefitFieldWidth, 34);
  auto* type_row = new QHBoxLayout();
  type_row->setContentsMargins(kFieldRowMargins);
  type_row->addWidget(type_box, 0, Qt::AlignLeft);
  stack->addLayout(type_row);

  _entry(body, "类别/明细", *entries, "category", kBenefitFieldWidth);
  _entry(body, "金额", *entries, "amount", kBenefitFieldWidth);
  _entry(body, "开始日期(YYYY-MM-DD)", *entries, "start_date", kBenefitFieldWidth);
  _entry(body, "结束日期(空=仍在享受)", *entries, "end_date", kBenefitFieldWidth);
  _entry(body, "年度(种田补贴)", *entries, "year", kBenefitFieldWidth);
  _entry(body, "备注", *entries, "remark", kBenefitFieldWidth);
  // The key "amount" becomes "benefit_amount". The type box is not in the store, so it gets its
  // name separately above.
  for (auto& [key, entry] : *entries) entry->setObjectName(QString::fromStdString("benefit_" + key));
  if (person.is_object()) {
    entries->at("name")->setText(QString::fromStdString(text_at(person, "name")));
    entries->at("id_card")->setText(QString::fromStdString(text_at(person, "id_card")));
  }

  // The card may be closed while this dialog is open; QPointer turns null when the widget is
  // destroyed, which the handler checks before using it.
  QPointer<QWidget> card_window(card);
  MainPage* page = &main;
  // Created without a handler because the handler needs the button itself, to pass it to
  // run_action.
  QPushButton* save = _primary_btn(shell.card, "保存", {});
  QObject::connect(save, &QPushButton::clicked, window, [page, window, save, entries, type_box, rid, card_window] {
    auto text = [&](const char* key) { return entries->at(key)->text(); };
    Record body_record;
    try {
      // The values are matched by position, so this order must follow the members of
      // BenefitEntries.
      body_record = benefit_body(rid, {text("name"), text("id_card"), type_box->currentText(), text("category"),
                                       text("amount"), text("start_date"), text("end_date"), text("year"),
                                       text("remark")});
    } catch (const std::invalid_argument& e) {
      // Leaves the dialog open with the typed text intact, so the user can correct the field and
      // save again.
      return show_error(window, "失败", QString::fromUtf8(e.what()));
    }
    // The request part holds its own copy of the body and touches no widget.
    run_action(
        window, save, [body_record] { api().post("/api/benefits", body_record); },
        [page, window, rid, card_window] {
          window->close();
          // Parented to the page, since the dialog has just been closed.
          show_info(page, "完成", "已登记待遇");
          if (card_window) {
            card_window->close();
            open_resident_card(*page, rid);
          }
        });
  });
  save->setObjectName("benefit_save");
  window->show();
}

void register_benefit_dialog(MainPage& main) {
  MainPage* page = &main;
  // The target's window is handed over as the card to reopen after saving, and its record fills in
  // the name and ID fields.
  main.register_window_action("add_benefit_dialog", &main, [page](const MainPage::WindowTarget& t) {
    add_benefit_dialog(*page, t.rid, t.record, t.win);
  });
}

}  // namespace helin::client
