// The farm page's overview windows: the figures of the whole register
// ("种田数据分析") and the summaries by village and group and by planter.
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "client/app/style.h"
#include "client/net/api.h"
#include "client/net/worker.h"
#include "client/pages/farm_subsidy_page.h"
#include "client/pages/farm_values.h"
#include "client/shell/dialog_frame.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"

namespace helin::client {

namespace {

// A counted value as the windows show it (0 when absent).
QString farm_count_at(const Record& r, const char* key) {
  // The object check comes first because a reply's "total" can be null, and asking such a value
  // for a key by index would fail; it then shows "0" like an absent count.
  if (!r.is_object() || !r.contains(key) || r[key].is_null()) return "0";
  return QString::fromStdString(text_of(r[key]));
}

}  // namespace

// Fetches the figures on a worker and builds the window only in the success callback, back among
// the widgets, so a failed request leaves no empty window behind. Either way action_done is
// emitted once the outcome is on its way to the user.
void FarmSubsidyPage::farm_show_dashboard() {
  run_in_worker(
      this, [] { return api().get("/api/farm/dashboard"); },
      [this](const Record& d) {
        DialogShell shell = _dialog_shell(&main_, "种田数据分析", "560x420");
        shell.window->setProperty("dialog", "farm_dashboard");
        auto* stack = shell.stack;
        // Counts go through farm_count_at, which shows the value as sent, while areas go through
        // farm_fmt_at, which drops trailing zeros. Each entry becomes one label, in this order.
        const QString lines[] = {
            "户数：" + farm_count_at(d, "plots"),
            "耕地：" + farm_fmt_at(d, "land") + " 亩",
            "已分解：" + farm_fmt_at(d, "split") + " 亩",
            "未分解：" + farm_fmt_at(d, "unsplit") + " 亩",
            "种植人数：" + farm_count_at(d, "planters"),
            "早稻：" + farm_fmt_at(d, "early") + "　中稻：" + farm_fmt_at(d, "middle"),
            "晚稻：" + farm_fmt_at(d, "late") + "　再生稻：" + farm_fmt_at(d, "ratoon"),
        };
        for (const QString& text : lines) {
          auto* l = plain_label(shell.body, text, _font(14), "ink");
          l->setObjectName("farm_dashboard_line");
          l->setContentsMargins(10, 3, 10, 0);
          stack->addWidget(l);
        }
        QDialog* window = shell.window;
        // The handler captures the window's pointer by value because `shell` is a local that is
        // gone once this callback returns.
        _primary_btn(shell.card, "关闭", [window] { window->close(); })->setObjectName("farm_dashboard_close");
        window->show();
        emit action_done();
      },
      [this](const QString& error) {
        show_error(this, "失败", error);
        emit action_done();
      });
}

// Shared by both summaries: `lines` holds one list of cells per row, matched to `headings` by
// position, and `name` is the stem of the object names, so "farm_village_summary" also yields
// "farm_village_summary_tree" and "farm_village_summary_total".
void FarmSubsidyPage::show_summary_window(const QString& title, const QStringList& headings,
                                          const std::vector<int>& widths, const std::vector<QStringList>& lines,
                                          const QString& total, const char* name) {
  auto* window = new QWidget(&main_, Qt::Window);
  // Nothing keeps a pointer to this window, so closing it must also free it and, through Qt's
  // parent chain, its tree and total line.
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setObjectName(name);
  window->setWindowTitle(title);
  // Has to be set before show(), since a changed modality takes effect only when a window is next
  // shown.
  window->setWindowModality(Qt::ApplicationModal);
  window->resize(900, 520);
  auto* box = new QVBoxLayout(window);
  box->setContentsMargins(12, 12, 12, 12);
  auto* tree = new QTreeWidget(window);
  tree->setObjectName(QString(name) + "_tree");
  use_table_style(tree);
  tree->setColumnCount(headings.size());
  tree->setHeaderLabels(headings);
  tree->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Headings and widths are read with the same index, so `widths` needs an entry for each heading;
  // the callers pass ten for the villages and nine for the planters.
  for (int i = 0; i < headings.size(); ++i) tree->header()->resizeSection(i, widths[static_cast<size_t>(i)]);
  tree->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The rows are built without a parent and added in one call, which hands them to the tree and
  // spares it an update per row.
  QList<QTreeWidgetItem*> items;
  for (const QStringList& cells : lines) items << new QTreeWidgetItem(cells);
  tree->addTopLevelItems(items);
  box->addWidget(tree, 1);
  auto* sum = plain_label(window, total, _font(13), "muted");
  sum->setObjectName(QString(name) + "_total");
  box->addWidget(sum);
  window->show();
}

// Each group of the reply becomes one row of ten cells, in the order of the headings passed below.
// A reply without a "groups" array still opens the window, with an empty table.
void FarmSubsidyPage::farm_show_village_summary() {
  run_in_worker(
      this, [] { return api().get("/api/farm/summary/village-group"); },
      [this](const Record& reply) {
        std::vector<QStringList> lines;
        if (reply.contains("groups") && reply["groups"].is_array())
          for (const Record& g : reply["groups"])
            lines.push_back({farm_text(g, "village"), farm_text(g, "group_name"), farm_count_at(g, "households"),
                             farm_fmt_at(g, "land_area"), farm_fmt_at(g, "split_area"), farm_fmt_at(g, "left_area"),
                             farm_fmt_at(g, "early_rice"), farm_fmt_at(g, "middle_rice"), farm_fmt_at(g, "late_rice"),
                             farm_fmt_at(g, "ratoon_rice")});
        // An absent total becomes an empty object, so the counts in the closing line read "0"
        // instead of the lookup failing.
        const Record t = reply.contains("total") ? reply["total"] : Record::object();
        show_summary_window("村组汇总", {"村", "组", "户数", "耕地", "已分解", "未分解", "早稻", "中稻", "晚稻", "再生稻"},
                            {100, 80, 80, 80, 80, 80, 80, 80, 80, 80}, lines,
                            "合计：" + farm_count_at(t, "groups") + " 组 · " + farm_count_at(t, "households") + " 户 · 耕地 " +
                                farm_fmt_at(t, "land_area") + " 亩",
                            "farm_village_summary");
        emit action_done();
      },
      [this](const QString& error) {
        show_error(this, "失败", error);
        emit action_done();
      });
}

// Works like the village summary but reads "rows", with one row of nine cells per planter. The
// planter's group names arrive as a single text, which is why that column is the widest.
void FarmSubsidyPage::farm_show_planter_summary() {
  run_in_worker(
      this, [] { return api().get("/api/farm/summary/planters"); },
      [this](const Record& reply) {
        std::vector<QStringList> lines;
        if (reply.contains("rows") && reply["rows"].is_array())
          for (const Record& r : reply["rows"])
            lines.push_back({farm_text(r, "planter_name"), farm_count_at(r, "plots"), farm_count_at(r, "groups_cnt"),
                             farm_text(r, "group_names"), farm_fmt_at(r, "area"), farm_fmt_at(r, "early_rice"),
                             farm_fmt_at(r, "middle_rice"), farm_fmt_at(r, "late_rice"), farm_fmt_at(r, "ratoon_rice")});
        // Same fallback as for the villages: without a total the line counts 0 planters.
        const Record t = reply.contains("total") ? reply["total"] : Record::object();
        show_summary_window("种植人汇总", {"种植人", "户数", "组数", "组别", "面积", "早稻", "中稻", "晚稻", "再生稻"},
                            {90, 90, 90, 160, 90, 90, 90, 90, 90}, lines,
                            "合计：" + farm_count_at(t, "planters") + " 人 · 面积 " + farm_fmt_at(t, "area") + " 亩",
                            "farm_planter_summary");
        emit action_done();
      },
      [this](const QString& error) {
        show_error(this, "失败", error);
        emit action_done();
      });
}

}  // namespace helin::client
