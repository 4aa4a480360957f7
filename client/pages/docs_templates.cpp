// The template panel of the documents page ("模板管理"): the table, the
// guards that keep built-in templates unchanged, the template form, the
// style preview and dialog, and templates made from a workbook.
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>

#include "client/app/style.h"
#include "client/net/failure_words.h"
#include "client/pages/page_bar.h"
#include "client/net/action.h"
#include "client/net/api.h"
#include "client/net/worker.h"
#include "client/pages/docs_page.h"
#include "client/pages/docs_print.h"
#include "client/pages/docs_widgets.h"
#include "client/shell/dialog_frame.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"
#include "client/shell/widget_kit.h"
#include "client/widgets/window_parts.h"

namespace helin::client {

namespace {

// A record without the flag counts as self-made, and so can be edited and deleted.
bool tpl_builtin(const Record& t) { return truthy(t.value("builtin", Record(false))); }

// Sends a dialog's save off the UI thread, through run_action on its
// `button`. Done, the dialog closes and `done` gets the reply; refused, the
// dialog stays open and tells why. The reply is delivered only while the
// dialog still exists.
template <class Request, class Done>
void send_from_dialog(QDialog* dialog, QAbstractButton* button, Request request, Done done) {
  run_action(dialog, button, std::move(request), [dialog, done = std::move(done)](Record reply) {
    // Closed before `done` runs, so that the message box `done` opens does not come up over a form
    // that is already finished.
    dialog->close();
    done(reply);
  });
}

// One value of the style dialog: `key` names it in the style record and in the entry's object
// name, `label` stands above the entry and in the error text, and `fallback` is used for a missing
// stored value and for an emptied entry.
struct StyleRow {
  const char* key;
  const char* label;
  double fallback;
};
// The order is shared with the `texts` array in read_style_entries, which pairs the two by index;
// a row moved or added here must be moved or added there too. The fallbacks repeat the defaults of
// PrintStyle, so the dialog and the printed page agree on an unset style.
constexpr StyleRow kStyleRows[] = {{"font_size", "正文字号(10-36)", 16},
                                   {"title_size", "标题字号(14-40)", 26},
                                   {"line_height", "行距(1.2-3.0)", 1.9},
                                   {"margin_mm", "页边距毫米(10-40)", 18}};

// A style value of the template as the dialog first shows it.
QString style_entry_text(const Record& tpl, const StyleRow& row) {
  // A stored 0 means "take the default", as it does for the printed page, so the dialog shows the
  // fallback instead. The 'g' format drops needless digits: 16.0 reads "16" and 1.9 reads "1.9".
  if (tpl.contains("style") && tpl["style"].is_object()) {
    const Record& st = tpl["style"];
    if (st.contains(row.key) && st[row.key].is_number() && st[row.key].get<double>() != 0)
      return QString::number(st[row.key].get<double>(), 'g', 10);
  }
  return QString::number(row.fallback, 'g', 10);
}

}  // namespace

// All or nothing: the first text that is not a number ends the reading with nullopt and its label
// in `bad`, which may be null. An empty text is no error and takes the row's fallback, so four
// empty entries give 16, 26, 1.9 and 18.
std::optional<Record> read_style_entries(const StyleEntries& e, QString* bad) {
  Record out = Record::object();
  // Same order as kStyleRows, since the loop takes text and row by one index.
  const QString* texts[] = {&e.font_size, &e.title_size, &e.line_height, &e.margin_mm};
  for (int i = 0; i < 4; ++i) {
    const StyleRow& row = kStyleRows[i];
    const QString t = texts[i]->trimmed();
    double v = row.fallback;
    if (!t.isEmpty()) {
      bool ok = false;
      v = t.toDouble(&ok);
      if (!ok || !std::isfinite(v)) {
        if (bad) *bad = row.label;
        return std::nullopt;
      }
    }
    // Line height keeps its fraction; the other three are cut toward zero and stored as integers.
    // "2.25" as line height stays 2.25, while "17.8" as font size becomes 17.
    if (std::string(row.key) == "line_height") out[row.key] = v;
    else out[row.key] = static_cast<long long>(std::trunc(v));
  }
  return out;
}

// The six buttons are made only for a user who can write; the hint and the table are there for
// everyone. The table starts empty and gets its rows from fill_template_table.
QWidget* DocsPage::build_templates_panel() {
  auto [p, box] = new_panel("docs_templates_panel");
  auto* bar = new QHBoxLayout();
  bar->setSpacing(8);
  auto* hint = plain_label(p, "内置模板不可删；可自制模板，或上传 Excel（第1行=字段名，可选第2行「正文」+模板内容）",
                           _font(12), "muted");
  hint->setObjectName("docs_tpl_hint");
  wrap_label_to_layout(hint);  // beside the six buttons it may take two lines
  bar->addWidget(hint, 1);
  if (main_.can_write) {
    auto* del = bar_button(p, "删除", {70, 32}, "danger", "docs_tpl_delete");
    auto* edit = bar_button(p, "编辑", {70, 32}, "light", "docs_tpl_edit");
    auto* style = bar_button(p, "修改样式", {90, 32}, "light", "docs_tpl_style");
    auto* preview = bar_button(p, "预览样式", {90, 32}, "accent", "docs_tpl_preview");
    auto* create = bar_button(p, "新建模板", {90, 32}, "ink", "docs_tpl_new");
    auto* excel = bar_button(p, "Excel建模板", {110, 32}, "accent", "docs_tpl_excel");
    // The button goes along because run_action needs it for the request; the other handlers open a
    // dialog or a page and need no button.
    connect(del, &QPushButton::clicked, this, [this, del] { _docs_tpl_delete_selected(del); });
    connect(edit, &QPushButton::clicked, this, &DocsPage::_docs_tpl_edit_selected);
    connect(style, &QPushButton::clicked, this, &DocsPage::_docs_tpl_style_selected);
    connect(preview, &QPushButton::clicked, this, &DocsPage::_docs_tpl_preview_selected);
    connect(create, &QPushButton::clicked, this, [this] { _docs_tpl_form(nullptr); });
    connect(excel, &QPushButton::clicked, this, &DocsPage::_docs_import_tpl_excel);
    place_from_right(bar, {excel, create, preview, style, edit, del});
  }
  box->addLayout(bar);
  tree_docs_tpl_ = new QTreeWidget(p);
  tree_docs_tpl_->setObjectName("tree_docs_tpl");
  use_table_style(tree_docs_tpl_);
  tree_docs_tpl_->setColumnCount(5);
  tree_docs_tpl_->setHeaderLabels({"代号", "名称", "文号前缀", "来源", "字段数"});
  // The loop's own counter walks the columns, so the widths stand in the order of the header
  // labels.
  for (int c = 0; const int w : {80, 200, 80, 80, 70}) tree_docs_tpl_->setColumnWidth(c++, w);
  tree_docs_tpl_->setRootIsDecorated(false);
  tree_docs_tpl_->setSelectionMode(QAbstractItemView::SingleSelection);
  tree_docs_tpl_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  connect(tree_docs_tpl_, &QTreeWidget::itemDoubleClicked, this, [this] { _docs_tpl_edit_selected(); });
  box->addWidget(tree_docs_tpl_, 1);
  return p;
}

void DocsPage::fill_template_table() {
  fill_tree(
      tree_docs_tpl_, templates_,
      [](const Record& t) {
        // A template whose "fields" is missing or not an array counts as having none.
        const int n = t.contains("fields") && t["fields"].is_array() ? static_cast<int>(t["fields"].size()) : 0;
        return QStringList{docs_text(t, "key"), docs_text(t, "title"), docs_text(t, "prefix"),
                           tpl_builtin(t) ? "内置" : "自制", QString::number(n)};
      },
      [](const Record& t) {
        // This text is the row's identity, which _docs_tpl_selected_key reads back and the
        // handlers pass to template_by_key. The id steps in for a template without a key, so that
        // the row can still be told from an empty selection.
        const QString key = docs_text(t, "key");
        return key.isEmpty() ? docs_text(t, "id") : key;
      });
}

// Goes by the selected state and not by the current row, which may be unselected. The table allows
// one selected row, so the first hit is the answer; empty text means no selection.
QString DocsPage::_docs_tpl_selected_key() const {
  for (int i = 0; i < tree_docs_tpl_->topLevelItemCount(); ++i)
    if (tree_docs_tpl_->topLevelItem(i)->isSelected()) return tree_docs_tpl_->topLevelItem(i)->data(0, Qt::UserRole).toString();
  return {};
}

void DocsPage::_docs_tpl_edit_selected() {
  const QString key = _docs_tpl_selected_key();
  if (key.isEmpty()) {
    show_info(this, "提示", "请先选中模板");
    return;
  }
  const Record* t = template_by_key(key);
  if (!t) return;
  // Built-in templates are stopped here and in the delete handler, before a form or a question
  // opens. A double click on a row comes through this method too, so it meets the same guard.
  if (tpl_builtin(*t)) {
    show_info(this, "提示", "内置模板不可编辑；可新建自制模板，或用 Excel 导入");
    return;
  }
  const Record copy = *t;
  _docs_tpl_form(&copy);
}

void DocsPage::_docs_tpl_delete_selected(QAbstractButton* button) {
  const QString key = _docs_tpl_selected_key();
  const Record* t = key.isEmpty() ? nullptr : template_by_key(key);
  if (!t) return;
  if (tpl_builtin(*t)) {
    show_info(this, "提示", "内置模板不可删除");
    return;
  }
  // Id and title are both read before the question is answered, and `t` is not used afterwards, so
  // a template list reloaded in the meantime cannot leave the deletion with a stale pointer.
  const long long tid = record_id(*t);
  if (!ask_yes_no(this, "确认", "删除自制模板「" + docs_text(*t, "title") + "」？")) return;
  if (tid <= 0) return;
  run_action(
      this, button, [tid] { return api().delete_("/api/portal/docs/templates/" + std::to_string(tid)); },
      [this](Record) { _docs_reload_templates(true); });
}

// Built-in templates pass as well, since a preview changes nothing in the template.
void DocsPage::_docs_tpl_preview_selected() {
  const QString key = _docs_tpl_selected_key();
  if (key.isEmpty()) {
    show_info(this, "提示", "请先选中模板");
    return;
  }
  if (const Record* t = template_by_key(key)) _docs_preview_template(*t);
}

// There is no built-in check as in the edit handler: this path changes just the style, which is
// saved under the template's key and not through the template form.
void DocsPage::_docs_tpl_style_selected() {
  const QString key = _docs_tpl_selected_key();
  if (key.isEmpty()) {
    show_info(this, "提示", "请先选中模板");
    return;
  }
  if (const Record* t = template_by_key(key)) {
    const Record copy = *t;
    _docs_edit_template_style(copy);
  }
}

// Serves both the table's preview button and the one in the style dialog, which passes a copy of
// the template with the typed values in "style".
void DocsPage::_docs_preview_template(const Record& tpl) {
  // The stored style as it is: whole sizes, each 0 or absent value its default, unclamped.
  Record st = tpl.contains("style") && tpl["style"].is_object() ? tpl["style"] : Record::object();
  // Starts from the defaults, and a value below replaces its default only when it is not 0, so one
  // unusable value leaves the other three alone. print_style_of differs: there a single value that
  // cannot be converted resets all four.
  PrintStyle style;
  // Anything but a JSON number reads as 0 and so leads to the default; a number stored as text is
  // not converted here.
  auto num = [&](const char* k) { return st.contains(k) && st[k].is_number() ? st[k].get<double>() : 0.0; };
  // Cut before the comparison, so 0.5 becomes 0 and gives the default 16 rather than a font size
  // of 0, while 17.8 gives 17. Line height is compared uncut.
  if (const double v = std::trunc(num("font_size")); v != 0) style.font_size = static_cast<int>(v);
  if (const double v = std::trunc(num("title_size")); v != 0) style.title_size = static_cast<int>(v);
  if (const double v = num("line_height"); v != 0) style.line_height = v;
  if (const double v = std::trunc(num("margin_mm")); v != 0) style.margin_mm = static_cast<int>(v);
  try {
    // The key is reduced to characters fit for a file name: "a/b" gives helin_tpl_preview_ab.html.
    // The margin is passed beside the page because the print window sets it on the printer; the
    // engine takes none from the page's CSS.
    show_page("helin_tpl_preview_" + preview_file_key(text_at(tpl, "key")) + ".html",
              template_preview_page(tpl, style), style.margin_mm);
  } catch (const std::exception& e) {
    show_error(this, "失败", failure_words(e));
  }
}

// A null `edit` opens the form for a new template, otherwise it is filled from that record. The
// record is copied at once, and the save handler keeps just the id, so the caller's pointer need
// not outlive this call.
void DocsPage::_docs_tpl_form(const Record* edit) {
  const Record tpl = edit ? *edit : Record();
  DialogShell shell = _dialog_shell(&main_, edit ? "编辑文书模板" : "自制文书模板", "640x560");
  shell.window->setProperty("dialog", "docs_tpl_form");
  auto* inner = new QWidget(shell.body);
  auto* box = new QVBoxLayout(inner);
  box->setContentsMargins(10, 8, 10, 8);
  box->setSpacing(8);
  auto* name = docs_entry(inner, "模板名称", 0, 34, "docs_tpl_name");
  auto* prefix = docs_entry(inner, "文号前缀（如 ZM）", 0, 34, "docs_tpl_prefix");
  auto* fields = new QPlainTextEdit(inner);
  fields->setObjectName("docs_tpl_fields");
  fields->setFixedHeight(90);
  auto* body = new QPlainTextEdit(inner);
  body->setObjectName("docs_tpl_body");
  body->setMinimumHeight(180);
  // Only the labels of the fields are shown and later sent back as one text; their keys are not
  // part of this form.
  if (edit) {
    name->setText(docs_text(tpl, "title"));
    QStringList labels;
    if (tpl.contains("fields") && tpl["fields"].is_array())
      for (const Record& f : tpl["fields"]) labels << docs_text(f, "label");
    fields->setPlainText(labels.join("，"));
    body->setPlainText(QString::fromStdString(text_at(tpl, "body")));
  } else {
    // The sample labels and the placeholders in the sample body belong together: each of the four
    // names occurs in both, so a change to one text needs the same change in the other.
    fields->setPlainText("姓名，身份证号，住址，用途");
    body->setPlainText("兹证明 {{姓名}}（身份证号：{{身份证号}}）相关情况如下。\n\n住址：{{住址}}\n用途：{{用途}}\n\n特此证明。");
  }
  // A new template has an empty record here and so starts with "ZM"; an edited one without a
  // prefix gets the same.
  const QString pre = docs_text(tpl, "prefix");
  prefix->setText(pre.isEmpty() ? "ZM" : pre);
  box->addWidget(name);
  box->addWidget(prefix);
  box->addWidget(plain_label(inner, "字段名（逗号或换行分隔）", _font(12), "muted"));
  box->addWidget(fields);
  box->addWidget(plain_label(inner, "正文模板（用 {{字段名}} 占位）", _font(12), "muted"));
  box->addWidget(body, 1);
  stack_layout(shell.body)->addWidget(inner);
  QDialog* dialog = shell.window;
  // 0 marks a new template. The save handler chooses by it between creating with POST and
  // replacing with PUT under the id.
  const long long tid = edit ? record_id(tpl) : 0;
  // Made without an action and connected below, because the handler needs the button itself to
  // hand it to send_from_dialog.
  QPushButton* save = _primary_btn(shell.card, "保存模板", {});
  save->setObjectName("docs_tpl_save");
  connect(save, &QPushButton::clicked, dialog, [this, dialog, save, name, prefix, fields, body, tid] {
    // The entries are read here, on the UI thread, and the request captures the finished payload
    // by value, so the worker touches no widget. A prefix emptied by the clerk, or left as blanks,
    // is sent as "ZM".
    const QString pfx = prefix->text().trimmed();
    const Record payload = {{"title", name->text().trimmed().toStdString()},
                            {"prefix", (pfx.isEmpty() ? QString("ZM") : pfx).toStdString()},
                            {"field_labels", fields->toPlainText().trimmed().toStdString()},
                            {"body", body->toPlainText().trimmed().toStdString()}};
    send_from_dialog(
        dialog, save,
        [payload, tid] {
          return tid > 0 ? api().put("/api/portal/docs/templates/" + std::to_string(tid), payload)
                         : api().post("/api/portal/docs/templates", payload);
        },
        [this](const Record&) {
          // The table is reloaded after a successful save, since the record it shows is the one
          // from before the edit.
          _docs_reload_templates(true);
          show_info(this, "完成", "模板已保存");
        });
  });
  dialog->show();
}

// The entries begin with the stored style. "预览" shows what is typed without saving it and leaves
// the dialog open; "保存样式" sends it and closes the dialog once the save has succeeded.
void DocsPage::_docs_edit_template_style(const Record& tpl) {
  DialogShell shell = _dialog_shell(&main_, "修改样式 · " + docs_text(tpl, "title"), "460x360");
  shell.window->setProperty("dialog", "docs_tpl_style");
  // On the heap because the button handlers look the entries up long after this method has
  // returned; the connection to `destroyed` below frees it.
  auto* entries = new EntryStore();
  auto* inner = new QWidget(shell.body);
  auto* grid = new QGridLayout(inner);
  grid->setContentsMargins(10, 8, 10, 8);
  grid->setHorizontalSpacing(16);
  grid->setVerticalSpacing(4);
  int at = 0;
  for (const StyleRow& row : kStyleRows) {
    auto* entry = new QLineEdit(inner);
    entry->setObjectName(QString("docs_style_") + row.key);
    entry->setProperty("field", "compact");
    entry->setFixedSize(180, 34);
    entry->setText(style_entry_text(tpl, row));
    (*entries)[row.key] = entry;
    // Two entries to a line, each under its label: `at` 0 to 3 gives columns 0, 1, 0, 1 and label
    // rows 0, 0, 2, 2, with the entry one row further down. The fourth entry thus stands in row 3,
    // column 1.
    grid->addWidget(plain_label(inner, row.label, _font(12), "ink2"), (at / 2) * 2, at % 2);
    grid->addWidget(entry, (at / 2) * 2 + 1, at % 2);
    ++at;
  }
  stack_layout(shell.body)->addWidget(inner);
  // Below the body: "预览" on the left, "保存样式" on the right.
  auto* buttons = new QHBoxLayout(shell.card->footer());
  buttons->setContentsMargins(kButtonRowMargins);
  QWidget* footer = shell.card->footer();
  auto* preview = bar_button(footer, "预览", BarSize(90, 36).kind_corners(), "light", "docs_style_preview");
  auto* save = bar_button(footer, "保存样式", BarSize(110, 36).kind_corners(), "accent", "docs_style_save");
  buttons->addWidget(preview);
  buttons->addStretch(1);
  buttons->addWidget(save);
  QDialog* dialog = shell.window;
  // Tied to the dialog's end and not to its closing by a button, so the store is freed however the
  // dialog goes. The click handlers have the dialog as context and cannot run after that.
  connect(dialog, &QObject::destroyed, [entries] { delete entries; });
  // Shared by both buttons, so preview and save accept the same input. On a bad entry it has
  // already told the clerk which one, and the callers just stop.
  auto read = [entries, dialog]() -> std::optional<Record> {
    StyleEntries e{(*entries)["font_size"]->text(), (*entries)["title_size"]->text(),
                   (*entries)["line_height"]->text(), (*entries)["margin_mm"]->text()};
    QString bad;
    auto values = read_style_entries(e, &bad);
    if (!values) show_error(dialog, "失败", bad + "：请输入数字");
    return values;
  };
  connect(preview, &QPushButton::clicked, dialog, [this, read, tpl] {
    if (auto values = read()) {
      // The typed values go into a copy; `tpl` keeps the stored style, and each further preview
      // starts from it again.
      Record shown = tpl;
      shown["style"] = *values;
      _docs_preview_template(shown);
    }
  });
  // The style is saved under the template's key, whereas the template form saves under the numeric
  // id.
  const std::string key = text_at(tpl, "key");
  connect(save, &QPushButton::clicked, dialog, [this, read, dialog, save, key] {
    // Read again on saving, so what is sent is what the entries hold now, whether or not it was
    // previewed before.
    auto values = read();
    if (!values) return;
    const Record body = *values;
    send_from_dialog(
        dialog, save, [key, body] { return api().put("/api/portal/docs/templates/style/" + key, body); },
        [this](const Record&) {
          _docs_reload_templates(true);
          show_info(this, "完成", "样式已保存，可点「预览样式」查看效果");
        });
  });
  dialog->show();
}

// Just chooses the file; import_tpl_file does the rest and can be called with a path directly. An
// empty path means the choice was cancelled.
void DocsPage::_docs_import_tpl_excel() {
  const QString path =
      QFileDialog::getOpenFileName(this, "选择 Excel（第1行字段名）", QString(), "Excel (*.xlsx);;全部 (*.*)");
  if (!path.isEmpty()) import_tpl_file(path);
}

// Asks for a name and a prefix before anything is sent. The workbook is not opened here: its path
// goes with the form to post_multipart.
void DocsPage::import_tpl_file(const QString& path) {
  DialogShell shell = _dialog_shell(&main_, "从表格创建模板", "460x220");
  shell.window->setProperty("dialog", "docs_tpl_excel");
  auto* inner = new QWidget(shell.body);
  auto* box = new QVBoxLayout(inner);
  box->setContentsMargins(10, 8, 10, 8);
  box->setSpacing(8);
  auto* name = docs_entry(inner, "模板名称（可空=用文件名）", 0, 34, "docs_excel_name");
  auto* prefix = docs_entry(inner, "文号前缀", 0, 34, "docs_excel_prefix");
  prefix->setText("ZM");
  box->addWidget(name);
  box->addWidget(prefix);
  // Shows the bare file name for recognition, while the request uses the full path.
  box->addWidget(plain_label(inner, "文件：" + QFileInfo(path).fileName(), _font(12), "muted"));
  stack_layout(shell.body)->addWidget(inner);
  QDialog* dialog = shell.window;
  const std::string file = path.toStdString();
  QPushButton* create = _primary_btn(shell.card, "创建", {});
  create->setObjectName("docs_excel_create");
  connect(create, &QPushButton::clicked, dialog, [this, dialog, create, name, prefix, file] {
    const QString pfx = prefix->text().trimmed();
    // An empty name is sent as empty text; the file name promised by the hint is not put in on
    // this side.
    const Record form = {{"title", name->text().trimmed().toStdString()},
                         {"prefix", (pfx.isEmpty() ? QString("ZM") : pfx).toStdString()}};
    send_from_dialog(
        dialog, create, [form, file] { return api().post_multipart("/api/portal/docs/templates/from-excel", form, file); },
        [this](const Record& reply) {
          // The count comes from the created template in the reply, so the clerk sees how many
          // fields were taken from the workbook; a reply without a field array reads as 0.
          const int n = reply.contains("fields") && reply["fields"].is_array() ? static_cast<int>(reply["fields"].size()) : 0;
          show_info(this, "完成",
                    "已创建模板「" + docs_text(reply, "title") + "」\n字段 " + QString::number(n) +
                        " 个\n可在「模板管理」里改正文");
          _docs_reload_templates(true);
        });
  });
  dialog->show();
}

}  // namespace helin::client
