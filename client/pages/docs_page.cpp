/*
 * Builds the documents page's panels and carries data between their widgets and the server.
 * Requests run in a worker and their replies fill the widgets; list replies are numbered so that
 * an overtaken one is dropped, template replies so that an open edit is not wiped. The chosen
 * template decides the certificate form, whose inputs are kept by key until a save collects them.
 * Both writing panels share one resident link, but each has its own edit id that turns its save
 * into a rewrite. A successful save clears the link and that id, prints if asked, and ends on the
 * list.
 */
#include "client/pages/docs_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "client/app/style.h"
#include "client/net/action.h"
#include "client/net/api.h"
#include "client/net/failure_words.h"
#include "client/net/worker.h"
#include "client/pages/docs_print.h"
#include "client/pages/docs_widgets.h"
#include "client/pages/page_bar.h"
#include "client/shell/dialog_frame.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"
#include "client/shell/widget_kit.h"
#include "client/widgets/loading_note.h"
#include "client/widgets/window_parts.h"

namespace helin::client {

// ---- pure parts ----

std::map<QString, QString> _docs_resident_field_map(const Record& r) {
  std::map<QString, QString> out;
  // Stores one value under its key and again under each label, so a lookup by either finds it: the
  // phone is under "phone" as well as "手机", "电话" and "手机号".
  auto put = [&](const QString& key, const QStringList& labels, const QString& value) {
    out[key] = value;
    for (const QString& l : labels) out[l] = value;
  };
  put("name", {"姓名", "当事人", "当事人姓名"}, docs_text(r, "name"));
  put("id_card", {"身份证号", "当事人身份证号", "身份证"}, docs_text(r, "id_card"));
  put("phone", {"手机", "电话", "手机号"}, docs_text(r, "phone"));
  put("gender", {"性别"}, docs_text(r, "gender"));
  // Ten characters keep just the date part: "1980-05-01T00:00:00" becomes "1980-05-01".
  put("birth_date", {"出生日期", "生日"}, docs_text(r, "birth_date").left(10));
  // A missing or null age gives an empty text.
  put("age", {"年龄"}, r.is_object() && r.contains("age") && !r["age"].is_null() ? docs_text(r, "age") : QString());
  put("relation", {"与户主关系", "关系"}, docs_text(r, "relation"));
  put("ethnicity", {"民族"}, docs_text(r, "ethnicity"));
  put("education", {"学历", "文化程度"}, docs_text(r, "education"));
  // The first address that is not empty wins, in this order. With an empty house_address and an
  // actual_address of "3组12号", the latter is taken and "address" is not looked at. If all three
  // are empty, the entries still exist with an empty value.
  QString address;
  for (const char* k : {"house_address", "actual_address", "address"})
    if (address.isEmpty()) address = docs_text(r, k);
  put("address", {"住址", "地址", "居住地址", "房屋地址"}, address);
  put("household_no", {"户号"}, docs_text(r, "household_no"));
  put("head_name", {"户主"}, docs_text(r, "head_name"));
  put("group_name", {"组别", "村民小组", "生产组"}, docs_text(r, "group_name"));
  // Has no label, so it can be found by its key alone.
  put("household_id", {}, docs_text(r, "household_id"));
  return out;
}

QStringList docs_row_cells(const Record& item) {
  // Only an id above zero counts as a link; otherwise the last cell stays empty.
  const bool linked = docs_link_id(item.value("resident_id", Record())) > 0;
  // The order must match the columns set up in build_list_panel. A kind other than "cert" is shown
  // as 起草 and a status other than "issued" as 草稿, so an unexpected value still fills its cell.
  return {docs_text(item, "id"),
          docs_text(item, "doc_date"),
          text_at(item, "kind") == "cert" ? "证明" : "起草",
          docs_text(item, "title"),
          docs_text(item, "party_name"),
          docs_text(item, "doc_no"),
          text_at(item, "status") == "issued" ? "已开具" : "草稿",
          linked ? "已关联" : ""};
}

// ---- the page ----

DocsPage::DocsPage(MainPage& main, QWidget* parent) : Page(parent), main_(main) {
  setObjectName("DocsPage");
  _build_docs_tab();
  // Registered after the build, so that a reload finds the search box and the filters it reads.
  main_.register_reloader("docs", this, [this] { load_docs(); });
}

void DocsPage::load() {
  // The templates are needed in every mode, but their table is refilled only while its panel is
  // showing. On the certificate panel the reply rebuilds the form, so what was typed there does
  // not outlive another load.
  _docs_reload_templates(mode_ == "templates");
  if (mode_ == "list") load_docs();
}

QPushButton* DocsPage::seg_button(const QString& label) const {
  // An unknown label gives null, so callers must check.
  auto it = seg_.find(label);
  return it == seg_.end() ? nullptr : it->second;
}

QWidget* DocsPage::panel(const QString& mode) const {
  auto it = panels_.find(mode);
  return it == panels_.end() ? nullptr : it->second;
}

void DocsPage::_build_docs_tab() {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(16, 14, 16, 14);
  box->setSpacing(6);
  auto* top = new QHBoxLayout();
  top->setSpacing(0);
  for (const QString& label : DOCS_SEGMENTS()) {
    auto* b = bar_button(this, label, BarSize::fit_text(96, 34).kind_corners(), nullptr);
    // Numbered before the button is added, which gives docs_seg_0 to docs_seg_3 in the order of
    // the switch. The map itself sorts by label and could not tell that order later.
    b->setObjectName("docs_seg_" + QString::number(seg_.size()));
    b->setProperty("tab", true);
    // The first label is lit to agree with the "issue" panel shown at the end of this method.
    b->setProperty("active", label == DOCS_SEGMENTS().front());
    connect(b, &QPushButton::clicked, this, [this, label] { _docs_seg_changed(label); });
    seg_[label] = b;
    top->addWidget(b);
  }
  top->addStretch(1);
  use_seal_ = new QCheckBox("打印盖章", this);
  use_seal_->setObjectName("docs_use_seal");
  use_seal_->setFont(_font(12));
  use_seal_->setChecked(true);
  top->addWidget(use_seal_);
  top->addSpacing(10);
  seal_label_ = plain_label(this, "印章：未上传", _font(12), "muted");
  seal_label_->setObjectName("docs_seal_label");
  top->addWidget(seal_label_);
  // Without write permission seal_upload_ stays null.
  if (main_.can_write) {
    top->addSpacing(10);
    seal_upload_ = bar_button(this, "上传印章", {88, 28}, "light", "docs_seal_upload");
    connect(seal_upload_, &QPushButton::clicked, this, [this] { _docs_upload_seal(seal_upload_); });
    top->addWidget(seal_upload_);
  }
  box->addLayout(top);

  // The stack must exist before the panels are built, because new_panel makes it their parent. The
  // map must be full before _docs_show_panel, which looks its panel up there.
  body_ = new QStackedWidget(this);
  panels_["issue"] = build_issue_panel();
  panels_["compose"] = build_compose_panel();
  panels_["list"] = build_list_panel();
  panels_["templates"] = build_templates_panel();
  for (const char* m : {"issue", "compose", "list", "templates"}) body_->addWidget(panels_[m]);
  box->addWidget(body_, 1);
  _docs_show_panel("issue");
  defer_guarded(this, 200, [this] { _docs_refresh_seal(); });
}

DocsPage::Panel DocsPage::new_panel(const char* name) {
  auto* panel = new QWidget(body_);
  panel->setObjectName(name);
  auto* box = new QVBoxLayout(panel);
  box->setContentsMargins(0, 8, 0, 0);
  box->setSpacing(10);
  return {panel, box};
}

QWidget* DocsPage::build_issue_panel() {
  auto [p, box] = new_panel("docs_issue_panel");
  auto* bar = new QHBoxLayout();
  bar->setSpacing(8);
  bar->addWidget(plain_label(p, "模板", _font(13), "muted"));
  tpl_picker_ = new QComboBox(p);
  tpl_picker_->setObjectName("docs_tpl_picker");
  tpl_picker_->setFixedSize(220, 32);
  // Stands in until the template list arrives. Picking it before then finds no template and
  // changes nothing.
  tpl_picker_->addItem("居住证明");
  // The activated signal comes only from a user's choice, so setting the picker from code does not
  // rebuild the form and lose a prefill.
  connect(tpl_picker_, &QComboBox::activated, this, [this](int i) { _docs_tpl_picked(tpl_picker_->itemText(i)); });
  bar->addWidget(tpl_picker_);
  auto* pick = bar_button(p, "从户籍选择", {100, 32}, "accent", "docs_issue_pick");
  connect(pick, &QPushButton::clicked, this, [this] { _docs_pick_resident("issue"); });
  bar->addWidget(pick);
  auto* clear = bar_button(p, "清除关联", {80, 32}, "light", "docs_clear_link");
  connect(clear, &QPushButton::clicked, this, &DocsPage::_docs_clear_resident);
  bar->addWidget(clear);
  link_label_ = plain_label(p, "未关联户籍", _font(12), "muted");
  link_label_->setObjectName("docs_link_label");
  bar->addWidget(link_label_, 1);
  box->addLayout(bar);

  auto* scroll = new QScrollArea(p);
  scroll->setObjectName("docs_issue_scroll");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  issue_form_ = new QFrame();
  issue_form_->setObjectName("DocsForm");
  issue_form_box_ = new QVBoxLayout(issue_form_);
  issue_form_box_->setContentsMargins(18, 16, 18, 16);
  issue_form_box_->setSpacing(10);
  // Keeps a short form's rows together at the top instead of spreading them over the scroll area.
  issue_form_box_->setAlignment(Qt::AlignTop);
  scroll->setWidget(issue_form_);
  box->addWidget(scroll, 1);

  // For a viewer both button pointers stay null. The save returns early on the same flag, so they
  // never reach run_action.
  if (main_.can_write) {
    auto* actions = new QHBoxLayout();
    actions->setSpacing(10);
    issue_print_ = bar_button(p, "开具并打印", BarSize(120, 36).kind_corners(), "ink", "docs_issue_print");
    // The arguments are print_after and draft, in that order: issuing prints, storing a draft does
    // not.
    connect(issue_print_, &QPushButton::clicked, this, [this] { _docs_issue_save(true, false); });
    issue_draft_ = bar_button(p, "存草稿", BarSize(90, 36).kind_corners(), "light", "docs_issue_draft");
    connect(issue_draft_, &QPushButton::clicked, this, [this] { _docs_issue_save(false, true); });
    actions->addWidget(issue_print_);
    actions->addWidget(issue_draft_);
    actions->addStretch(1);
    box->addLayout(actions);
  }
  return p;
}

QWidget* DocsPage::build_compose_panel() {
  auto [p, box] = new_panel("docs_compose_panel");
  c_title_ = docs_entry(p, "标题", 0, 34, "docs_c_title");
  box->addWidget(c_title_);
  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  c_party_ = docs_entry(p, "当事人（可选）", 160, 34, "docs_c_party");
  c_id_card_ = docs_entry(p, "身份证号（可选）", 200, 34, "docs_c_id_card");
  c_date_ = docs_entry(p, "日期 YYYY-MM-DD", 130, 34, "docs_c_date");
  c_date_->setText(docs_today());
  auto* pick = bar_button(p, "从户籍选择", BarSize(100, 34).kind_corners(), "accent", "docs_compose_pick");
  connect(pick, &QPushButton::clicked, this, [this] { _docs_pick_resident("compose"); });
  for (QWidget* w : std::initializer_list<QWidget*>{c_party_, c_id_card_, c_date_, pick}) row->addWidget(w);
  row->addStretch(1);
  box->addLayout(row);
  c_body_ = new QPlainTextEdit(p);
  c_body_->setObjectName("docs_c_body");
  c_body_->setMinimumHeight(280);
  box->addWidget(c_body_, 1);
  if (main_.can_write) {
    auto* actions = new QHBoxLayout();
    actions->setSpacing(10);
    compose_print_ = bar_button(p, "开具并打印", BarSize(120, 36).kind_corners(), "ink", "docs_compose_print");
    connect(compose_print_, &QPushButton::clicked, this, [this] { _docs_compose_save(true, false); });
    compose_draft_ = bar_button(p, "存草稿", BarSize(90, 36).kind_corners(), "light", "docs_compose_draft");
    connect(compose_draft_, &QPushButton::clicked, this, [this] { _docs_compose_save(false, true); });
    actions->addWidget(compose_print_);
    actions->addWidget(compose_draft_);
    actions->addStretch(1);
    box->addLayout(actions);
  }
  return p;
}

QWidget* DocsPage::build_list_panel() {
  auto [p, box] = new_panel("docs_list_panel");
  auto* bar = new QHBoxLayout();
  bar->setSpacing(8);
  q_docs_ = docs_entry(p, "标题/姓名/文号", 180, 32, "q_docs");
  connect(q_docs_, &QLineEdit::returnPressed, this, &DocsPage::load_docs);
  bar->addWidget(q_docs_);
  status_docs_ = new QComboBox(p);
  status_docs_->setObjectName("status_docs");
  // Apart from the first, these labels are the keys of the map in load_docs, and so are those of
  // the kind choice below. A label changed only here would be sent as no filter.
  status_docs_->addItems({"全部状态", "已开具", "草稿"});
  docs_fit_choices(status_docs_, 110);
  bar->addWidget(status_docs_);
  kind_docs_ = new QComboBox(p);
  kind_docs_->setObjectName("kind_docs");
  kind_docs_->addItems({"全部类型", "证明", "起草"});
  docs_fit_choices(kind_docs_, 100);
  bar->addWidget(kind_docs_);
  auto* query = bar_button(p, "查询", {70, 32}, "accent", "docs_query");
  connect(query, &QPushButton::clicked, this, &DocsPage::load_docs);
  bar->addWidget(query);
  bar->addStretch(1);
  if (main_.can_write) {
    auto* del = bar_button(p, "删除", {70, 32}, "danger", "docs_delete");
    auto* edit = bar_button(p, "编辑", {70, 32}, "light", "docs_edit");
    auto* print = bar_button(p, "打印", {70, 32}, "light", "docs_print");
    connect(del, &QPushButton::clicked, this, [this, del] { _docs_delete_selected(del); });
    connect(edit, &QPushButton::clicked, this, &DocsPage::_docs_edit_selected);
    connect(print, &QPushButton::clicked, this, &DocsPage::_docs_print_selected);
    place_from_right(bar, {print, edit, del});
  }
  box->addLayout(bar);
  // These eight columns take the cells of docs_row_cells by position, so the two lists must change
  // together.
  tree_docs_ = office_table(p, "tree_docs",
                            {{"编号", 55}, {"日期", 100}, {"类型", 60}, {"标题", 180, true}, {"当事人", 90},
                             {"文号", 110}, {"状态", 70}, {"户籍", 70}});
  // Connected outside the permission check, so a viewer, who gets none of the three buttons, can
  // still print by double click.
  connect(tree_docs_, &QTreeWidget::itemDoubleClicked, this, [this] { _docs_print_selected(); });
  box->addWidget(tree_docs_, 1);
  return p;
}

// ---- panel switch ----

void DocsPage::_docs_seg_changed(const QString& label) {
  // An unknown label falls back to the first one. The lookup below uses at(), which throws for a
  // missing key, so each label of DOCS_SEGMENTS needs an entry in the map.
  const QString chosen = DOCS_SEGMENTS().contains(label) ? label : DOCS_SEGMENTS().front();
  for (const auto& [l, b] : seg_) set_look(b, "active", l == chosen);
  static const std::map<QString, QString> modes = {
      {"开具证明", "issue"}, {"起草存稿", "compose"}, {"已开文书", "list"}, {"模板管理", "templates"}};
  const QString mode = modes.at(chosen);
  // Also sets mode_, which the template reply reads to decide whether the certificate form is
  // rebuilt. The compose panel has nothing to load, so it has no branch below.
  _docs_show_panel(mode);
  if (mode == "issue") _docs_reload_templates(false);
  else if (mode == "list") load_docs();
  else if (mode == "templates") _docs_reload_templates(true);
  _docs_refresh_seal();
}

void DocsPage::_docs_show_panel(const QString& mode) {
  // An unknown mode becomes "issue", so the lookup on the next line cannot add a null panel to the
  // map.
  mode_ = panels_.count(mode) ? mode : QString("issue");
  body_->setCurrentWidget(panels_[mode_]);
}

// ---- templates and the certificate form ----

void DocsPage::_docs_reload_templates(bool fill_tree) {
  // Each reload takes the next number and its reply carries it along, so apply_templates can tell
  // whether the reload began before or after an edit was opened.
  const int seq = ++tpl_seq_;
  LoadingNote* note = fill_tree && tree_docs_tpl_ ? loading_note(tree_docs_tpl_) : nullptr;
  if (note) note->loading();
  run_in_worker(
      this, [] { return api().get("/api/portal/docs/templates"); },
      [this, fill_tree, seq, note](Record reply) {
        if (note && seq == tpl_seq_) note->done();
        // A reply of any other shape counts as an empty list.
        apply_templates(reply.is_object() && reply.contains("items") && reply["items"].is_array() ? reply["items"]
                                                                                                 : Record::array(),
                        fill_tree, seq);
      },
      [this, seq, note](const QString& error) {
        if (note && seq == tpl_seq_) note->done();
        // The failure is written over the resident label, where the certificate form is in use.
        // The next _docs_update_resident_label puts the link state back.
        if (link_label_) {
          link_label_->setText("模板加载失败：" + error);
          set_look(link_label_, "tone", "danger");
        } else {
          show_error(this, "文书", error);
        }
        pending_fill_.reset();
        emit templates_failed();
      });
}

void DocsPage::apply_templates(const Record& items, bool fill_tree, int seq) {
  // Replaces the list that template_by_key points into, so pointers taken before this line must
  // not be used after it.
  templates_ = items;
  QStringList titles;
  for (const Record& t : templates_) {
    const QString title = docs_text(t, "title");
    titles << (title.isEmpty() ? docs_text(t, "key") : title);
  }
  if (titles.isEmpty()) titles << "居住证明";
  // An edit waiting for the list keeps its template when the list has it.
  std::optional<Record> fill;
  // Remembered before the reset below, since the branches further down must still know that an
  // edit was waiting.
  const bool had_pending = pending_fill_.has_value();
  if (pending_fill_) {
    // Tested while tpl_key_ still names the edited certificate's template. Further down the key
    // may move to the first template, which would put the stored values into the wrong form.
    if (template_by_key(tpl_key_)) fill = *pending_fill_;
    pending_fill_.reset();
  }
  const Record* current = template_by_key(tpl_key_);
  // If the list no longer has the chosen template, the first one takes its place. With an empty
  // list there is none: tpl_key_ keeps its value and no new form is built.
  if (!current && !templates_.empty()) current = &templates_[0];
  if (current) {
    const QString key = docs_text(*current, "key");
    tpl_key_ = key.isEmpty() ? "reside" : key;
  }
  {
    QSignalBlocker quiet(tpl_picker_);
    tpl_picker_->clear();
    tpl_picker_->addItems(titles);
    if (current) {
      const QString title = docs_text(*current, "title");
      tpl_picker_->setCurrentText(title.isEmpty() ? docs_text(*current, "key") : title);
    }
  }
  // With edit_guard_seq_ at 5, replies 3 to 5 leave the edited form alone, while reply 6 rebuilds
  // it and ends the edit. An edit that was still waiting is excluded, because the form does not
  // show it yet.
  const bool shows_edit = issue_edit_id_ > 0 && seq <= edit_guard_seq_ && !had_pending;
  if (fill) {
    _docs_edit_fill_cert(*fill);
  } else if (had_pending || (mode_ == "issue" && !shows_edit)) {
    issue_edit_id_ = 0;  // the edited template is not in the list, or a newer reload empties the form
    // On another panel the form is left as it is; coming back through the switch starts a reload
    // that rebuilds it.
    if (mode_ == "issue" && current) _docs_build_issue_fields(*current);
  }
  if (fill_tree) fill_template_table();
  emit templates_loaded();
}

// The pointer leads into templates_ and holds only until the next reply replaces that list. An
// unknown key gives null.
const Record* DocsPage::template_by_key(const QString& key) const {
  for (const Record& t : templates_)
    if (docs_text(t, "key") == key) return &t;
  return nullptr;
}

void DocsPage::_docs_tpl_picked(const QString& title) {
  for (const Record& t : templates_) {
    if (docs_text(t, "title") != title) continue;
    const QString key = docs_text(t, "key");
    tpl_key_ = key.isEmpty() ? "reside" : key;
    // Built without a prefill, so the fields start empty and an edit ends. The resident link is
    // not touched and will be sent with the new certificate.
    _docs_build_issue_fields(t);
    return;
  }
}

void DocsPage::_docs_build_issue_fields(const Record& tpl, const Record* prefill) {
  if (!prefill) issue_edit_id_ = 0;  // the form no longer shows a stored document
  clear_layout(issue_form_box_, true);
  // These pointers belong to the inputs just cleared from the layout. If they stayed, a save would
  // read the previous template's inputs along with the new ones.
  issue_vars_.clear();
  auto* heading = plain_label(issue_form_, docs_text(tpl, "title"), _font(16, "bold"), "ink");
  heading->setObjectName("docs_form_title");
  issue_form_box_->addWidget(heading);

  auto add_row = [&](const QString& label, QWidget* input, bool top) {
    auto* row = new QHBoxLayout();
    row->setSpacing(10);
    auto* caption = plain_label(issue_form_, label, _font(13), "ink");
    caption->setFixedWidth(110);
    row->addWidget(caption, 0, top ? Qt::AlignTop : Qt::AlignVCenter);
    // An input with a capped width, such as the date at 160, keeps its size and the stretch after
    // it takes the rest of the row. One without a cap takes all the free width itself.
    row->addWidget(input, input->maximumWidth() < 1000 ? 0 : 1);
    if (input->maximumWidth() < 1000) row->addStretch(1);
    issue_form_box_->addLayout(row);
  };
  auto* date = new QLineEdit(issue_form_);
  date->setObjectName("docs_f_doc_date");
  date->setProperty("field", "compact");
  date->setFixedSize(160, 32);
  // A stored date is kept; today is filled in when there is none.
  const QString pre_date = prefill ? docs_text(*prefill, "doc_date") : QString();
  date->setText(pre_date.isEmpty() ? docs_today() : pre_date);
  add_row("文书日期", date, false);
  issue_vars_["doc_date"] = date;

  Record source = Record::object();
  // A stored certificate's values are taken from its "fields" object when it has one, otherwise
  // from the top level of the record itself.
  if (prefill) source = prefill->contains("fields") && (*prefill)["fields"].is_object() ? (*prefill)["fields"] : *prefill;
  if (tpl.contains("fields") && tpl["fields"].is_array()) {
    for (const Record& f : tpl["fields"]) {
      if (!f.is_object()) continue;
      const std::string key = text_at(f, "key");
      const QString label = docs_text(f, "label");
      QString value;
      if (source.is_object()) {
        // The key is tried first, then the label, and a null under the key does not stop the
        // search. For key "addr" and label "住址", {"addr": null, "住址": "3组"} gives "3组". Without a
        // prefill the source is an empty object and the value stays empty.
        if (source.contains(key) && !source[key].is_null()) value = QString::fromStdString(text_at(source, key));
        else if (source.contains(label.toStdString())) value = QString::fromStdString(text_at(source, label.toStdString()));
      }
      // Only an explicit false makes a field optional. A missing "required", or one that is not a
      // boolean such as "no", still puts the star on the caption.
      const bool required = !f.contains("required") || !f["required"].is_boolean() || f["required"].get<bool>();
      const QString caption = (label.isEmpty() ? QString::fromStdString(key) : label) + (required ? " *" : "");
      QWidget* input = nullptr;
      if (text_at(f, "type") == "textarea") {
        auto* area = new QPlainTextEdit(issue_form_);
        area->setFixedHeight(110);
        area->setPlainText(value);
        input = area;
      } else {
        auto* e = new QLineEdit(issue_form_);
        e->setProperty("field", "compact");
        e->setFixedHeight(32);
        e->setText(value);
        input = e;
      }
      input->setObjectName(QString::fromStdString("docs_f_" + key));
      add_row(caption, input, true);
      // Kept under the template's key, the name under which the save sends the value.
      issue_vars_[key] = input;
    }
  }
  // Puts the link state back in place of a load failure that may still stand in the label.
  _docs_update_resident_label();
}

void DocsPage::_docs_update_resident_label() {
  if (resident_id_ > 0) {
    // The trim drops the space left by an empty name: id 12 without a name reads "已关联：#12".
    link_label_->setText(("已关联：#" + QString::number(resident_id_) + " " + resident_label_).trimmed());
    set_look(link_label_, "tone", "ink");
  } else {
    link_label_->setText("未关联户籍");
    set_look(link_label_, "tone", "muted");
  }
}

// The link is shared, so clearing it counts for the compose panel as well.
void DocsPage::_docs_clear_resident() {
  resident_id_ = 0;
  resident_label_.clear();
  _docs_update_resident_label();
}

Record DocsPage::_docs_collect_issue_fields() const {
  Record out = Record::object();
  for (const auto& [key, w] : issue_vars_) {
    // The date is sent beside the fields, at the top level of the request, so it is left out here.
    // The other inputs are all sent trimmed, and an empty one goes as an empty text.
    if (key == "doc_date") continue;
    if (auto* e = qobject_cast<QLineEdit*>(w)) out[key] = e->text().trimmed().toStdString();
    else if (auto* a = qobject_cast<QPlainTextEdit*>(w)) out[key] = a->toPlainText().trimmed().toStdString();
  }
  return out;
}

// ---- the saves ----

void DocsPage::_docs_issue_save(bool print_after, bool draft) {
  if (!main_.can_write) return;
  QString date;
  if (auto it = issue_vars_.find("doc_date"); it != issue_vars_.end())
    if (auto* e = qobject_cast<QLineEdit*>(it->second)) date = e->text().trimmed();
  // Today is used only while no form has been built. A date entry that the user emptied is sent
  // empty.
  if (!issue_vars_.count("doc_date")) date = docs_today();
  // The whole request is read from the widgets here and copied into the worker's function, so the
  // worker touches no widget. Without a link, resident_id is sent as null, not as zero.
  Record body = {{"template_key", (tpl_key_.isEmpty() ? QString("reside") : tpl_key_).toStdString()},
                 {"fields", _docs_collect_issue_fields()},
                 {"doc_date", date.toStdString()},
                 {"status", draft ? "draft" : "issued"},
                 {"use_seal", use_seal_->isChecked()},
                 {"resident_id", resident_id_ > 0 ? Record(resident_id_) : Record()}};
  // Present only while the form shows a stored certificate; a new one is sent without an id.
  if (issue_edit_id_ > 0) body["id"] = issue_edit_id_;
  run_action(
      this, {issue_print_, issue_draft_}, [body] { return api().post("/api/portal/docs/issue", body); },
      [this, print_after, draft](Record reply) {
        // Cleared only on success, so another try after a failure still aims at the same document.
        issue_edit_id_ = 0;
        after_save(record_id(reply), print_after, draft ? "草稿已保存" : "证明已开具");
      });
}

void DocsPage::_docs_compose_save(bool print_after, bool draft) {
  if (!main_.can_write) return;
  const QString date = c_date_->text().trimmed();
  // The kind "draft" marks a free-text document and is not its state: one issued from this panel
  // has kind "draft" and status "issued".
  const Record body = {{"kind", "draft"},
                       {"template_key", "blank"},
                       {"title", c_title_->text().trimmed().toStdString()},
                       {"party_name", c_party_->text().trimmed().toStdString()},
                       {"id_card", c_id_card_->text().trimmed().toStdString()},
                       {"body_text", c_body_->toPlainText().trimmed().toStdString()},
                       {"doc_date", (date.isEmpty() ? docs_today() : date).toStdString()},
                       {"status", draft ? "draft" : "issued"},
                       {"use_seal", use_seal_->isChecked()},
                       {"resident_id", resident_id_ > 0 ? Record(resident_id_) : Record()}};
  // Copied before the worker starts, because the member belongs to the UI side and may change
  // while the request runs.
  const long long target = compose_edit_id_;
  run_action(
      this, {compose_print_, compose_draft_},
      [body, target]() -> long long {
        // With target 42 the request is a PUT to that document and 42 is handed on. With 0 it is a
        // POST, and the new id comes from the reply.
        if (target > 0) {
          api().put("/api/portal/docs/" + std::to_string(target), body);
          return target;
        }
        return record_id(api().post("/api/portal/docs", body));
      },
      [this, print_after, draft](long long id) {
        compose_edit_id_ = 0;
        after_save(id, print_after, draft ? "草稿已保存" : "文书已开具");
      });
}

void DocsPage::after_save(long long id, bool print_after, const QString& done_text) {
  // Dropped first, so the next document does not inherit this one's resident.
  _docs_clear_resident();
  emit saved(id);
  show_info(this, "完成", done_text);
  // A reply without a usable id skips the printing, since the page is fetched again by id.
  if (print_after && id > 0) _docs_print_id(id);
  // Opening the list reloads it, which brings in the document just saved.
  _docs_seg_changed("已开文书");
}

// ---- the list ----

void DocsPage::load_docs() {
  // May be called through the reloader from outside the page, so it checks for the table first.
  if (!tree_docs_) return;
  static const std::map<QString, std::string> statuses = {{"已开具", "issued"}, {"草稿", "draft"}};
  static const std::map<QString, std::string> kinds = {{"证明", "cert"}, {"起草", "draft"}};
  auto mapped = [](const std::map<QString, std::string>& m, const QString& label) {
    auto it = m.find(label);
    // A label without an entry, such as "全部状态", becomes an empty text. With "已开具" and "全部类型"
    // chosen, status is "issued" and kind is empty.
    return it == m.end() ? std::string() : it->second;
  };
  const Record params = {{"q", q_docs_->text().trimmed().toStdString()},
                         {"status", mapped(statuses, status_docs_->currentText())},
                         {"kind", mapped(kinds, kind_docs_->currentText())}};
  // If query 8 starts while 7 is running, the reply to 7 no longer matches list_seq_ and is
  // dropped, so slow answers cannot replace newer rows.
  const int seq = ++list_seq_;
  LoadingNote* note = loading_note(tree_docs_);
  note->loading();
  run_in_worker(
      this, [params] { return api().get("/api/portal/docs", params); },
      [this, seq, note](Record reply) {
        // Leaves the loading note alone as well, because the newer query is still using it.
        if (seq != list_seq_) return;
        note->done();
        items_ = reply.is_object() && reply.contains("items") && reply["items"].is_array() ? reply["items"]
                                                                                         : Record::array();
        // The last function gives each row its document id, which _docs_selected_id reads back
        // from the first column.
        fill_tree(tree_docs_, items_, docs_row_cells,
                  [](const Record& item) { return static_cast<qlonglong>(record_id(item)); });
        emit list_loaded();
      },
      [this, seq, note](const QString& error) {
        if (seq != list_seq_) return;
        note->done();
        show_error(this, "文书", error);
      });
}

// Returns the first selected row's id, or 0 when none is selected; callers treat anything not
// above zero as no selection.
long long DocsPage::_docs_selected_id() const {
  for (int i = 0; i < tree_docs_->topLevelItemCount(); ++i)
    if (tree_docs_->topLevelItem(i)->isSelected()) return tree_docs_->topLevelItem(i)->data(0, Qt::UserRole).toLongLong();
  return 0;
}

void DocsPage::_docs_print_selected() {
  const long long did = _docs_selected_id();
  if (did <= 0) {
    show_info(this, "提示", "请先选中一条文书");
    return;
  }
  _docs_print_id(did);
}

void DocsPage::_docs_print_id(long long did) {
  // The full document is fetched anew, because printing needs its content and style, not just the
  // row's cells.
  run_in_worker(
      this, [did] { return api().get("/api/portal/docs/" + std::to_string(did)); },
      [this, did](Record detail) {
        // Building and writing the page happens in this callback, outside the worker's error path.
        // An exception is therefore shown here instead of escaping into the event loop.
        try {
          show_page("helin_doc_" + std::to_string(did) + ".html", doc_print_page(detail),
                    print_style_of(detail.contains("style") ? detail["style"] : Record()).margin_mm);
        } catch (const std::exception& e) {
          show_error(this, "打印失败", failure_words(e));
        }
      },
      [this](const QString& error) { show_error(this, "打印失败", error); });
}

void DocsPage::show_page(const std::string& name, const std::string& html, int margin_mm) {
  const auto path = write_print_page(name, html);
  // The path is recorded and announced before the print window opens, so listeners already have it
  // by then.
  last_page_ = QString::fromStdString(path.string());
  emit page_written(last_page_);
  open_print_window(&main_, path, margin_mm);
}

// ---- the seal ----

void DocsPage::_docs_refresh_seal() {
  run_in_worker(
      this, [] { return api().get("/api/portal/docs/seal"); },
      [this](Record st) {
        const bool has = truthy(st.value("has_seal", Record(false)));
        const bool on = truthy(st.value("enabled", Record(false)));
        // The switch state is added only when a seal exists, which gives three texts: not
        // uploaded, uploaded and on, uploaded and off.
        seal_label_->setText(QString("印章：") + (has ? "已上传" : "未上传") + (has ? (on ? " · 启用" : " · 已关闭") : ""));
        // A restore on another PC named a picture it did not bring.
        if (const std::string note = text_at(st, "note"); !note.empty())
          seal_label_->setText("印章：" + QString::fromStdString(note));
        // A seal that is present and on ticks the box; one that is missing or off leaves it as it
        // is.
        if (has && on) use_seal_->setChecked(true);
        emit seal_loaded();
      },
      [](const QString&) {});
}

void DocsPage::_docs_upload_seal(QAbstractButton* button) {
  // A click while an upload runs asks for no file: the upload refuses it.
  if (action_busy(button)) return;
  const QString path = choose_seal_path ? choose_seal_path()
                                        : QFileDialog::getOpenFileName(this, "选择公章图片", QString(),
                                                                       "图片 (*.png *.jpg *.jpeg *.webp);;全部 (*.*)");
  // A cancelled dialog returns an empty path and nothing is sent.
  if (!path.isEmpty()) upload_seal_file(path, button);
}

void DocsPage::upload_seal_file(const QString& path, QAbstractButton* button) {
  // Converted here so that the worker's function holds its own copy of the path.
  const std::string file = path.toStdString();
  run_action(
      this, button, [file] { return api().post_multipart("/api/portal/docs/seal", {{"enabled", "1"}}, file); },
      [this](Record) {
        show_info(this, "完成", "印章已上传");
        // The label and the tick box follow the server's answer, not an assumption about what the
        // upload changed.
        _docs_refresh_seal();
      });
}

}  // namespace helin::client
