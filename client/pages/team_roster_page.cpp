/*
 * Lists one village team's members in a table and lets users with write access add, edit, retire,
 * reinstate and delete them through /api/committee_members. The constructor fixes the team type
 * and columns, builds the widgets and registers a reload. A load fetches the rows on a worker, and
 * apply_reply puts them into rows_ and the table together, because row actions find the selected
 * member in rows_ by id. Dialogs work on a copy of that row, collect their entries into a JSON
 * body and send it through run_action. After a successful change the roster is fetched again, so
 * rows_ is not patched in place.
 */
#include "client/pages/team_roster_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <map>
#include <memory>
#include <sstream>

#include "client/app/style.h"
#include "client/net/action.h"
#include "client/net/api.h"
#include "client/net/worker.h"
#include "client/pages/page_bar.h"
#include "client/shell/dialog_frame.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"
#include "client/widgets/loading_note.h"

namespace helin::client {

namespace {

// Both limits go out as page_size with page fixed at 1, so at most 200 members or 50 residents are
// asked for at a time. Anyone beyond that is reached by narrowing the search text.
constexpr int kRosterShown = 200;
constexpr int kResidentsShown = 50;
const QString kNoGrid = "（不挂网格）";
// The entries of the edit dialog, which is narrower than the add dialogs.
constexpr int kEditWidth = 380;

// The title names a member in dialogs and prompts, and default_role replaces a role left blank.
// The roles are suggestions, not a closed set, because the role combo is editable.
struct TeamVocabulary {
  QString title, default_role;
  QStringList roles;
};

// The table is a function-local static, built on the first call and kept until the program ends,
// so the references vocabulary_of hands out stay valid.
const std::map<std::string, TeamVocabulary>& team_vocabularies() {
  static const std::map<std::string, TeamVocabulary> table = {
      {"committee",
       {"村委成员", "村委委员",
        {"村党组织书记", "村委会主任", "村党组织副书记", "村委会副主任", "村委委员", "监委会主任", "监委会委员",
         "村务监督员", "其他"}}},
      {"stationed", {"驻村干部", "驻村干部", {"第一书记", "驻村队长", "驻村队员", "驻村干部", "辅警", "其他"}}},
      {"finance", {"理财小组成员", "理财小组成员", {"理财小组组长", "理财小组成员", "其他"}}},
      {"grid", {"网格员", "网格员", {"网格长", "网格员", "兼职网格员", "其他"}}},
  };
  return table;
}

// The committee entry doubles as the fallback for unknown types. Renaming that key would make at()
// throw for each of them.
const TeamVocabulary& vocabulary_of(const std::string& team_type) {
  const auto it = team_vocabularies().find(team_type);
  return it != team_vocabularies().end() ? it->second : team_vocabularies().at("committee");
}

// Used when the kind definition lists no columns. The order here is the order on screen, and the
// last key also stretches to fill the table.
const std::vector<std::string> kCommitteeColumns = {"id",         "name",     "id_card",          "phone",
                                                    "role_title", "duty_desc", "term_start",      "term_end",
                                                    "is_current_label", "address"};

// A key without an entry is shown as its own heading, so a new column from a kind definition still
// appears, only untranslated.
QString team_heading(const std::string& key) {
  static const std::map<std::string, QString> headings = {
      {"id", "编号"},          {"name", "姓名"},        {"id_card", "身份证"},  {"phone", "手机"},
      {"role_title", "职务"},  {"duty_desc", "分管分工"}, {"grid_name", "负责网格"}, {"term_start", "任期起"},
      {"term_end", "任期止"},  {"is_current_label", "状态"}, {"address", "地址"}};
  const auto it = headings.find(key);
  return it != headings.end() ? it->second : QString::fromStdString(key);
}

// Selects the width 120 instead of 88. An id_card column starts wide but, being absent from
// stretching_team_column, takes no spare width unless it is the last one.
bool wide_team_column(const std::string& key) {
  return key == "name" || key == "role_title" || key == "duty_desc" || key == "grid_name" || key == "id_card" ||
         key == "address";
}
bool stretching_team_column(const std::string& key) {
  return key == "name" || key == "role_title" || key == "duty_desc" || key == "grid_name" || key == "address";
}

QString team_row_text(const Record& r, const char* key) { return QString::fromStdString(text_at(r, key)); }

// A stored value sent back as it is; null when the row has none.
Record team_stored(const Record& row, const char* key) {
  // The contains test must come before row[key], since reading an absent key of a const JSON
  // object is not allowed. The value keeps its JSON type: a number stays a number and null stays
  // null.
  return row.is_object() && row.contains(key) ? row[key] : Record();
}

// Accepts the flag as a boolean, a number or text. The values true, 1, "1" and "True" count as in
// office, while 0, 2, null or a missing key count as out of office.
bool team_row_current(const Record& row) {
  const Record v = team_stored(row, "is_current");
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() == 1;
  const std::string s = text_of(v);
  return s == "1" || s == "true" || s == "True";
}

// The role combo: the options, editable, preset to `role` (added when it is not one of them).
QComboBox* team_role_combo(QWidget* body, const QString& label, const std::string& team_type, const QString& role,
                           int width = 400) {
  QComboBox* combo = _combo(body, label, width);
  combo->setObjectName("team_role");
  combo->setEditable(true);
  combo->addItems(_team_role_options(team_type));
  // A stored role outside the vocabulary is appended, so the user can return to it from the list
  // after trying another. On an editable combo, setCurrentText alone would only fill the text
  // field.
  if (combo->findText(role) < 0) combo->addItem(role);
  combo->setCurrentText(role);
  return combo;
}

// Each item shows the label and carries the id as text in its item data, which is where
// team_chosen_grid reads it. Two grids with the same label therefore stay distinct.
QComboBox* team_grid_combo(QWidget* body, const std::vector<GridChoice>& choices, int width = 400) {
  QComboBox* combo = _combo(body, "负责网格", width);
  combo->setObjectName("team_grid");
  for (const auto& [label, id] : choices) combo->addItem(label, QString::fromStdString(text_of(id)));
  return combo;
}

// The grid id of the chosen label; null for "（不挂网格）" or a label of no choice.
Record team_chosen_grid(const QComboBox* combo) {
  // The id is parsed back from the item's text, so it is sent as a number even if the grid reply
  // held it as a string: "7" becomes 7.
  const QString id = combo->currentData().toString();
  const std::optional<long long> n = office_whole_number(id);
  if (!n) return Record();
  return *n;
}

QComboBox* team_gender_combo(QWidget* body, const QString& gender, int width = 400) {
  QComboBox* combo = _combo(body, "性别", width);
  combo->setObjectName("team_gender");
  combo->addItems({"男", "女", "未知"});
  // The combo is not editable, so an empty or unlisted gender needs an entry to fall back on.
  // Index 2 is "未知" and must follow the order of the items above.
  const int at = combo->findText(gender);
  combo->setCurrentIndex(at >= 0 ? at : 2);
  return combo;
}

// The key must already have been given to _entry for this dialog. Surrounding blanks are dropped,
// so an entry holding only spaces reads as empty.
std::string team_entry_of(const EntryStore& e, const char* key) { return e.at(key)->text().trimmed().toStdString(); }

// Call this after the last _entry of a dialog, because it names just the entries stored so far.
// For example, duty_desc becomes team_duty_desc.
void team_name_entries(EntryStore& entries) {
  for (auto& [key, entry] : entries) entry->setObjectName(QString::fromStdString("team_" + key));
}

// A dialog on the one frame at its size, grown by the frame where its
// fields do not fit (the picker's list and the role row are taller than
// the size leaves them on some themes).
DialogShell team_dialog(MainPage& main, const QString& title, int w, int h) {
  return _dialog_shell(&main, title, QString("%1x%2").arg(w).arg(h), false);
}

}  // namespace

QStringList _team_role_options(const std::string& team_type) { return vocabulary_of(team_type).roles; }
QString _team_default_role(const std::string& team_type) { return vocabulary_of(team_type).default_role; }
QString _team_title(const std::string& team_type) {
  const auto it = team_vocabularies().find(team_type);
  return it != team_vocabularies().end() ? it->second.title : QString("成员");
}

// The no-grid pair is put in first whatever the reply holds, so index 0 means "no grid". The edit
// dialog relies on this when it starts its search at 1.
std::vector<GridChoice> grid_choices_of(const Record& reply) {
  std::vector<GridChoice> out = {{kNoGrid, Record()}};
  const Record* rows = nullptr;
  // Only a pointer to the row array is kept, and it stays null for an unknown shape. An "items"
  // that is not an array does not end the search; "list" is still tried.
  if (reply.is_array()) rows = &reply;
  else if (reply.is_object() && reply.contains("items") && reply["items"].is_array()) rows = &reply["items"];
  else if (reply.is_object() && reply.contains("list") && reply["list"].is_array()) rows = &reply["list"];
  if (!rows) return out;
  for (const Record& g : *rows) {
    // Without an id the choice could not be told apart from "no grid" when saved, so the row is
    // left out.
    if (!g.is_object() || !g.contains("id") || g["id"].is_null()) continue;
    const std::string id = text_of(g["id"]);
    // Each name is trimmed before the emptiness test, so blanks do not count as a label. A grid
    // with id 7, name " " and no grid_name ends up as "网格#7".
    QString label = team_row_text(g, "name").trimmed();
    if (label.isEmpty()) label = team_row_text(g, "grid_name").trimmed();
    if (label.isEmpty()) label = QString("网格#%1").arg(QString::fromStdString(id));
    out.emplace_back(label, g["id"]);
  }
  return out;
}

QString team_cell(const Record& row, const std::string& key) {
  if (key == "is_current_label") {
    const QString label = team_row_text(row, "is_current_label");
    if (!label.isEmpty()) return label;
    return team_row_current(row) ? "在任" : "卸任";
  }
  return QString::fromStdString(text_at(row, key));
}

// The team type and columns must be set before _build_team_roster_tab, which reads both. Nothing
// is fetched here: rows arrive with the first load, or through the reloader registered under the
// kind.
TeamRosterPage::TeamRosterPage(MainPage& main, QWidget* parent, const KindDef& def)
    : Page(parent), main_(main), def_(def), team_type_(def.team_type.empty() ? "committee" : def.team_type) {
  setObjectName(QString::fromStdString("TeamRoster_" + team_type_));
  columns_ = def_.columns.empty() ? kCommitteeColumns : def_.columns;
  _build_team_roster_tab();
  main_.register_reloader(def_.kind, this, [this] { load_committee_members(); });
}

void TeamRosterPage::_build_team_roster_tab() {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(kPageMargins);
  box->setSpacing(0);

  auto* bar = new QHBoxLayout();
  bar->setSpacing(8);
  q_ = office_search_entry(this, "姓名/身份证/职务", 200);
  q_->setObjectName("team_search");
  connect(q_, &QLineEdit::returnPressed, this, &TeamRosterPage::load_committee_members);
  bar->addWidget(q_);
  current_only_ = new QCheckBox("仅看在任", this);
  current_only_->setObjectName("team_current_only");
  current_only_->setChecked(true);
  bar->addWidget(current_only_);
  auto* query = bar_button(this, "查询", 70, "accent");
  query->setObjectName("TeamQuery");
  connect(query, &QPushButton::clicked, this, &TeamRosterPage::load_committee_members);
  bar->addWidget(query);
  bar->addStretch(1);
  // Viewers get none of these four buttons, and add_btn_ stays null for them.
  if (main_.can_write) {
    auto* remove = bar_button(this, "删除", 70, "danger");
    remove->setObjectName("TeamDelete");
    connect(remove, &QPushButton::clicked, this, &TeamRosterPage::delete_committee_member_selected);
    auto* toggle = bar_button(this, "卸任/复任", 96, "light");
    toggle->setObjectName("TeamToggle");
    connect(toggle, &QPushButton::clicked, this, &TeamRosterPage::toggle_committee_member_current);
    auto* edit = bar_button(this, "编辑", 70, "light");
    edit->setObjectName("TeamEdit");
    connect(edit, &QPushButton::clicked, this, &TeamRosterPage::edit_committee_member_selected);
    // With no label in the kind definition, the button text is "添加" followed by the kind's title.
    const QString add_label = def_.add_label.empty() ? "添加" + QString::fromStdString(def_.title)
                                                     : QString::fromStdString(def_.add_label);
    add_btn_ = bar_button(this, add_label, 130, "ink");
    add_btn_->setObjectName("TeamAdd");
    connect(add_btn_, &QPushButton::clicked, this, &TeamRosterPage::add_committee_member);
    for (QPushButton* b : {remove, toggle, edit, add_btn_}) bar->addWidget(b);
  }
  box->addLayout(bar);
  box->addSpacing(6);
  auto* hint = plain_label(this, QString::fromStdString(def_.hint), _font(12), "muted");
  hint->setObjectName("team_hint");
  box->addWidget(hint);
  box->addSpacing(6);

  std::vector<OfficeColumn> columns;
  // With the default columns, name gets 120 and stretches, phone gets 88 and does not, and address
  // stretches both by its key and as the last of ten. The test on the last index keeps the table
  // filled whatever columns a definition lists.
  for (size_t i = 0; i < columns_.size(); ++i) {
    const std::string& key = columns_[i];
    columns.push_back({team_heading(key), wide_team_column(key) ? 120 : 88,
                       stretching_team_column(key) || i + 1 == columns_.size(), key == "id_card"});
  }
  tree_ = office_table(this, "team_table", columns);
  // This is connected for viewers as well, which is why edit_committee_member_selected checks
  // can_write itself and does not count on the missing button.
  connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this] { edit_committee_member_selected(); });
  box->addWidget(tree_, 1);
}

void TeamRosterPage::load_committee_members() {
  // The widgets are read here, on the GUI thread, and the worker gets its own copy of the result.
  // It must not touch q_ or current_only_ itself.
  const Record params = {{"q", q_->text().trimmed().toStdString()},
                         {"current_only", current_only_->isChecked() ? "true" : "false"},
                         {"team_type", team_type_},
                         {"page", 1},
                         {"page_size", kRosterShown},
                         {"online", "true"}};
  // Each load takes the next number and its callbacks compare it with load_seq_. If load 1 answers
  // after load 2 has started, 1 != 2 and the old rows or error are dropped instead of overwriting
  // the newer search.
  const int seq = ++load_seq_;
  LoadingNote* note = loading_note(tree_);
  note->loading();
  run_in_worker(
      this, [params] { return api().get("/api/committee_members", params); },
      [this, seq, note](Record reply) {
        if (seq != load_seq_) return;
        note->done();
        apply_reply(reply);
      },
      [this, seq, note](const QString& error) {
        if (seq != load_seq_) return;
        note->done();
        show_error(this, "错误", error);
      });
}

void TeamRosterPage::apply_reply(const Record& reply) {
  // A reply without an items array becomes an empty array, which clears the table and keeps rows_
  // iterable for _selected_committee.
  rows_ = reply.is_object() && reply.contains("items") && reply["items"].is_array() ? reply["items"] : Record::array();
  // The second callback supplies the row id as text. _selected_committee reads it back from
  // Qt::UserRole, so both sides must use the same text form of the id.
  fill_tree(
      tree_, rows_,
      [this](const Record& r) {
        QStringList cells;
        for (const std::string& key : columns_) cells << team_cell(r, key);
        return cells;
      },
      [](const Record& r) { return team_row_text(r, "id"); });
  // Sent after rows_ and the table agree, so a listener can read either. A failed or outdated load
  // does not send it.
  emit loaded();
}

// Returns a copy, or a null record that callers detect with is_object().
Record TeamRosterPage::_selected_committee() {
  const QList<QTreeWidgetItem*> picked = tree_->selectedItems();
  if (!picked.isEmpty()) {
    const std::string id = picked.first()->data(0, Qt::UserRole).toString().toStdString();
    // The match is by id and not by table position, so it does not depend on the order in which
    // the rows are displayed.
    for (const Record& r : rows_)
      if (text_at(r, "id") == id) return r;
  }
  show_info(this, "提示", "请先选择" + _team_title(team_type_));
  return Record();
}

// True for a stationed member not linked to a resident: resident_id is missing, null or 0. With
// resident_id 15 it is false, and the edit form then leaves out name, gender and phone.
bool TeamRosterPage::is_outside_cadre(const Record& row) const {
  const Record rid = team_stored(row, "resident_id");
  return team_type_ == "stationed" && (rid.is_null() || text_of(rid) == "0");
}

std::vector<GridChoice> TeamRosterPage::_fetch_grid_choices() {
  try {
    return grid_choices_of(api().get("/api/grids", {{"mine", "false"}}));  // on a worker
  } catch (const std::exception&) {
    // A failed fetch still yields the no-grid pair, so the dialog opens and the member's other
    // fields can be edited.
    return grid_choices_of(Record());
  }
}

// On other teams `open` runs before this returns; on the grid team it runs later, once the worker
// is done. Callers must therefore capture what they need by value and do nothing afterwards that
// depends on the dialog.
void TeamRosterPage::with_grid_choices(std::function<void(std::vector<GridChoice>)> open) {
  if (team_type_ != "grid") return open({});
  run_in_worker(
      this, [] { return _fetch_grid_choices(); },
      [open = std::move(open)](std::vector<GridChoice> grids) { open(std::move(grids)); }, nullptr);
}

// Stationed cadres are typed in by hand, while the other teams pick an existing resident. The two
// forms send different keys: name, gender and phone against resident_id.
void TeamRosterPage::add_committee_member() {
  if (!main_.can_write) return;
  if (team_type_ == "stationed") _add_stationed_cadre();
  else _add_from_residents();
}

void TeamRosterPage::_add_from_residents() {
  with_grid_choices([this](std::vector<GridChoice> grids) { open_add_from_residents(std::move(grids)); });
}

// Builds the picker form from top to bottom; the order of the calls is the order on screen.
// `grids` is empty except on the grid team, where the grid combo is added.
void TeamRosterPage::open_add_from_residents(std::vector<GridChoice> grids) {
  const QString title = _team_title(team_type_);
  DialogShell shell = team_dialog(main_, "添加" + title, 580, 700);
  shell.window->setProperty("dialog", "add_team_member");
  QWidget* body = shell.body;
  auto* stack = stack_layout(body);
  const bool grid_team = team_type_ == "grid";
  _note(body, grid_team ? "请先选择户籍居民，再填写职务、分管分工，并可挂到具体网格"
                         : "请先选择户籍居民，再填写职务、分管分工与任期");
  auto* search = new QLineEdit(body);
  search->setObjectName("team_resident_search");
  search->setProperty("field", "compact");
  search->setPlaceholderText("搜索居民后点查询");
  search->setFixedSize(480, 34);
  auto* search_row = new QHBoxLayout();
  search_row->setContentsMargins(10, 6, 10, 0);
  search_row->addWidget(search, 0, Qt::AlignLeft);
  stack->addLayout(search_row);
  auto* picks = office_table(body, "team_residents", {{"可选居民", 500, true}});
  picks->setFixedSize(480, 36 * 7 + 4);
  auto* picks_row = new QHBoxLayout();
  picks_row->setContentsMargins(10, 6, 10, 0);
  picks_row->addWidget(picks, 0, Qt::AlignLeft);
  stack->addLayout(picks_row);
  auto* find = bar_button(body, "查询居民", 100, "light");
  find->setObjectName("team_find_residents");
  auto* find_row = new QHBoxLayout();
  find_row->setContentsMargins(10, 6, 10, 0);
  find_row->addWidget(find, 0, Qt::AlignLeft);
  stack->addLayout(find_row);

  QComboBox* role = team_role_combo(body, "职务*", team_type_, _team_default_role(team_type_));
  // Shared ownership keeps the entries alive for the click handler, which runs long after this
  // function has returned.
  auto entries = std::make_shared<EntryStore>();
  _entry(body, "分管分工", *entries, "duty_desc");
  // Null on the other teams. The confirm handler tests this pointer to decide whether grid_id is
  // sent at all.
  QComboBox* grid = grid_team ? team_grid_combo(body, grids) : nullptr;
  _entry(body, "任期起(YYYY-MM-DD)", *entries, "term_start");
  _entry(body, "任期止(YYYY-MM-DD)", *entries, "term_end");
  _entry(body, "地址", *entries, "address");
  _entry(body, "备注", *entries, "remark");
  team_name_entries(*entries);

  QDialog* window = shell.window;
  // The residents listed by the last search.
  auto found = std::make_shared<Record>(Record::array());
  auto search_residents = [window, find, search, picks, found] {
    const Record params = {{"q", search->text().trimmed().toStdString()},
                           {"page", 1},
                           {"page_size", kResidentsShown},
                           {"online", "true"}};
    run_search(
        window, find, [params] { return api().get("/api/residents", params); },
        [picks, found](const Record& reply) {
          *found = reply.is_object() && reply.contains("items") && reply["items"].is_array() ? reply["items"]
                                                                                             : Record::array();
          fill_tree(
              picks, *found,
              [](const Record& r) {
                return QStringList{QString("#%1 %2 %3 %4")
                                       .arg(team_row_text(r, "id"), team_row_text(r, "name"),
                                            team_row_text(r, "id_card"), team_row_text(r, "phone"))};
              },
              [](const Record& r) { return team_row_text(r, "id"); });
        });
  };
  connect(find, &QPushButton::clicked, window, search_residents);
  connect(search, &QLineEdit::returnPressed, window, search_residents);

  // The click is connected after the button exists because the handler captures `add` to pass it
  // on to run_action.
  auto* add = _primary_btn(shell.card, "确定添加", {});
  QObject::connect(add, &QPushButton::clicked, window, [this, window, add, picks, found, role, grid, entries] {
    const QList<QTreeWidgetItem*> picked = picks->selectedItems();
    if (picked.isEmpty()) return show_warning(window, "提示", "请先选择居民");
    const std::string rid = picked.first()->data(0, Qt::UserRole).toString().toStdString();
    // The table holds only the id and a display line, so the full person is looked up in the last
    // search result. If nothing matches, `person` stays null and the check below stops the
    // request.
    Record person;
    for (const Record& r : *found)
      if (text_at(r, "id") == rid) person = r;
    if (!person.is_object()) return show_warning(window, "提示", "未找到所选居民");
    const EntryStore& e = *entries;
    // The role is marked as required, but a cleared field is not refused: it takes the team's
    // default, such as "村委委员" for the committee.
    std::string role_title = role->currentText().trimmed().toStdString();
    if (role_title.empty()) role_title = _team_default_role(team_type_).toStdString();
    // The resident's id is passed on in its original JSON type. Dates go through _none_date first,
    // while the other entries are sent as trimmed text, and a new member starts in office.
    Record body = {{"resident_id", person["id"]},
                   {"role_title", role_title},
                   {"duty_desc", team_entry_of(e, "duty_desc")},
                   {"team_type", team_type_},
                   {"term_start", _none_date(team_entry_of(e, "term_start"))},
                   {"term_end", _none_date(team_entry_of(e, "term_end"))},
                   {"address", team_entry_of(e, "address")},
                   {"remark", team_entry_of(e, "remark")},
                   {"is_current", true}};
    if (grid) body["grid_id"] = team_chosen_grid(grid);
    const QString name = team_row_text(person, "name");
    // The body is copied into the worker call, so later typing cannot change what is sent. On
    // success the dialog closes first, and the note is then shown over the page.
    run_action(
        window, add, [body] { api().post("/api/committee_members", body); },
        [this, window, name] {
          window->close();
          load_committee_members();
          show_info(this, "完成", "已添加：" + name);
        });
  });
  add->setObjectName("team_add_confirm");
  window->show();
  // Runs one search at once with the empty text, so the list has residents to pick from before the
  // user types anything.
  search_residents();
}

// Adds a cadre with no resident record behind them. The team type is written out as "stationed"
// here and not taken from team_type_, so this form belongs to that team alone.
void TeamRosterPage::_add_stationed_cadre() {
  DialogShell shell = team_dialog(main_, "添加驻村干部", 520, 520);
  shell.window->setProperty("dialog", "add_stationed_cadre");
  QWidget* body = shell.body;
  _note(body, "驻村干部一般非本村户籍，请直接填写姓名；职务可选辅警等。", 460);
  auto entries = std::make_shared<EntryStore>();
  _entry(body, "姓名*", *entries, "name", 400);
  QComboBox* gender = team_gender_combo(body, "未知");
  _entry(body, "手机（选填）", *entries, "phone", 400);
  QComboBox* role = team_role_combo(body, "职务*", "stationed", _team_default_role("stationed"));
  _entry(body, "分管分工", *entries, "duty_desc", 400);
  _entry(body, "任期起(YYYY-MM-DD)", *entries, "term_start", 400);
  _entry(body, "任期止(YYYY-MM-DD)", *entries, "term_end", 400);
  _entry(body, "单位/住址（选填）", *entries, "address", 400);
  _entry(body, "备注", *entries, "remark", 400);
  team_name_entries(*entries);
  QDialog* window = shell.window;
  auto* add = _primary_btn(shell.card, "确定添加", {});
  QObject::connect(add, &QPushButton::clicked, window, [this, window, add, entries, gender, role] {
    const EntryStore& e = *entries;
    const std::string name = team_entry_of(e, "name");
    // The name is the only entry checked before sending, since no resident record can supply it.
    // It is already trimmed, so blanks alone are refused too.
    if (name.empty()) return show_warning(window, "提示", "请填写姓名");
    std::string role_title = role->currentText().trimmed().toStdString();
    if (role_title.empty()) role_title = "驻村干部";
    std::string sex = gender->currentText().trimmed().toStdString();
    if (sex.empty()) sex = "未知";
    const Record body = {{"name", name},
                         {"gender", sex},
                         {"phone", team_entry_of(e, "phone")},
                         {"role_title", role_title},
                         {"duty_desc", team_entry_of(e, "duty_desc")},
                         {"team_type", "stationed"},
                         {"term_start", _none_date(team_entry_of(e, "term_start"))},
                         {"term_end", _none_date(team_entry_of(e, "term_end"))},
                         {"address", team_entry_of(e, "address")},
                         {"remark", team_entry_of(e, "remark")},
                         {"is_current", true}};
    run_action(
        window, add, [body] { api().post("/api/committee_members", body); },
        [this, window, name] {
          window->close();
          main_._load_team_type = "stationed";
          load_committee_members();
          show_info(this, "完成", "已添加驻村干部：" + QString::fromStdString(name));
        });
  });
  add->setObjectName("team_add_confirm");
  window->show();
}

// The row is copied into the callback because grid choices may arrive later, when a reload could
// already have replaced rows_.
void TeamRosterPage::edit_committee_member_selected() {
  if (!main_.can_write) return;
  const Record row = _selected_committee();
  if (!row.is_object()) return;
  with_grid_choices([this, row](std::vector<GridChoice> grids) { open_edit_committee_member(row, std::move(grids)); });
}

// Fills the form from the given row, not from rows_, so a reload while the dialog is open does not
// alter what is being edited.
void TeamRosterPage::open_edit_committee_member(const Record& row, std::vector<GridChoice> grids) {
  const bool outside = is_outside_cadre(row);
  const bool grid_team = team_type_ == "grid";
  // The size follows the extra fields: name, gender and phone for an outside cadre, or the grid
  // combo on the grid team.
  const bool large = outside || grid_team;
  DialogShell shell = team_dialog(main_, "编辑" + _team_title(team_type_) + " · " + team_row_text(row, "name"),
                                  large ? 500 : 480, large ? 560 : 500);
  shell.window->setProperty("dialog", "edit_team_member");
  QWidget* body = shell.body;
  auto entries = std::make_shared<EntryStore>();
  QComboBox* gender = nullptr;
  // These three entries exist only for an outside cadre. The save handler uses the same `outside`
  // flag, so `gender` is not touched while it is null.
  if (outside) {
    _entry(body, "姓名*", *entries, "name", kEditWidth);
    entries->at("name")->setText(team_row_text(row, "name"));
    gender = team_gender_combo(body, team_row_text(row, "gender").trimmed(), kEditWidth);
    _entry(body, "手机", *entries, "phone", kEditWidth);
    entries->at("phone")->setText(team_row_text(row, "phone"));
  }
  QString role_text = team_row_text(row, "role_title").trimmed();
  if (role_text.isEmpty()) role_text = _team_default_role(team_type_);
  QComboBox* role = team_role_combo(body, "职务", team_type_, role_text, kEditWidth);
  _entry(body, "分管分工", *entries, "duty_desc", kEditWidth);
  entries->at("duty_desc")->setText(team_row_text(row, "duty_desc"));
  QComboBox* grid = nullptr;
  if (grid_team) {
    std::vector<GridChoice> choices = std::move(grids);
    const std::string gid = text_at(row, "grid_id");
    // Zero means "not found yet" as well as the no-grid entry, which works because the searches
    // start at 1. With choices none, 3 and 7 and a grid_id of 7, preset becomes 2.
    int preset = 0;
    for (size_t i = 1; i < choices.size(); ++i)
      if (!gid.empty() && text_of(choices[i].second) == gid) preset = static_cast<int>(i);
    const QString grid_name = team_row_text(row, "grid_name").trimmed();
    // When no id matches, the stored grid name is compared with the labels.
    if (!preset && !grid_name.isEmpty()) {
      for (size_t i = 1; i < choices.size() && !preset; ++i)
        if (choices[i].first == grid_name) preset = static_cast<int>(i);
      // If the grid is not among the choices, for example after a failed fetch, it is added with
      // its stored id and preselected. Saving without touching the combo then keeps the member in
      // that grid.
      if (!preset) {
        choices.emplace_back(grid_name, team_stored(row, "grid_id"));
        preset = static_cast<int>(choices.size() - 1);
      }
    }
    grid = team_grid_combo(body, choices, kEditWidth);
    grid->setCurrentIndex(preset);
  }
  const std::pair<const char*, const char*> tail[] = {{"term_start", "任期起(YYYY-MM-DD)"},
                                                      {"term_end", "任期止(YYYY-MM-DD)"},
                                                      {"address", "地址"},
                                                      {"remark", "备注"}};
  // One key serves for creating the entry, filling it from the row and reading it back on save, so
  // the three must match.
  for (const auto& [key, label] : tail) {
    _entry(body, label, *entries, key, kEditWidth);
    entries->at(key)->setText(team_row_text(row, key));
  }
  team_name_entries(*entries);
  QDialog* window = shell.window;
  auto* save = _primary_btn(shell.card, "确定保存", {});
  // The row is captured by value: the handler still needs its id, resident_id and is_current,
  // which the form does not show.
  QObject::connect(save, &QPushButton::clicked, window, [this, window, save, entries, row, outside, gender, role, grid] {
    const EntryStore& e = *entries;
    std::string role_title = role->currentText().trimmed().toStdString();
    if (role_title.empty()) role_title = _team_default_role(team_type_).toStdString();
    // The resident link goes back as stored. The in-office state is not editable here, so it is
    // also sent back, reduced to a plain boolean: a stored 1 becomes true.
    Record body = {{"resident_id", team_stored(row, "resident_id")},
                   {"role_title", role_title},
                   {"duty_desc", team_entry_of(e, "duty_desc")},
                   {"term_start", _none_date(team_entry_of(e, "term_start"))},
                   {"term_end", _none_date(team_entry_of(e, "term_end"))},
                   {"address", team_entry_of(e, "address")},
                   {"remark", team_entry_of(e, "remark")},
                   {"is_current", team_row_current(row)}};
    if (grid) body["grid_id"] = team_chosen_grid(grid);
    // For a linked resident these keys are left out of the request altogether, not sent empty.
    if (outside) {
      body["name"] = team_entry_of(e, "name");
      body["phone"] = team_entry_of(e, "phone");
      body["gender"] = gender->currentText().toStdString();
    }
    const std::string path = "/api/committee_members/" + text_at(row, "id");
    run_action(
        window, save, [path, body] { api().put(path, body); },
        [this, window] {
          window->close();
          load_committee_members();
          show_info(this, "完成", "已保存");
        });
  });
  save->setObjectName("team_save");
  window->show();
}

// Flips the in-office state with a PUT to the same path the edit form uses, so the body repeats
// the other stored fields next to the changed flag.
void TeamRosterPage::toggle_committee_member_current() {
  if (!main_.can_write) return;
  const Record row = _selected_committee();
  if (!row.is_object()) return;
  // The target state is worked out once and drives both the question and the request. A member
  // with is_current 1 gives false and the word "卸任".
  const bool to_current = !team_row_current(row);
  const QString word = to_current ? "复任" : "卸任";
  if (!ask_yes_no(this, "确认", QString("确定将「%1」设为%2？").arg(team_row_text(row, "name"), word))) return;
  std::string role_title = text_at(row, "role_title");
  if (role_title.empty()) role_title = _team_default_role(team_type_).toStdString();
  // The grid, resident and dates are taken with team_stored, so a null goes back as null and not
  // as empty text.
  Record body = {{"resident_id", team_stored(row, "resident_id")},
                 {"role_title", role_title},
                 {"duty_desc", text_at(row, "duty_desc")},
                 {"grid_id", team_stored(row, "grid_id")},
                 {"term_start", team_stored(row, "term_start")},
                 {"term_end", team_stored(row, "term_end")},
                 {"address", text_at(row, "address")},
                 {"remark", text_at(row, "remark")},
                 {"is_current", to_current}};
  // An outside cadre has no resident record, so their own name, phone and gender go along as well,
  // as in the edit form.
  if (is_outside_cadre(row)) {
    body["name"] = text_at(row, "name");
    body["phone"] = text_at(row, "phone");
    body["gender"] = text_at(row, "gender");
  }
  const std::string path = "/api/committee_members/" + text_at(row, "id");
  // When a button click led here, sender() is that button and is passed to run_action; on a direct
  // call the cast gives null.
  run_action(
      this, qobject_cast<QAbstractButton*>(sender()), [path, body] { api().put(path, body); },
      [this] { load_committee_members(); });
}

// The question names both the member title and the person, so a wrong selection can be noticed
// before anything is sent.
void TeamRosterPage::delete_committee_member_selected() {
  if (!main_.can_write) return;
  const Record row = _selected_committee();
  if (!row.is_object()) return;
  if (!ask_yes_no(this, "确认删除",
                  QString("确定删除%1「%2」？").arg(_team_title(team_type_), team_row_text(row, "name"))))
    return;
  // The path is built before the worker starts and copied into it, so the request does not read
  // rows_ or the table.
  const std::string path = "/api/committee_members/" + text_at(row, "id");
  run_action(
      this, qobject_cast<QAbstractButton*>(sender()), [path] { api().delete_(path); },
      [this] { load_committee_members(); });
}

}  // namespace helin::client
