/*
 * Adds an existing resident or household to a special list: the user searches, selects a row,
 * fills in the extra fields, and one request carries both. The two entry points at the end supply
 * the search path, the row's words and the function that builds the body; _pick_and_fill makes the
 * dialog around them. run_pick_search fills the table and keeps the records behind its rows in the
 * shared PickerState, where the confirm button finds the chosen one by the id stored in the row.
 * The body builders touch no widgets.
 */
#include "client/forms/pickers.h"

#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>

#include "client/app/style.h"
#include "client/forms/record_forms.h"
#include "client/net/action.h"
#include "client/net/api.h"
#include "client/net/failure_words.h"
#include "client/net/worker.h"
#include "client/shell/dialog_frame.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"
#include "client/shell/widget_kit.h"
#include "client/widgets/window_parts.h"
#include "common/text.h"

namespace helin::client {

namespace {

// A search fetches the first page alone, so matches beyond the 50th are reached by a narrower
// search text.
constexpr int kPickPageSize = 50;

// The size test must come first: for a key shorter than the tail the unsigned subtraction would
// wrap round.
bool key_ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// An id that arrives as 12.0 becomes "12", so the text stored in a row and the text of its record
// compare equal.
std::string pick_id_text(const Record& v) {
  if (v.is_number_float()) return std::to_string(static_cast<long long>(v.get<double>()));
  return trim_line_blanks(text_of(v));
}

// The picked record's id as a whole number (null when it has none).
Record picked_id(const Record& picked) {
  const std::string s = pick_id_text(picked.value("id", Record()));
  // Digits only, at most 18 of them, so stoll can neither throw nor overflow: the largest long
  // long has 19 digits. "-5" or "12a" gives null.
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 18) return Record();
  return std::stoll(s);
}

// What the dialog's handlers share. The widget pointers are not owned here but by the dialog;
// records holds the replies behind the table's present rows, and the two are refilled together.
struct PickerState {
  std::vector<Record> records;
  QLineEdit* search = nullptr;
  QTreeWidget* table = nullptr;
  EntryStore extras;
  QComboBox* service_status = nullptr;
  int search_seq = 0;
};

void run_pick_search(QDialog* dlg, const std::shared_ptr<PickerState>& st, const std::string& path, const PickLabel& label) {
  // Replies can come out of order. If search 1 is slow and search 2 answers first, the late reply
  // still carries 1 while search_seq is 2, and it is dropped instead of replacing the newer rows.
  const int seq = ++st->search_seq;
  // The search text is read here, on the UI thread, so the worker gets plain values and touches no
  // widget.
  const Record params = {{"q", trim_line_blanks(st->search->text().toStdString())},
                         {"page", 1},
                         {"page_size", kPickPageSize},
                         {"online", "true"}};
  run_in_worker(
      dlg, [path, params] { return api().get(path, params); },
      [st, seq, label](Record reply) {
        if (seq != st->search_seq) return;  // a newer search is on its way
        // Cleared only when a reply has come, so a failed search leaves the former rows and their
        // records usable.
        st->records.clear();
        st->table->clear();
        for (const Record& r : reply.value("items", Record::array())) {
          auto* item = new QTreeWidgetItem(st->table, QStringList{label(r)});
          // The row carries the record's id rather than its index; the confirm handler looks the
          // record up by it.
          item->setData(0, Qt::UserRole, QString::fromStdString(pick_id_text(r.value("id", Record()))));
          st->records.push_back(r);
        }
      },
      [dlg](const QString& error) { show_error(dlg, "错误", error); });
}

}  // namespace

// The steps build on each other: the picked record's values, then the extra fields, then the
// veterans' rule, and last the forced values, which win over everything before them.
Record resident_pick_body(const KindDef& def, const Record& picked, const Record& extras, const Record& forced) {
  Record body = Record::object();
  body["resident_id"] = picked_id(picked);
  for (const char* k : {"name", "id_card", "phone"}) body[k] = text_at(picked, k);
  const std::string g = text_at(picked, "gender");
  // Any other word, an empty one included, becomes 未知.
  body["gender"] = (g == "男" || g == "女" || g == "未知") ? g : "未知";
  body["address"] = text_at(picked, "address");
  for (const auto& [key, label] : def.extra_fields) {
    const std::string v = trim_line_blanks(text_at(extras, key));
    // The key's ending decides: "start_date" goes through _none_date, other keys are sent as
    // trimmed text. Keys in extras that the kind does not define are ignored.
    body[key] = key_ends_with(key, "date") ? _none_date(v) : Record(v);
  }
  if (def.kind == "veterans") {
    // Reads the value the loop has just written, so it must come after it. Anything but 现役军人,
    // blank included, counts as 退役军人.
    const std::string s = text_at(body, "service_status");
    body["service_status"] = s == "现役军人" ? "现役军人" : "退役军人";
  }
  if (forced.is_object())
    for (const auto& [k, v] : forced.items()) body[k] = v;
  return body;
}

Record household_pick_body(const KindDef& def, const Record& picked, const Record& extras) {
  // A number that does not convert is named by its field's label, "(" and what follows left out.
  auto label_of = [&def](const std::string& key) {
    // A label such as "金额(元)" is reported as "金额". Without a bracket find gives npos and the whole
    // label is kept.
    for (const auto& [k, label] : def.extra_fields)
      if (k == key) return label.substr(0, label.find('('));
    return key;
  };
  Record body = Record::object();
  body["household_id"] = picked_id(picked);
  for (const char* k : {"head_name", "id_card", "phone"}) body[k] = text_at(picked, k);
  // The house address is preferred, and the general address fills in when it is empty.
  std::string address = text_at(picked, "house_address");
  if (address.empty()) address = text_at(picked, "address");
  body["address"] = address;
  long long members = 0;
  try {
    // pick_id_text first turns a count of 4.0 into "4". A missing, unreadable, zero or negative
    // count ends as 1 below, as a household has at least one member.
    members = whole_number(pick_id_text(picked.value("member_count", Record())), "人口数").value_or(0);
  } catch (const std::exception&) {
    members = 0;
  }
  body["member_count"] = members > 0 ? members : 1;
  if (extras.is_object()) {
    for (const auto& [key, value] : extras.items()) {
      const std::string v = trim_line_blanks(text_of(value));
      // A blank entry must not wipe what was taken from the household under these four keys; a
      // filled one replaces it.
      if (v.empty() && (key == "id_card" || key == "phone" || key == "address" || key == "head_name")) continue;
      // Unlike the count above, a failed conversion of an entered value is not caught here. It
      // goes up to the confirm handler, which shows it and sends nothing.
      if (key_ends_with(key, "amount"))
        body[key] = decimal_number(v, label_of(key));
      else if (key == "member_count")
        body[key] = whole_number(v, label_of(key)).value_or(1);
      else if (key_ends_with(key, "date"))
        body[key] = _none_date(v);
      else
        body[key] = v;
    }
  }
  return body;
}

QDialog* _pick_and_fill(MainPage& main, const QString& title, const std::string& list_path, PickLabel label,
                        const KindDef& def, PickBody build) {
  DialogShell shell = _dialog_shell(&main, title, "580x620");
  QDialog* dlg = shell.window;
  dlg->setProperty("form", "picker");
  QWidget* body = shell.body;
  auto* box = stack_layout(body);
  auto st = std::make_shared<PickerState>();

  auto* note = plain_label(body, "请先选择户籍对象，再填写专项信息", _font(12), "muted");
  note->setContentsMargins(10, 6, 10, 4);
  box->addWidget(note);
  st->search = new QLineEdit(body);
  st->search->setObjectName("pick_search");
  st->search->setPlaceholderText("搜索后点查询");
  st->search->setFixedSize(480, 34);
  st->search->setProperty("field", "compact");
  auto* search_row = new QHBoxLayout();
  search_row->setContentsMargins(10, 4, 10, 4);
  search_row->addWidget(st->search, 0, Qt::AlignLeft);
  box->addLayout(search_row);

  st->table = new QTreeWidget(body);
  st->table->setObjectName("pick_table");
  st->table->setColumnCount(1);
  st->table->setHeaderLabels({"可选对象"});
  st->table->setColumnWidth(0, 500);
  st->table->setRootIsDecorated(false);
  st->table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  use_table_style(st->table);
  st->table->setFixedHeight(7 * 36 + 44);
  auto* table_row = new QHBoxLayout();
  table_row->setContentsMargins(10, 4, 10, 4);
  table_row->addWidget(st->table);
  box->addLayout(table_row);

  auto* query = bar_button(body, "查询户籍", BarSize(100, 32), "accent", "pick_query");
  auto* query_row = new QHBoxLayout();
  query_row->setContentsMargins(10, 4, 10, 4);
  query_row->addWidget(query, 0, Qt::AlignLeft);
  box->addLayout(query_row);

  for (const auto& [key, text] : def.extra_fields) {
    // This field is a fixed choice, not a text entry, so it stays out of st->extras and the
    // confirm handler reads it separately.
    if (key == "service_status") {
      auto* caption = plain_label(body, QString::fromStdString(text), _font(12), "ink2");
      caption->setContentsMargins(kCaptionMargins);
      box->addWidget(caption, 0, Qt::AlignLeft);
      st->service_status = new QComboBox(body);
      st->service_status->setObjectName("service_status");
      st->service_status->setProperty("filter", true);
      st->service_status->setFixedSize(480, 34);
      st->service_status->addItems({"退役军人", "现役军人"});
      auto* row = new QHBoxLayout();
      row->setContentsMargins(kFieldRowMargins);
      row->addWidget(st->service_status, 0, Qt::AlignLeft);
      box->addLayout(row);
      continue;
    }
    _entry(body, QString::fromStdString(text), st->extras, key, 480);
    st->extras[key]->setObjectName(QString::fromStdString(key));
  }

  QObject::connect(query, &QPushButton::clicked, dlg, [dlg, st, list_path, label] { run_pick_search(dlg, st, list_path, label); });
  MainPage* page = &main;
  // Copied because def is a reference and the dialog outlives this call.
  const std::string kind = def.kind;
  const std::vector<KeyLabel> fields = def.extra_fields;
  QPushButton* confirm = _primary_btn(shell.card, "确认加入专项", {});
  QObject::connect(confirm, &QPushButton::clicked, dlg, [page, dlg, confirm, st, kind, fields, build] {
    QTreeWidgetItem* current = st->table->currentItem();
    // Qt can keep a current item while nothing is selected, so both are tested.
    if (!current || st->table->selectedItems().empty()) {
      show_warning(dlg, "提示", "请先选择一条户籍记录");
      return;
    }
    const std::string id = current->data(0, Qt::UserRole).toString().toStdString();
    // Points into st->records, which the next search reply refills, so build reads it at once
    // within this handler.
    const Record* picked = nullptr;
    for (const Record& r : st->records)
      if (pick_id_text(r.value("id", Record())) == id) picked = &r;
    if (!picked) {
      show_warning(dlg, "提示", "未找到所选对象");
      return;
    }
    Record extras = Record::object();
    for (const auto& [key, text] : fields) {
      if (key == "service_status" && st->service_status)
        extras[key] = st->service_status->currentText().toStdString();
      else if (const auto it = st->extras.find(key); it != st->extras.end())
        extras[key] = trim_line_blanks(it->second->text().toStdString());
    }
    Record body;
    try {
      // A builder may throw on a number that does not convert. The dialog then stays open with its
      // entries, and no request has gone out.
      body = build(*picked, extras);
    } catch (const std::exception& e) {
      show_error(dlg, "失败", failure_words(e));
      return;
    }
    run_action(
        dlg, confirm, [kind, body] { return api().post("/api/" + kind, body); },
        [page, dlg, kind](const Record&) {
          dlg->close();
          // The kind names both the request path and the page to reload; the residents and
          // households lists are loaded again with it.
          for (const std::string& k : {kind, std::string("residents"), std::string("households")}) page->reload(k);
        });
  });
  confirm->setObjectName("confirm_button");
  dlg->show();
  // Fills the table at opening with an unfiltered first page. It reads the search field and writes
  // the table, so both must exist by now.
  run_pick_search(dlg, st, list_path, label);
  return dlg;
}

// def and forced are copied into the builder, which runs at confirmation, after this function has
// returned.
QDialog* _pick_resident_special(MainPage& main, const KindDef& def, const Record& forced) {
  const QString title = QString::fromStdString(def.add_label + " → " + def.title);
  return _pick_and_fill(
      main, title, "/api/residents",
      [](const Record& r) {
        return QString::fromStdString("#" + pick_id_text(r.value("id", Record())) + " " + text_at(r, "name") + " " +
                                      text_at(r, "id_card") + " " + text_at(r, "phone"));
      },
      def, [def, forced](const Record& picked, const Record& extras) { return resident_pick_body(def, picked, extras, forced); });
}

// Differs from the resident picker in path, row words and builder, and takes no forced values.
QDialog* _pick_household_special(MainPage& main, const KindDef& def) {
  const QString title = QString::fromStdString(def.add_label + " → " + def.title);
  return _pick_and_fill(
      main, title, "/api/households",
      [](const Record& r) {
        return QString::fromStdString("#" + pick_id_text(r.value("id", Record())) + " " + text_at(r, "household_no") + " " +
                                      text_at(r, "head_name") + " " + text_at(r, "house_address"));
      },
      def, [def](const Record& picked, const Record& extras) { return household_pick_body(def, picked, extras); });
}

}  // namespace helin::client
