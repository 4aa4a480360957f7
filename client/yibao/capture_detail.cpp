/*
 * Shows one person's stored insurance results in a window of tabs, and exports chosen pages and
 * columns of many people to an Excel file. The list from YIBAO_PAGE_SPECS drives both: it decides
 * the tabs, their columns and the check boxes, and its keys select the rows in the store's answer.
 * The detail window is reached through the card action that register_capture_detail installs. Both
 * windows are shown without waiting, so their button handlers run after the building function has
 * returned and own or copy what they use.
 */
#include "client/yibao/capture_detail.h"

#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <set>
#include <utility>

#include "client/app/style.h"
#include "client/net/failure_words.h"
#include "client/shell/dialog_frame.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"
#include "client/widgets/column_sizer.h"
#include "client/yibao/yibao_enabled.h"

namespace helin::client::yibao {

namespace {

using Stored = nlohmann::ordered_json;

QString detail_q(const std::string& s) { return QString::fromStdString(s); }

// Text is returned as it stands, without JSON quotes; other kinds are written as JSON, so the
// number 12 gives "12". A missing key and a null both give an empty cell.
std::string stored_text(const Stored& r, const char* key) {
  const auto it = r.find(key);
  if (it == r.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// The detail tables' column widths by heading: the wide text columns, the
// middling codes and periods, and the rest.
int detail_column_width(const std::string& heading) {
  static const std::set<std::string> wide = {"参保单位", "单位名称", "参保地", "统筹区"};
  static const std::set<std::string> middling = {"医保区划",     "单位编号",     "特殊身份",     "险种名称",
                                                 "险种类型",     "乡镇医保区划", "参保单位编号", "基层医保区划",
                                                 "对应费款所属期起始", "对应费款所属期结束", "费款所属期"};
  if (wide.count(heading)) return 220;
  if (middling.count(heading)) return 160;
  return 118;
}

QTreeWidget* page_table(QWidget* parent, const PageSpec& sheet, const Stored& rows) {
  auto* tree = new QTreeWidget(parent);
  tree->setObjectName(detail_q("detail_" + sheet.key));
  use_table_style(tree);
  QStringList headings;
  std::vector<int> widths;
  for (const std::string& c : sheet.columns) {
    headings << detail_q(c);
    widths.push_back(std::max(90, detail_column_width(c)));
  }
  tree->setColumnCount(static_cast<int>(headings.size()));
  tree->setHeaderLabels(headings);
  tree->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  tree->setMinimumHeight(18 * 24);
  new ColumnSizer(tree, widths, std::vector<bool>(widths.size(), true));
  QList<QTreeWidgetItem*> items;
  // Rows that are not an array leave a table with headings only.
  if (rows.is_array())
    for (const Stored& row : rows) {
      QStringList cells;
      // Cells are read in the order of the headings, so a key missing from a row leaves a blank in
      // its own column and does not shift the later ones.
      for (const std::string& c : sheet.columns) cells << detail_q(stored_text(row, c.c_str()));
      items << new QTreeWidgetItem(cells);
    }
  // The items are made without a parent and inserted in one call, which spares the tree an update
  // per row; from here the tree owns them.
  tree->addTopLevelItems(items);
  return tree;
}

}  // namespace

// Takes 88% of the screen but at least 1280, and then leaves 40 px of the screen free, which has
// the last word. A 1920 screen gives 1689, a 1300 screen 1260, and an unknown width (0) counts as
// 1400 and gives 1280.
int detail_window_width(int screen_width) {
  const int screen = screen_width > 0 ? screen_width : 1400;
  const int wanted = std::max(1280, static_cast<int>(screen * 0.88));
  return std::min(wanted, screen - 40);
}

// Returns the window already shown, or null after telling the user why there is none: feature off,
// no ID number, a failed lookup, or nobody stored under that number.
QDialog* _yibao_show_detail_by_id_card(QWidget* owner, const std::string& id_card_in, const std::string& name_in) {
  if (!yibao_enabled()) {
    show_info(owner, "提示", kFeatureOffText);
    return nullptr;
  }
  const std::string id_card = QString::fromStdString(id_card_in).trimmed().toStdString();
  if (id_card.empty()) {
    show_warning(owner, "提示", "无身份证号，无法查看医保结果");
    return nullptr;
  }
  try {
    // A failure here is passed over because the lookup that follows has its own handler, which
    // does tell the user.
    yibao_ensure_schema();
  } catch (const std::exception&) {
  }
  // Starts as an empty object so that a masked number, which skips the lookup, ends in the same
  // "not captured" message as an unknown one.
  Stored found = Stored::object();
  // A masked number, as a viewer's cards show it, names nobody in the store.
  if (id_card.find('*') == std::string::npos) {
    try {
      found = yibao_get_by_id_card(id_card);
    } catch (const std::exception& e) {
      show_error(owner, "错误", failure_words(e));
      return nullptr;
    }
  }
  const QString given = QString::fromStdString(name_in).trimmed();
  // The "person" entry is the sign of a hit; everything below relies on it being there.
  if (!found.contains("person")) {
    show_info(owner, "医保结果",
              (given.isEmpty() ? QString("此人") : given) + " 尚未收录医保查询结果。\n请到「湘医保核对」加载名单后查询收录。");
    return nullptr;
  }
  const Stored& person = found["person"];
  const QString stored_name = detail_q(stored_text(person, "name"));
  // The title prefers the caller's name, while the head line below prefers the stored one, so the
  // two can differ when the records do.
  const QString name = given.isEmpty() ? stored_name : given;
  const QString title = "医保收录明细 · " + name + " " + detail_q(id_card);

  const QScreen* screen = QGuiApplication::primaryScreen();
  // Without a primary screen the width is passed as 0, which detail_window_width replaces by its
  // default.
  const int width = detail_window_width(screen ? screen->geometry().width() : 0);
  DialogShell shell = _dialog_shell(owner, title, QString("%1x680").arg(width), false);
  shell.window->setObjectName("YibaoDetailWindow");
  shell.window->resize(width, 680);
  shell.window->setMinimumSize(1100, 520);
  auto* box = shell.stack;

  const QString ideo = QString::fromUtf8("\u3000");
  QStringList head = {stored_name.isEmpty() ? name : stored_name, detail_q(id_card), detail_q(stored_text(person, "group_name")),
                      "状态：" + detail_q(stored_text(person, "status")), "收录：" + detail_q(stored_text(person, "captured_at"))};
  auto* line = plain_label(shell.body, head.join(ideo), _font(13), "ink");
  line->setObjectName("detail_head");
  line->setContentsMargins(10, 4, 10, 8);
  box->addWidget(line);

  auto* tabs = new QTabWidget(shell.body);
  tabs->setObjectName("detail_tabs");
  bool any_rows = false;
  // Every page in the specs gets its tab, even when the store returned nothing for it, so the set
  // of tabs is the same for each person.
  const Stored pages = found.contains("pages") ? found["pages"] : Stored::object();
  for (const PageSpec& sheet : YIBAO_PAGE_SPECS()) {
    const Stored rows = pages.contains(sheet.key) ? pages[sheet.key] : Stored::array();
    if (rows.is_array() && !rows.empty()) any_rows = true;
    tabs->addTab(page_table(tabs, sheet, rows), detail_q(sheet.label));
  }
  box->addWidget(tabs, 1);
  if (!any_rows) {
    auto* note = plain_label(shell.body, "已收录此人，但三页均无「正常参保」行（可能全部为暂停）。", _font(12), "muted");
    note->setObjectName("detail_note");
    note->setContentsMargins(kCaptionMargins);
    box->addWidget(note);
  }
  // The shell is a local variable, so the handler takes a copy of the window pointer and not a
  // reference to the shell.
  auto* close = _primary_btn(shell.card, "关闭", [w = shell.window] { w->close(); });
  close->setObjectName("detail_close");
  shell.window->show();
  return shell.window;
}

ExportPathChooser default_export_path_chooser() {
  return [](QWidget* parent, const QString& proposed) {
    QString path = QFileDialog::getSaveFileName(parent, "导出 Excel", proposed, "Excel (*.xlsx)");
    // An empty path means cancelled and must stay empty, so the suffix is added only to a real
    // choice: "a" becomes "a.xlsx", while "a.XLSX" is kept.
    if (!path.isEmpty() && !path.endsWith(".xlsx", Qt::CaseInsensitive)) path += ".xlsx";
    return path;
  };
}

QDialog* capture_export_dialog(QWidget* owner, std::vector<long long> person_ids, ExportPathChooser choose) {
  DialogShell shell = _dialog_shell(owner, "导出医保收录", "520x420");
  shell.window->setObjectName("YibaoExportDialog");
  auto* box = shell.stack;
  auto* heading = plain_label(shell.body, "选择要导出的页签与列", _font(14, "bold"), "ink");
  heading->setContentsMargins(10, 4, 10, 8);
  box->addWidget(heading);

  struct PageChoice {
    const PageSpec* sheet;
    QCheckBox* page;
    std::vector<QCheckBox*> columns;
  };
  // Shared ownership keeps the choices alive for the export handler, which runs long after this
  // function has returned.
  auto choices = std::make_shared<std::vector<PageChoice>>();
  for (const PageSpec& sheet : YIBAO_PAGE_SPECS()) {
    auto* frame = new QFrame(shell.body);
    frame->setProperty("strip", "export_page");
    auto* inner = new QVBoxLayout(frame);
    inner->setContentsMargins(10, 8, 10, 8);
    // The choice keeps a pointer to the spec, so the list behind YIBAO_PAGE_SPECS must outlive the
    // dialog.
    PageChoice choice{&sheet, new QCheckBox(detail_q(sheet.label), frame), {}};
    choice.page->setObjectName(detail_q("export_page_" + sheet.key));
    choice.page->setChecked(true);
    inner->addWidget(choice.page);
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(6);
    constexpr int kPerRow = 3;
    for (std::size_t i = 0; i < sheet.columns.size(); ++i) {
      auto* c = new QCheckBox(detail_q(sheet.columns[i]), frame);
      c->setFont(_font(11));
      c->setFixedWidth(140);
      c->setChecked(true);
      c->setObjectName(detail_q("export_col_" + sheet.key + "_" + std::to_string(i)));
      // Three boxes to a line: the column at index 4 goes to row 1, column 1.
      grid->addWidget(c, static_cast<int>(i) / kPerRow, static_cast<int>(i) % kPerRow);
      choice.columns.push_back(c);
    }
    inner->addLayout(grid);
    box->addWidget(frame);
    box->addSpacing(8);
    choices->push_back(std::move(choice));
  }
  QDialog* win = shell.window;
  // The owner may be destroyed while the dialog is open; the guarded pointer then reads as null
  // instead of dangling.
  QPointer<QWidget> parent(owner);
  auto* go = _primary_btn(shell.card, "导出", [win, parent, choices, person_ids = std::move(person_ids), choose] {
    std::vector<std::string> pages;
    Stored columns = Stored::object();
    for (const PageChoice& c : *choices) {
      // An unchecked page is left out whole, whatever its column boxes say.
      if (!c.page->isChecked()) continue;
      pages.push_back(c.sheet->key);
      Stored names = Stored::array();
      for (std::size_t i = 0; i < c.columns.size(); ++i)
        if (c.columns[i]->isChecked()) names.push_back(c.sheet->columns[i]);
      columns[c.sheet->key] = std::move(names);  // none checked: the store exports them all
    }
    if (pages.empty()) {
      show_warning(win, "提示", "请至少选择一个页签");
      return;
    }
    // A missing chooser gives an empty path and so counts as a cancelled choice.
    const QString path = choose ? choose(win, "湘医保收录导出.xlsx") : QString();
    if (path.isEmpty()) return;  // cancelled: the dialog stays for another choice
    try {
      const auto written = yibao_export_selected(person_ids, pages, columns, path.toStdString());
      // The dialog closes only after the export succeeded, and the notice goes over the owner
      // because the dialog is gone by then. On an exception the dialog stays open with its boxes
      // as they were, ready for another try.
      win->close();
      show_info(parent, "完成", "已导出：\n" + QString::fromStdString(written.string()));
    } catch (const std::exception& e) {
      show_error(win, "导出失败", failure_words(e));
    }
  });
  go->setObjectName("export_go");
  // An invalid QVariant removes the dynamic property from the button, which then gets its fixed
  // size on the next line.
  go->setProperty("helinSize", QVariant());
  go->setFixedSize(120, 34);
  shell.window->show();
  return shell.window;
}

void register_capture_detail(MainPage& main) {
  // The flag is read once, at registration; the detail function asks yibao_enabled again on each
  // call. The action holds a plain pointer to the page, so the page must outlive the registered
  // actions.
  if (!main.yibao_on) return;
  MainPage* page = &main;
  CardActions actions;
  actions.yibao_detail = [page](const std::string& id_card, const std::string& name) {
    _yibao_show_detail_by_id_card(page, id_card, name);
  };
  main.register_card_actions(actions);
}

}  // namespace helin::client::yibao
