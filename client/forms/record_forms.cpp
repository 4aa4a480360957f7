/*
 * Builds the dialogs that enter residents, households and houses, and registers them with the main
 * page. Each form reads its widgets into a Record on the UI thread, then hands a copy to
 * save_on_worker, whose work function does the HTTP calls; success closes the dialog and reloads
 * the lists, failure leaves it open for another try. The resident form shares one
 * ResidentFormState between its builders and callbacks: the field builders must run first because
 * they set its widget pointers, then the filling, then the live connections. Input that can't be
 * sent is thrown as an exception while the body is built, before any request starts.
 */
#include "client/forms/record_forms.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <map>
#include <memory>
#include <stdexcept>
#include <tuple>

#include "client/app/style.h"
#include "client/forms/pickers.h"
#include "client/net/action.h"
#include "client/net/api.h"
#include "client/net/failure_words.h"
#include "client/net/worker.h"
#include "client/shell/dialog_frame.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"
#include "client/widgets/window_parts.h"
#include "common/id_card_util.h"
#include "common/money.h"
#include "common/party_status.h"
#include "common/shown_error.h"
#include "common/text.h"

namespace helin::client {

namespace {

// An unknown key reads as empty text instead of failing, so a body can ask for a field that the
// form never built.
std::string form_entry(const EntryStore& store, const std::string& key) {
  const auto it = store.find(key);
  return it == store.end() ? std::string() : trim_line_blanks(it->second->text().toStdString());
}

// A stored value as the form shows it: numbers in shortest form, null as "".
std::string form_value(const Record& value) {
  if (value.is_number_float()) {
    // A whole number stored as a float loses its fraction: 3.0 shows as "3", while 2.5 falls
    // through to text_of. The 1e15 bound keeps the cast to long long within range and within the
    // whole numbers a double holds exactly; the isfinite test has to come first because casting
    // infinity or NaN is undefined.
    const double v = value.get<double>();
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
  }
  return trim_line_blanks(text_of(value));
}

// Appends to the parent's stack layout, so headings, check boxes and blocks appear in the order in
// which the builders call these helpers.
QLabel* form_heading(QWidget* parent, const QString& text) {
  auto* label = plain_label(parent, text, _font(13, "bold"), "accent");
  label->setContentsMargins(10, 14, 10, 2);
  stack_layout(parent)->addWidget(label);
  return label;
}

// The box sits in a row of its own, left-aligned, so that it keeps its natural width and a click
// on the empty space beside it doesn't toggle it.
QCheckBox* form_check_box(QWidget* parent, const QString& text) {
  auto* box = new QCheckBox(text, parent);
  box->setFont(_font(12, "bold"));
  auto* row = new QHBoxLayout();
  row->setContentsMargins(10, 10, 10, 0);
  row->addWidget(box, 0, Qt::AlignLeft);
  stack_layout(parent)->addLayout(row);
  return box;
}

// With `editable` set the user may type a text outside `items`, so whoever reads the box has to
// trim and check currentText; without it the text is one of the items.
QComboBox* form_choice(QWidget* parent, const QString& label, const QStringList& items, int width = 420,
                  bool editable = false) {
  QComboBox* box = _combo(parent, label, width);
  box->setProperty("filter", true);
  box->setEditable(editable);
  box->addItems(items);
  return box;
}

// A block of fields that can be hidden as one.
QWidget* form_block(QWidget* parent) {
  auto* w = new QWidget(parent);
  // The block gets a vertical layout of its own because fields are added to their parent's layout.
  // Zero margins and spacing keep its fields in line with those outside it, and hiding the block
  // takes all of them away together.
  auto* box = new QVBoxLayout(w);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  box->setAlignment(Qt::AlignTop);
  stack_layout(parent)->addWidget(w);
  return w;
}

// Reads the ID number on every key release and when the entry loses focus.
class IdCardWatcher : public QObject {
 public:
  // The watched entry is passed as the parent, so Qt deletes the watcher, and with it whatever
  // `read` captured, together with that entry.
  IdCardWatcher(QObject* parent, std::function<void()> read) : QObject(parent), read_(std::move(read)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A key release comes after the key press has changed the text, so the callback sees the new
    // content. FocusOut covers changes made without the keyboard, such as a paste by mouse. Text
    // set from code raises neither event, which is why the filling calls read_id_card itself.
    if (event->type() == QEvent::KeyRelease || event->type() == QEvent::FocusOut) read_();
    // The base class returns false, so the event still reaches the entry; returning true here
    // would swallow it and break focus handling.
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> read_;
};

// The save button's run: disabled with "保存中…" while the work runs on a
// worker; a failure enables it again and shows "失败" over the dialog.
template <class Work, class Ok>
void save_on_worker(QDialog* dlg, QPushButton* button, Work work, Ok on_ok) {
  // A second press while the first run is still going is dropped, so one form can't send the same
  // record twice.
  if (action_busy(button)) return;
  button->setText("保存中…");
  // The button can be destroyed along with its dialog before a failure comes back, so the callback
  // holds a QPointer, which turns null by itself. Only the failure path restores the caption; the
  // success callbacks in this code close the dialog.
  QPointer<QPushButton> guard(button);
  run_action(dlg, button, std::move(work), std::move(on_ok), [guard](const QString&) {
    if (guard) guard->setText("保存");
  });
}

// What the form edits of one resident, and the values it carries through.
struct ResidentFormState {
  // Shared by the form's callbacks through a shared_ptr. The widget pointers are not owned: they
  // belong to the dialog, start as null and are set by the field builders. The first entry of
  // `branches` is the placeholder with a null id.
  Record record;                     // the edited record (null: new)
  std::optional<std::int64_t> edit_id;
  std::optional<std::string> stored_birth;  // the record's birth date
  EntryStore entries;
  QComboBox* gender = nullptr;
  QComboBox* relation = nullptr;
  QLabel* age = nullptr;
  QCheckBox* is_veteran = nullptr;
  QCheckBox* is_party = nullptr;
  QCheckBox* is_disabled = nullptr;
  QComboBox* veteran_status = nullptr;
  QComboBox* party_status = nullptr;
  QComboBox* party_branch = nullptr;
  QWidget* party_block = nullptr;
  std::vector<std::pair<std::string, Record>> branches;
};

// A number that parses overrides the gender box; one that doesn't leaves the box alone, so a
// gender chosen by hand survives while the number is missing or half typed. The age line is
// rewritten either way, muted when there is no valid number.
void read_id_card(ResidentFormState& st) {
  const std::string id_card = form_entry(st.entries, "id_card");
  const auto info = id_card_util::parse_id_card(id_card);
  if (info) st.gender->setCurrentText(QString::fromStdString(info->gender));
  st.age->setText(id_card_age_line(id_card));
  set_look(st.age, "tone", info ? "ink" : "muted");
}

// Runs twice for each form: once with only the placeholder, then again when the fetched branches
// arrive. It rebuilds the box from scratch, so the text added for an unmatched record in the first
// run doesn't stay beside the real choice.
void fill_branch_choices(ResidentFormState& st) {
  QComboBox* box = st.party_branch;
  box->clear();
  for (const auto& [name, id] : st.branches) box->addItem(QString::fromStdString(name));
  // A new resident, or one not marked as a party member, stays on the placeholder at index 0, even
  // if the record still carries a branch.
  if (!st.record.is_object() || !truthy(st.record.value("is_party_member", Record()))) return;
  // The first choice whose id or name is the record's, else the record's text as it is.
  const Record& rid = st.record.value("party_branch_id", Record());
  const std::string rname = trim_line_blanks(text_at(st.record, "party_branch"));
  // Starts at 1 to skip the placeholder. The box was filled in the order of `branches`, so index i
  // means the same branch in both. Ids are compared as shown text, so 7, 7.0 and "7" all match.
  for (size_t i = 1; i < st.branches.size(); ++i) {
    const bool same_id = !rid.is_null() && form_value(st.branches[i].second) == form_value(rid);
    if (same_id || (!rname.empty() && st.branches[i].first == rname)) {
      box->setCurrentIndex(static_cast<int>(i));
      return;
    }
  }
  // No fetched branch matched, perhaps because the list hasn't arrived or couldn't be read. The
  // record's own name is added as an extra item, so it stays visible and goes into the save.
  if (!rname.empty()) {
    box->addItem(QString::fromStdString(rname));
    box->setCurrentIndex(box->count() - 1);
  }
}

// The body of the resident save, or a failure text.
Record resident_body(const ResidentFormState& st) {
  // Must run on the UI thread, since it reads widgets. Unusable input is thrown, and the save
  // button's handler turns that into a message.
  auto f = [&](const char* key) { return form_entry(st.entries, key); };
  const std::string id_card = f("id_card");
  const auto info = id_card_util::parse_id_card(id_card);
  // A valid ID number decides gender and birth date, whatever the box shows. Without one the box's
  // gender is used, and the birth date falls back to the stored one, or to null for a new
  // resident, as the form has no birth date field.
  std::string gender = info ? info->gender : trim_line_blanks(st.gender->currentText().toStdString());
  if (gender.empty()) gender = "未知";
  if (gender != "男" && gender != "女" && gender != "未知") throw ShownError("性别请填写：男 / 女 / 未知");
  Record birth = info ? Record(id_card_util::format_date(info->birth_date))
                      : (st.stored_birth ? Record(*st.stored_birth) : Record());
  // Blank text gives no value and is sent as null, meaning no household; text that isn't a whole
  // number throws here.
  const auto household = whole_number(f("household_id"), "户籍户ID");
  Record body = {{"name", f("name")},
                 {"id_card", id_card},
                 {"phone", f("phone")},
                 {"gender", gender},
                 {"birth_date", birth},
                 {"relation", trim_line_blanks(st.relation->currentText().toStdString())},
                 {"ethnicity", f("ethnicity")},
                 {"education", f("education")},
                 {"identity_info", f("identity_info")},
                 {"work_info", f("work_info")},
                 {"household_id", household ? Record(*household) : Record()},
                 {"remark", f("remark")},
                 {"is_veteran", st.is_veteran->isChecked()},
                 {"is_party_member", st.is_party->isChecked()},
                 {"is_disabled", st.is_disabled->isChecked()}};
  // What the form has no field for goes back as it was read.
  auto kept = [&](const char* key) { return st.record.is_object() ? st.record.value(key, Record()) : Record(); };
  // Reads from the record and not from a widget. For a new resident the record is null, so the
  // result is empty text.
  auto kept_text = [&](const char* key) { return trim_line_blanks(text_of(kept(key))); };

  const std::string vs = st.veteran_status->currentText().toStdString();
  // Sent even when the veteran box is not ticked, as are the other veteran fields; only is_veteran
  // tells whether they apply. Any choice but "现役军人" counts as "退役军人".
  body["veteran_service_status"] = vs == "现役军人" ? "现役军人" : "退役军人";
  body["veteran_enlist_date"] = _none_date(f("veteran_enlist_date"));
  body["veteran_discharge_date"] = _none_date(f("veteran_discharge_date"));
  for (const char* k : {"veteran_military_type", "veteran_rank_title", "veteran_disability_level",
                        "veteran_merit_info", "veteran_address"})
    body[k] = f(k);
  body["veteran_remark"] = kept_text("veteran_remark");

  // Unlike the veteran and disability fields, the visible party fields are sent empty when the box
  // is not ticked, so text typed before the block was hidden doesn't reach the server.
  if (st.is_party->isChecked()) {
    const std::string name = trim_line_blanks(st.party_branch->currentText().toStdString());
    Record branch_id;
    // The placeholder stands for no branch: it gives an empty name and a null id. A name that is
    // in no fetched choice, such as the record's own text added by fill_branch_choices, is sent
    // with a null id.
    if (!name.empty() && name != BRANCH_PLACEHOLDER) {
      for (const auto& [n, id] : st.branches)
        if (n == name) {
          branch_id = id;
          break;
        }
      body["party_branch"] = name;
    } else {
      body["party_branch"] = "";
    }
    body["party_branch_id"] = branch_id;
    body["party_join_date"] = _none_date(f("party_join_date"));
    std::string status = st.party_status->currentText().toStdString();
    body["party_status"] = status.empty() ? PARTY_STATUSES[0] : status;
    for (const char* k : {"party_duty", "party_introducer", "party_address"}) body[k] = f(k);
    for (const char* k : {"party_apply_date", "party_activist_date", "party_probation_date",
                          "party_confirmation_date"}) {
      // The earlier stages of membership have no entry in this form, so their dates come from the
      // record; leaving them out of the body would drop what was read.
      const std::string v = kept_text(k);
      body[k] = _none_date(v);
    }
    body["party_remark"] = kept_text("party_remark");
  } else {
    body["party_branch"] = "";
    body["party_branch_id"] = Record();
    body["party_status"] = "";
    body["party_join_date"] = Record();
    for (const char* k : {"party_duty", "party_introducer", "party_address"}) body[k] = "";
  }

  for (const char* k : {"disability_type", "disability_level", "disability_certificate_no",
                        "disability_nursing_amount", "disability_living_amount", "disability_address"})
    body[k] = f(k);
  body["disability_remark"] = kept_text("disability_remark");
  // Checked last, so a bad gender or household id is reported before a missing name. Nothing has
  // been sent yet at this point.
  if (f("name").empty()) throw ShownError("请填写姓名");
  return body;
}

// The allowance and poverty rows of a new household whose boxes were
// ticked; the text of a roster that could not be saved ("" when all were).
std::string save_household_rosters(const Record& body, std::int64_t hid) {
  // An id of 0 means there is no household to attach the rosters to, so nothing is posted and no
  // failure is reported.
  if (!hid) return "";
  std::string failures;
  for (const auto& [flag, prefix, kind, label] :
       {std::tuple{"is_dibao", "dibao_", "dibao_households", "低保"}, std::tuple{"is_tekun", "tekun_", "tekun_households", "特困"}}) {
    // The body carries the roster fields whether ticked or not; this flag alone decides whether a
    // row is created.
    if (!truthy(body.value(flag, Record()))) continue;
    Record roster = {{"household_id", hid}, {"head_name", body.value("head_name", "")}};
    const std::string p = prefix;
    // Copies each key that starts with the prefix, with the prefix cut off: "dibao_phone" becomes
    // "phone" and "dibao_start_date" becomes "start_date". "is_dibao" doesn't start with "dibao_",
    // so the flag itself is left out.
    for (const auto& [key, value] : body.items())
      if (key.rfind(p, 0) == 0) roster[key.substr(p.size())] = value;
    // The household already exists here, so a failed roster must not escape as an exception: that
    // would report the whole save as failed and leave the form open to post the household again.
    // Each roster is tried on its own, and two failures are joined by a line break.
    try {
      api().post(std::string("/api/") + kind, roster);  // on a worker (the household save's)
    } catch (const std::exception& e) {
      failures += std::string(failures.empty() ? "" : "\n") + "户籍户已保存，" + label + "信息未保存：" + failure_words(e).toStdString();
    }
  }
  return failures;
}

// All four lists are reloaded because one resident save also carries the veteran, party and
// disability data. A form opened from a card goes back to a card, otherwise the household's
// dossier is opened again if one was given. Without a saved id the card is closed but not
// reopened.
void after_resident_save(MainPage& main, const ResidentFormArgs& args, std::optional<std::int64_t> saved_id) {
  for (const char* kind : {"residents", "veterans", "party_members", "disabled_persons"}) main.reload(kind);
  if (args.from_card || args.card_window) {
    if (args.card_window) args.card_window->close();
    if (saved_id) {
      MainPage* page = &main;
      const std::int64_t id = *saved_id;
      // Through the card actions and the registered dossier: the cards lie above the forms.
      defer_guarded(page, 80, [page, id] {
        // The opener is looked up when the delayed call runs, not when it is scheduled, and the
        // call is skipped if none is set.
        if (const auto& open = page->card_actions().open_card) open(id, nullptr);
      });
    }
  } else if (args.reopen_household) {
    main.open_dossier(*args.reopen_household);
  }
  show_info(&main, "完成", "已保存");
}

}  // namespace

// Blank text is "no value", not zero, so the caller can choose between null and a default. One
// leading sign is accepted: "+12" gives 12, "007" gives 7, while "-", "1.5" and "12a" throw with
// the field's name in the message.
std::optional<long long> whole_number(const std::string& text, const std::string& field) {
  const std::string s = trim_line_blanks(text);
  if (s.empty()) return std::nullopt;
  size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  // At most 18 digits after the sign. The largest long long has 19 digits, so whatever passes this
  // test fits and the stoll below can't overflow. The same line rejects a sign with nothing after
  // it.
  bool digits = i < s.size() && s.size() - i <= 18;
  for (size_t k = i; k < s.size(); ++k) digits = digits && std::isdigit(static_cast<unsigned char>(s[k]));
  if (!digits) throw ShownError(field + "须为整数");
  return std::stoll(s);
}

// Returns `empty` for blank text and throws for anything that isn't entirely one finite number.
double decimal_number(const std::string& text, const std::string& field, double empty) {
  const std::string s = trim_line_blanks(text);
  if (s.empty()) return empty;
  size_t used = 0;
  double v = 0;
  // std::stod also accepts "inf", "nan" and hexadecimal such as "0x1F"; limiting the characters
  // first keeps those out.
  const bool plain = s.find_first_not_of("0123456789+-.eE") == std::string::npos;
  try {
    if (plain) v = std::stod(s, &used);
  } catch (const std::exception&) {
    // stod throws on text without a number and on values out of range, such as "1e400". Zero
    // characters used can't equal the length of non-empty text, so both end in the same error
    // below.
    used = 0;
  }
  // stod stops at the first character it can't use: for "1.2.3" it reads 1.2 and reports 3
  // characters used out of 5, so comparing the lengths catches the leftover.
  if (!plain || used != s.size() || !std::isfinite(v)) throw ShownError(field + "须为数字");
  return v;
}

// An empty optional means the error has already been shown, so the caller only has to stop. Blank
// text is a valid amount of 0.
std::optional<double> form_amount(QWidget* window, const QLineEdit& edit) {
  const QString text = edit.text().trimmed();
  if (text.isEmpty()) return 0.0;
  const auto parsed = money::parse(text.toStdString());
  if (!parsed) {
    show_error(window, "失败", "金额必须是有效数字");
    return std::nullopt;
  }
  return money::to_double(*parsed);
}

// Needs no widget, so the form can call it on each reading of the number. An incomplete number
// gives the dash line and not an error, as that is the normal state while typing.
QString id_card_age_line(const std::string& id_card) {
  const auto info = id_card_util::parse_id_card(id_card);
  if (!info) return "年龄：—（证号无效或不完整）";
  return QString("年龄：%1岁（%2）").arg(info->age).arg(QString::fromStdString(id_card_util::format_date(info->birth_date)));
}

// Makes a blocking request, so call it from a worker. The result begins with the placeholder
// whatever happens, and fill_branch_choices relies on that position.
std::vector<std::pair<std::string, Record>> _fetch_party_branch_choices() {
  std::vector<std::pair<std::string, Record>> out = {{BRANCH_PLACEHOLDER, Record()}};
  try {
    const Record reply = api().get("/api/party-branches", {{"q", ""}, {"page_size", 200}});  // on a worker
    // Accepts either a bare array or an object that holds the rows under "items". A reply of
    // another shape throws inside the try block and leaves the placeholder alone.
    const Record rows = reply.is_array() ? reply : reply.value("items", Record::array());
    for (const Record& b : rows) {
      if (!b.is_object()) continue;
      const Record id = b.value("id", Record());
      // Without an id the branch couldn't be referred to in a save, so it is not offered. One
      // without a name is shown by its id: id 7 becomes "支部#7".
      if (id.is_null()) continue;
      std::string name = trim_line_blanks(text_at(b, "name"));
      if (name.empty()) name = "支部#" + form_value(id);
      out.emplace_back(name, id);
    }
  } catch (const std::exception&) {
    // Only the placeholder: the save then asks for a branch.
  }
  return out;
}

namespace {

// The resident's own entries, in form order; the record fills them by key.
const std::vector<KeyLabel>& resident_form_entries() {
  static const std::vector<KeyLabel> fields = {{"name", "姓名*"},
                                               {"id_card", "身份证（填完自动识别性别、年龄）"},
                                               {"phone", "手机"},
                                               {"ethnicity", "民族"},
                                               {"education", "学历(小学/初中/高中/中专/大专/本科等)"},
                                               {"identity_info", "身份信息(农民/工人/学生/干部等)"},
                                               {"work_info", "务工信息(本地务农/外出务工地点等)"},
                                               {"household_id", "户籍户ID(可空)"},
                                               {"remark", "备注"}};
  return fields;
}

// The record and what the form reads of it before it is built: the id of
// an edit and the stored birth date.
std::shared_ptr<ResidentFormState> resident_form_state(const ResidentFormArgs& args) {
  auto st = std::make_shared<ResidentFormState>();
  // Anything but an object is stored as null, so later code needs a single is_object test to tell
  // a new resident from an existing one.
  st->record = args.record.is_object() ? args.record : Record();
  const Record& rec = st->record;
  // A record without an id is still used to fill the fields, but is saved as a new resident; only
  // an id makes this an edit.
  if (rec.is_object() && !rec.value("id", Record()).is_null()) {
    st->edit_id = rec["id"].is_number() ? rec["id"].get<std::int64_t>() : std::stoll(form_value(rec["id"]));
  }
  // Keeps the first 10 characters, which cuts a time part off: "1980-05-01T00:00:00" becomes
  // "1980-05-01". resident_body sends this value back when the ID number gives no birth date.
  if (rec.is_object() && !trim_line_blanks(text_at(rec, "birth_date")).empty())
    st->stored_birth = trim_line_blanks(text_at(rec, "birth_date")).substr(0, 10);
  return st;
}

// The fields: the entries, the gender and age row, the relation to the head.
void resident_form_fields(QWidget* body, ResidentFormState& st, const ResidentFormArgs& args) {
  // Creates each entry under its key in st.entries; the filling and resident_body find them by the
  // same keys, so a renamed key has to change in all three places.
  for (const auto& [key, label] : resident_form_entries()) _entry(body, QString::fromStdString(label), st.entries, key);

  auto* gender_caption = plain_label(body, "性别 / 年龄（由身份证自动获得）", _font(12), "ink2");
  gender_caption->setContentsMargins(kCaptionMargins);
  stack_layout(body)->addWidget(gender_caption, 0, Qt::AlignLeft);
  auto* gender_row = new QHBoxLayout();
  gender_row->setContentsMargins(kFieldRowMargins);
  st.gender = new QComboBox(body);
  st.gender->setObjectName("gender");
  st.gender->setProperty("filter", true);
  st.gender->setFixedSize(140, 34);
  st.gender->addItems({"男", "女", "未知"});
  // The starting value, kept if neither the record nor the ID number gives a usable gender.
  st.gender->setCurrentText("未知");
  st.age = plain_label(body, "年龄：—", _font(13), "muted");
  st.age->setObjectName("age_label");
  gender_row->addWidget(st.gender);
  gender_row->addSpacing(12);
  gender_row->addWidget(st.age, 1);
  stack_layout(body)->addLayout(gender_row);

  const Record& rec = st.record;
  QStringList relations;
  for (const std::string& r : HEAD_RELATION_OPTIONS()) relations << QString::fromStdString(r);
  // The record's own relation wins. Otherwise a resident added to a given household starts as
  // "家属", and one added without a household as "户主".
  QString relation = "户主";
  if (rec.is_object() && !trim_line_blanks(text_at(rec, "relation")).empty())
    relation = QString::fromStdString(trim_line_blanks(text_at(rec, "relation")));
  else if (args.prefill_household)
    relation = "家属";
  // A stored relation outside the standard list is put at the front, so that it is shown as one of
  // the choices and isn't lost on the next save.
  if (!relations.contains(relation)) relations.prepend(relation);
  st.relation = form_choice(body, "与户主关系", relations, 420, true);
  st.relation->setObjectName("relation");
  st.relation->setCurrentText(relation);
}

// "专项身份": the veteran's check box, type and entries.
void resident_form_veteran(QWidget* body, ResidentFormState& st) {
  // These entries stay visible whether the box is ticked or not; only the party fields sit in a
  // block that can be hidden.
  form_heading(body, "专项身份（在户籍信息中勾选）");
  st.is_veteran = form_check_box(body, "军人");
  st.is_veteran->setObjectName("is_veteran");
  st.veteran_status = form_choice(body, "军人类型", {"退役军人", "现役军人"});
  st.veteran_status->setObjectName("veteran_service_status");
  for (const auto& [key, label] : std::vector<KeyLabel>{{"veteran_enlist_date", "入伍时间"},
                                                        {"veteran_discharge_date", "退伍时间"},
                                                        {"veteran_military_type", "军种类别"},
                                                        {"veteran_rank_title", "军衔职务"},
                                                        {"veteran_disability_level", "伤残等级"},
                                                        {"veteran_merit_info", "立功信息"},
                                                        {"veteran_address", "地址"}})
    _entry(body, QString::fromStdString(label), st.entries, key);
}

// The party block (shown while its check box is ticked): status, branch,
// entries.
void resident_form_party_block(QWidget* body, ResidentFormState& st) {
  // The check box goes on the body and the rest into the block; inside the block, the box would
  // vanish with it and couldn't be ticked again.
  st.is_party = form_check_box(body, "党员/积极分子");
  st.is_party->setObjectName("is_party_member");
  st.party_block = form_block(body);
  QStringList statuses;
  for (const std::string& s : PARTY_STATUSES) statuses << QString::fromStdString(s);
  st.party_status = form_choice(st.party_block, "状态*", statuses);
  st.party_status->setObjectName("party_status");
  // Holds just the placeholder for now; resident_form_live fills in the real branches, since
  // reading them takes a request.
  st.party_branch = form_choice(st.party_block, "党支部", {BRANCH_PLACEHOLDER});
  st.party_branch->setObjectName("party_branch");
  for (const auto& [key, label] : std::vector<KeyLabel>{{"party_join_date", "入党日期"},
                                                        {"party_duty", "党内职务"},
                                                        {"party_introducer", "介绍人"},
                                                        {"party_address", "地址"}})
    _entry(st.party_block, QString::fromStdString(label), st.entries, key);
}

// The disability's check box and entries.
void resident_form_disability(QWidget* body, ResidentFormState& st) {
  // The amounts are plain entries too, and resident_body sends them as the trimmed text without
  // parsing them as numbers.
  st.is_disabled = form_check_box(body, "残疾人");
  st.is_disabled->setObjectName("is_disabled");
  for (const auto& [key, label] : std::vector<KeyLabel>{{"disability_type", "残疾类别"},
                                                        {"disability_level", "残疾等级(一级/二级有护理与生活补贴)"},
                                                        {"disability_certificate_no", "残疾证号"},
                                                        {"disability_nursing_amount", "护理补贴(元/月)"},
                                                        {"disability_living_amount", "生活补贴(元/月)"},
                                                        {"disability_address", "地址"}})
    _entry(body, QString::fromStdString(label), st.entries, key);
}

// Filling: the record's values, then one reading of the ID number; a new
// member of a given household gets its id and "汉族". Then the entries'
// names and the party block's visibility.
void resident_form_fill(ResidentFormState& st, const ResidentFormArgs& args) {
  // Every builder must have run before this, as it uses their widgets without testing for null.
  // Empty record values are skipped, so an entry keeps what it had.
  const Record& rec = st.record;
  if (rec.is_object()) {
    for (const auto& [key, label] : resident_form_entries())
      if (const std::string v = form_value(rec.value(key, Record())); !v.empty())
        st.entries[key]->setText(QString::fromStdString(v));
    const std::string g = text_at(rec, "gender");
    // Other stored texts are ignored, which leaves the box at "未知".
    if (g == "男" || g == "女" || g == "未知") st.gender->setCurrentText(QString::fromStdString(g));
    st.is_veteran->setChecked(truthy(rec.value("is_veteran", Record())));
    st.is_party->setChecked(truthy(rec.value("is_party_member", Record())));
    st.is_disabled->setChecked(truthy(rec.value("is_disabled", Record())));
    for (auto& [key, entry] : st.entries) {
      // rfind(prefix, 0) returns 0 only when the key starts with the prefix, and a nonzero value
      // otherwise. The condition therefore skips keys that have none of the three prefixes; the
      // loop above has already filled those.
      if (key.rfind("veteran_", 0) && key.rfind("party_", 0) && key.rfind("disability_", 0)) continue;
      if (const std::string v = form_value(rec.value(key, Record())); !v.empty()) entry->setText(QString::fromStdString(v));
    }
    if (text_at(rec, "veteran_service_status") == "现役军人") st.veteran_status->setCurrentText("现役军人");
    // A stored alias ("预备", "积极分子", ...) reads as the server reads it.
    st.party_status->setCurrentText(
        QString::fromStdString(normalize_party_status(rec.value("party_status", Record()))));
    // Has to follow the stored gender, so that a valid ID number has the last word, just as it
    // does in resident_body.
    read_id_card(st);
  } else if (args.prefill_household) {
    st.entries["household_id"]->setText(QString::number(*args.prefill_household));
    st.entries["ethnicity"]->setText("汉族");
  }
  // The key doubles as the object name, which makes each entry findable in the dialog with
  // findChild.
  for (auto& [key, entry] : st.entries) entry->setObjectName(QString::fromStdString(key));
  // Set by hand because the check box is connected to the block only later, in resident_form_live,
  // and a box that stays unticked sends no toggled signal at all.
  st.party_block->setVisible(st.is_party->isChecked());
}

// The live parts: the party block follows its check box, the ID number is
// read again as it is typed, and the branch choices come from a worker (the
// record's branch is chosen once they are in).
void resident_form_live(QDialog* dlg, const std::shared_ptr<ResidentFormState>& st) {
  QObject::connect(st->is_party, &QCheckBox::toggled, st->party_block, &QWidget::setVisible);

  QLineEdit* id_entry = st->entries["id_card"];
  // The callback holds the shared state, so the state lives at least as long as the entry that
  // triggers it.
  id_entry->installEventFilter(new IdCardWatcher(id_entry, [st] { read_id_card(*st); }));

  // Gives the box a usable content at once, including the record's own branch name, while the
  // request is still running.
  st->branches = {{BRANCH_PLACEHOLDER, Record()}};
  fill_branch_choices(*st);
  run_in_worker(
      dlg, [] { return _fetch_party_branch_choices(); },
      [st](std::vector<std::pair<std::string, Record>> branches) {
        // The new list must be in place before the refill, because the box index and the index in
        // `branches` have to agree. No failure handler is passed, as the fetch catches its errors
        // and returns what it has.
        st->branches = std::move(branches);
        fill_branch_choices(*st);
      },
      nullptr);
}

// "保存": the body is checked on the UI thread, then the ID number's
// uniqueness and the save run on a worker; on success the form closes and
// the lists, the card or the dossier follow.
QPushButton* resident_form_save(MainPage& main, const DialogShell& shell, const std::shared_ptr<ResidentFormState>& st,
                                const ResidentFormArgs& args) {
  MainPage* page = &main;
  QDialog* dlg = shell.window;
  QPushButton* save = _primary_btn(shell.card, "保存", [page, dlg, st, args] {
    // Looked up by object name because the handler is created before the button it belongs to
    // exists. The name is set right after the button is made.
    QPushButton* button = dlg->findChild<QPushButton*>("save_button");
    Record body;
    try {
      body = resident_body(*st);
    } catch (const std::exception& e) {
      show_error(dlg, "失败", failure_words(e));
      return;
    }
    // Copied out of the state so that the work function holds only plain values: it runs on a
    // worker and must not touch the form or its widgets.
    const std::optional<std::int64_t> edit_id = st->edit_id;
    save_on_worker(
        dlg, button,
        [body, edit_id]() -> std::optional<std::int64_t> {
          const std::string id_card = body.value("id_card", "");
          if (!id_card.empty()) {
            Record params = {{"id_card", id_card}};
            // Leaves the edited resident out of the check; otherwise saving it with an unchanged
            // ID number would report the resident as a duplicate of itself.
            if (edit_id) params["exclude_id"] = *edit_id;
            const Record check = api().get("/api/check/id_card", params);
            if (truthy(check.value("exists", Record()))) {
              const Record items = check.value("items", Record::array());
              const Record first = items.empty() ? Record::object() : items[0];
              // Thrown before the save request, so nothing is stored. With id 12 the text ends in
              // "#12" followed by that resident's name; a reply without items still gives the
              // message, with both parts empty.
              throw ShownError("身份证号已存在：#" + form_value(first.value("id", Record())) + " " +
                                       text_at(first, "name"));
            }
          }
          if (edit_id) {
            api().put("/api/residents/" + std::to_string(*edit_id), body);
            return edit_id;
          }
          const Record reply = api().post("/api/residents", body);
          const Record id = reply.value("id", Record());
          // A reply without a usable id still counts as saved; the empty result only means that no
          // card can be opened for it afterwards.
          if (id.is_number_integer() && id.get<std::int64_t>() != 0) return id.get<std::int64_t>();
          return std::nullopt;
        },
        [page, dlg, args](std::optional<std::int64_t> saved) {
          // The form goes first, so that the card, the dossier or the final message is not covered
          // by it.
          dlg->close();
          after_resident_save(*page, args, saved);
        });
  });
  save->setObjectName("save_button");
  return save;
}

}  // namespace

// The order of the calls matters: fields, then filling, then the live parts, as each step uses
// what the one before has set. The callbacks keep the shared state alive after this function
// returns, and the dialog is shown without waiting for it to close.
QDialog* _resident_form(MainPage& main, const ResidentFormArgs& args) {
  auto st = resident_form_state(args);
  DialogShell shell = _dialog_shell(&main, st->edit_id ? "编辑居民" : "新增居民", "520x780");
  QDialog* dlg = shell.window;
  dlg->setProperty("form", "resident");
  QWidget* body = shell.body;
  resident_form_fields(body, *st, args);
  resident_form_veteran(body, *st);
  resident_form_party_block(body, *st);
  resident_form_disability(body, *st);
  resident_form_fill(*st, args);
  resident_form_live(dlg, st);
  resident_form_save(main, shell, st, args);
  dlg->show();
  return dlg;
}

// Creates new households only; nothing is filled in from a record. The entries and the group map
// are held by shared_ptr because the callbacks use them after this function has returned.
QDialog* _household_form(MainPage& main) {
  DialogShell shell = _dialog_shell(&main, "新增户籍户", "520x720");
  QDialog* dlg = shell.window;
  dlg->setProperty("form", "household");
  QWidget* body = shell.body;
  auto entries = std::make_shared<EntryStore>();
  for (const auto& [key, label] : std::vector<KeyLabel>{{"household_no", "户号"},
                                                        {"head_name", "户主"},
                                                        {"land_area", "户主耕地面积(亩)"},
                                                        {"house_id", "房屋ID(可空)"},
                                                        {"remark", "备注"}})
    _entry(body, QString::fromStdString(label), *entries, key);
  QComboBox* group = form_choice(body, "所属村民小组", {"未分组"});
  group->setObjectName("group_id");
  // Maps the text shown in the group box to the group's id, so the save can turn the chosen text
  // back into an id.
  auto group_ids = std::make_shared<std::map<QString, Record>>();
  form_heading(body, "专项身份（在户籍户中勾选）");
  QCheckBox* dibao = form_check_box(body, "低保户");
  for (const auto& [key, label] : std::vector<KeyLabel>{{"dibao_id_card", "身份证"},
                                                        {"dibao_phone", "手机"},
                                                        {"dibao_member_count", "保障人数"},
                                                        {"dibao_category", "低保类别"},
                                                        {"dibao_monthly_amount", "月保障金"},
                                                        {"dibao_start_date", "开始日期"},
                                                        {"dibao_address", "地址"}})
    _entry(body, QString::fromStdString(label), *entries, key);
  QCheckBox* tekun = form_check_box(body, "特困户");
  for (const auto& [key, label] : std::vector<KeyLabel>{{"tekun_id_card", "身份证"},
                                                        {"tekun_phone", "手机"},
                                                        {"tekun_support_type", "供养方式(集中/分散)"},
                                                        {"tekun_monthly_amount", "月救助金"},
                                                        {"tekun_start_date", "开始日期"},
                                                        {"tekun_address", "地址"}})
    _entry(body, QString::fromStdString(label), *entries, key);

  for (auto& [key, entry] : *entries) entry->setObjectName(QString::fromStdString(key));
  dibao->setObjectName("is_dibao");
  tekun->setObjectName("is_tekun");
  QPointer<QComboBox> group_guard(group);
  run_in_worker(
      dlg, [] { return api().get("/api/groups/options"); },
      [group_guard, group_ids](Record reply) {
        // The dialog may have been closed before the reply arrived; the guard is then null and
        // there is no box left to fill.
        if (!group_guard) return;
        for (const Record& g : reply.value("items", Record::array())) {
          // The id is part of the label, so two groups with the same name still get different
          // labels and different map entries. Id 3 gives "3 · " followed by the name.
          const QString label = QString::fromStdString(form_value(g.value("id", Record())) + " · " +
                                                       trim_line_blanks(text_at(g, "name")));
          (*group_ids)[label] = g.value("id", Record());
          group_guard->addItem(label);
        }
      },
      nullptr);

  MainPage* page = &main;
  QPushButton* save = _primary_btn(shell.card, "保存", [page, dlg, entries, group, group_ids, dibao, tekun] {
    auto f = [&](const char* key) { return form_entry(*entries, key); };
    Record body;
    try {
      const QString label = group->currentText();
      // Stays null for "未分组", which is how a household without a group is sent.
      Record group_id;
      if (label != "未分组") {
        if (const auto it = group_ids->find(label); it != group_ids->end()) {
          group_id = it->second;
        } else {
          // Fallback for a label that is not in the map: the part before the dot is taken as the
          // id, so a label starting "12 · " gives 12. The digit test keeps other text out of
          // stoll, and any exception is caught below.
          const std::string lead = trim_line_blanks(label.section("·", 0, 0).toStdString());
          if (!lead.empty() && lead.find_first_not_of("0123456789") == std::string::npos) group_id = std::stoll(lead);
        }
      }
      // This and the number fields below throw on bad text; the catch shows the message, and the
      // form stays open with what was typed.
      const auto house = whole_number(f("house_id"), "房屋ID");
      body = {{"household_no", f("household_no")},
              {"head_name", f("head_name")},
              {"land_area", decimal_number(f("land_area"), "户主耕地面积")},
              {"house_id", house ? Record(*house) : Record()},
              {"remark", f("remark")},
              {"group_id", group_id},
              {"is_dibao", dibao->isChecked()},
              {"is_tekun", tekun->isChecked()}};
      for (const char* k : {"dibao_id_card", "dibao_phone", "dibao_category", "dibao_address", "tekun_id_card",
                            "tekun_phone", "tekun_support_type", "tekun_address"})
        body[k] = f(k);
      body["dibao_monthly_amount"] = decimal_number(f("dibao_monthly_amount"), "月保障金");
      // Left blank, the member count becomes 1 and not 0 or null.
      body["dibao_member_count"] = whole_number(f("dibao_member_count"), "保障人数").value_or(1);
      body["dibao_start_date"] = _none_date(f("dibao_start_date"));
      body["tekun_monthly_amount"] = decimal_number(f("tekun_monthly_amount"), "月救助金");
      body["tekun_start_date"] = _none_date(f("tekun_start_date"));
    } catch (const std::exception& e) {
      show_error(dlg, "失败", failure_words(e));
      return;
    }
    save_on_worker(
        dlg, dlg->findChild<QPushButton*>("save_button"),
        [body] {
          // Runs on a worker with its own copy of the body. A blank household number skips the
          // duplicate check, so several households may go without one.
          const std::string no = body.value("household_no", "");
          if (!no.empty()) {
            const Record check = api().get("/api/check/household_no", {{"household_no", no}});
            if (truthy(check.value("exists", Record()))) {
              const Record items = check.value("items", Record::array());
              const Record first = items.empty() ? Record::object() : items[0];
              throw ShownError("户号已存在：#" + form_value(first.value("id", Record())) + " " +
                                       text_at(first, "head_name"));
            }
          }
          const Record reply = api().post("/api/households", body);
          // The household routes leave the rosters alone: the ticked rosters get
          // their rows through their own routes, so what was typed is not lost.
          return save_household_rosters(body, record_id(reply));
        },
        [page, dlg](const std::string& roster_failure) {
          // The household is stored even when a roster failed, so the form closes either way and
          // can't post it a second time. The roster's failure is shown over the main page, because
          // the dialog is gone.
          dlg->close();
          for (const char* kind : {"households", "dibao_households", "tekun_households"}) page->reload(kind);
          if (!roster_failure.empty()) show_error(page, "失败", QString::fromStdString(roster_failure));
        });
  });
  save->setObjectName("save_button");
  dlg->show();
  return dlg;
}

// `submit` runs on a worker with a copy of the values and must not touch widgets; an exception
// from it is reported as a failed save and the form stays open. `after` is optional and runs once
// the dialog has closed. The values are trimmed texts keyed as in `fields`, with no check on their
// content, so required fields or numbers are up to `submit`.
QDialog* _simple_form(MainPage& main, const QString& title, const std::vector<KeyLabel>& fields, SimpleSubmit submit,
                      std::function<void()> after) {
  DialogShell shell = _dialog_shell(&main, title, "480x460");
  QDialog* dlg = shell.window;
  auto entries = std::make_shared<EntryStore>();
  for (const auto& [key, label] : fields) {
    _entry(shell.body, QString::fromStdString(label), *entries, key);
    (*entries)[key]->setObjectName(QString::fromStdString(key));
  }
  std::vector<std::string> keys;
  for (const auto& f : fields) keys.push_back(f.first);
  QPushButton* save = _primary_btn(shell.card, "保存", [dlg, entries, keys, submit, after] {
    Record values = Record::object();
    // The entries are widgets, so they are read here on the UI thread, before the work is handed
    // over.
    for (const std::string& k : keys) values[k] = form_entry(*entries, k);
    save_on_worker(
        dlg, dlg->findChild<QPushButton*>("save_button"), [submit, values] { submit(values); },
        [dlg, after] {
          dlg->close();
          if (after) after();
        });
  });
  save->setObjectName("save_button");
  dlg->show();
  return dlg;
}

// All values go to the server as text, blank ones included; there is no check for required fields
// on this side.
QDialog* _house_form(MainPage& main) {
  MainPage* page = &main;
  return _simple_form(
      main, "新增房屋",
      {{"building", "楼栋"}, {"unit", "单元"}, {"room_no", "门牌"}, {"address", "地址"}, {"remark", "备注"}},
      [](const Record& values) { api().post("/api/houses", values); },  // on a worker (_simple_form's save)
      [page] { page->reload("houses"); });
}

// A kind with a mode opens the form for a new record, while one without a mode is a roster and
// opens the picker for an existing resident or household. The handlers keep a pointer to the main
// page, so the page has to outlive them.
void register_record_forms(MainPage& main) {
  MainPage* page = &main;
  main.register_form("resident", nullptr, [page](const KindDef& def) {
    if (!def.mode.empty())
      _resident_form(*page);
    else
      _pick_resident_special(*page, def);
  });
  main.register_form("household", nullptr, [page](const KindDef& def) {
    if (!def.mode.empty())
      _household_form(*page);
    else
      _pick_household_special(*page, def);
  });
  // Ignores the kind it is given: houses have no roster picker, so there is only one form to open.
  main.register_form("house", nullptr, [page](const KindDef&) { _house_form(*page); });
}

}  // namespace helin::client
