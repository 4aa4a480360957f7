/*
 * Shows everything about one household in a window and leads from it into the resident form.
 * open_dossier puts the window up at once with a loading label, reads the reply on a worker, and
 * hands it to _fill_dossier, which clears the body and runs the drawing steps from top to footer.
 * Those steps share a DossierFill made of references into the running fill, so whatever a button
 * needs later is copied into its handler. The buttons mostly run window actions by name on the
 * main page and are left out when the action is not registered. The line builders, focus_first and
 * flatten_resident_for_edit work on records alone and touch no widget.
 */
#include "client/cards/household_dossier.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <tuple>

#include "client/app/style.h"
#include "client/forms/record_forms.h"
#include "client/net/api.h"
#include "client/net/worker.h"
#include "client/shell/list_view.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"
#include "client/widgets/person_card.h"
#include "client/widgets/window_parts.h"
#include "common/text.h"

namespace helin::client {

namespace {

// These two cap the lines drawn, not the counts in the panel titles: with 40 visits the title says
// 40 and the first 15 in reply order are listed. The attachments panel has no such cap.
constexpr size_t kDossierVisits = 15;
constexpr size_t kDossierChanges = 20;

// A framed column of the visits / attachments / changes row.
QFrame* dossier_panel(QWidget* parent, const QString& title) {
  auto* frame = new QFrame(parent);
  frame->setProperty("panel", "stat");
  stack_layout(frame)->setContentsMargins(6, 6, 6, 8);
  add_section(frame, title);
  return frame;
}

// A dossier button at its fixed place in the row: the action it runs.
struct DossierButton {
  const char* label;
  int width;
  const char* kind;
  const char* action;  // a window action; null: adding a member (this file's own)
};

// The order of the entries is the order of the buttons in the footer. An entry with a null action
// needs its own branch in dossier_footer, because a null pointer can be neither looked up nor
// copied into a std::string.
const std::vector<DossierButton>& dossier_buttons() {
  static const std::vector<DossierButton> buttons = {
      {"登记巡查", 100, "accent", "add_visit_dialog"},
      {"户主变更", 100, "accent", "change_head_dialog"},
      {"分户", 80, "accent", "split_household_dialog"},
      {"空挂/分离", 100, "light", "edit_household_flags_dialog"},
      {"户主耕地", 100, "light", "edit_household_land_dialog"},
      {"设小组", 90, "light", "set_household_group_dialog"},
      {"上传附件", 100, "light", "upload_attachment_dialog"},
      {"新增成员", 100, "ink", nullptr},
  };
  return buttons;
}

}  // namespace

// Integer arithmetic, so fractions are dropped: 1280 x 780 gives 1177 x 702. If either side is
// zero or negative, both are replaced, so one bad value cannot mix with a real one. The smallest
// result is 1012 x 630, from the floors 1100 and 700.
DialogSize dossier_size(int main_w, int main_h) {
  if (main_w <= 0 || main_h <= 0) main_w = 1280, main_h = 780;
  const int w = std::max(main_w, 1100), h = std::max(main_h, 700);
  return {w * 92 / 100, h * 90 / 100};
}

// Starts from a copy of the resident record and writes the roster fields over it, so a key present
// in both ends up with the roster's value. A roster row that is missing or not an object writes
// nothing: its is_* flag is not set to false here but stays as the record had it.
Record flatten_resident_for_edit(const Record& item, const Record& specials) {
  Record r = item.is_object() ? item : Record::object();
  // Turns a missing or null column into empty text, so a copied key is there for the form with a
  // value that is not null.
  auto copy = [&](const Record& row, const char* from, const std::string& to) {
    const Record& v = row.value(from, Record());
    r[to] = v.is_null() ? Record("") : v;
  };
  const Record none = Record::object();
  const Record& s = specials.is_object() ? specials : none;
  if (const Record& v = s.value("veteran", Record()); v.is_object()) {
    r["is_veteran"] = true;
    const std::string status = record_text(v, "service_status");
    // A roster row without a status still means membership, so the default word stands in for a
    // blank. The party status below is handled the same way.
    r["veteran_service_status"] = status.empty() ? "退役军人" : status;
    // The prefix keeps the rosters apart: the veteran's disability_level becomes
    // veteran_disability_level and does not collide with the disability_level taken from the
    // disabled roster below.
    for (const char* f : {"enlist_date", "discharge_date", "military_type", "rank_title", "disability_level",
                          "merit_info", "address", "remark"})
      copy(v, f, std::string("veteran_") + f);
  }
  if (const Record& p = s.value("party_member", Record()); p.is_object()) {
    r["is_party_member"] = true;
    // Taken over without the copy helper, so a missing branch id stays null and does not become
    // empty text.
    r["party_branch_id"] = p.value("party_branch_id", Record());
    copy(p, "party_branch", "party_branch");
    const std::string status = record_text(p, "party_status");
    r["party_status"] = status.empty() ? "正式党员" : status;
    for (const char* f : {"join_date", "apply_date", "activist_date", "probation_date", "confirmation_date", "duty",
                          "introducer", "address", "remark"})
      copy(p, f, std::string("party_") + f);
  }
  if (const Record& d = s.value("disabled", Record()); d.is_object()) {
    r["is_disabled"] = true;
    // Type and level keep their own names because they already begin with "disability_". The loop
    // below adds the prefix to the rest, so certificate_no becomes disability_certificate_no.
    copy(d, "disability_type", "disability_type");
    copy(d, "disability_level", "disability_level");
    for (const char* f : {"certificate_no", "nursing_amount", "living_amount", "address", "remark"})
      copy(d, f, std::string("disability_") + f);
  }
  return r;
}

// The stored member_count wins over the number of living members passed in, which is used when the
// stored value is null or blank. The two can therefore differ on screen, as the section title of
// the member cards counts the list itself.
std::vector<std::string> dossier_household_lines(const Record& h, size_t living_members) {
  const Record& count = h.value("member_count", Record());
  const std::string members = count.is_null() || trim_line_blanks(text_of(count)).empty()
                                  ? std::to_string(living_members)
                                  : trim_line_blanks(text_of(count));
  std::string land = land_text(h.value("land_area", Record()));
  // The second line below appends its own " 亩", so a unit already at the end is cut off first:
  // "12.5 亩" becomes "12.5". The suffix is four bytes in UTF-8, one for the space and three for
  // the character. The size test keeps the subtraction from wrapping around and leaves a bare unit
  // alone.
  if (land.size() > 4 && land.compare(land.size() - 4, 4, " 亩") == 0) land.resize(land.size() - 4);
  std::vector<std::string> flags;
  if (truthy(h.value("is_vacant", Record()))) flags.push_back("空挂户");
  if (truthy(h.value("is_separated", Record()))) flags.push_back("人户分离");
  return {
      "户号：" + or_dash(record_text(h, "household_no")) + "　　户主：" + or_dash(record_text(h, "head_name")) + "　　人口数：" + members,
      "户主耕地：" + land + " 亩　　村民小组：" + or_dash(record_text(h, "group_name"), "未分组") + "　　专项：" +
          or_dash(record_text(h, "special_tags"), "无"),
      "标记：" + (flags.empty() ? std::string("无") : join_text(flags, "、")) + "　　实际住址：" +
          or_dash(record_text(h, "actual_address")),
      "备注：" + or_dash(record_text(h, "remark")),
  };
}

// With a house record the result is two lines, and a blank address in it falls back to the
// household's house_address. Without one there is a single line, so callers must not count on two.
std::vector<std::string> dossier_house_lines(const Record& h, const Record& house) {
  if (house.is_object()) {
    std::string address = record_text(house, "address");
    if (address.empty()) address = record_text(h, "house_address");
    return {record_text(house, "building") + "栋 " + record_text(house, "unit") + "单元 " + record_text(house, "room_no"),
            "地址：" + or_dash(address)};
  }
  return {or_dash(record_text(h, "house_address"), "未关联房屋")};
}

// Two passes over the list keep the reply's order within both parts: ids 5, 7, 9 with focus 7 give
// 7, 5, 9. With focus 0 the first pass takes nothing and the second takes everything, and an id
// not in the list also leaves the order as it was. Anything but an array gives an empty array.
Record focus_first(const Record& members, std::int64_t focus_rid) {
  Record out = Record::array();
  if (!members.is_array()) return out;
  for (const Record& m : members)
    if (focus_rid && record_id(m) == focus_rid) out.push_back(m);
  for (const Record& m : members)
    if (!focus_rid || record_id(m) != focus_rid) out.push_back(m);
  return out;
}

std::string dossier_visit_line(const Record& v) {
  return join_text({record_text(v, "visit_date"), record_text(v, "visit_type"), record_text(v, "resident_name"), record_text(v, "reason")}, IDEO_SPACE) +
         " → " + record_text(v, "result");
}

std::string dossier_change_line(const Record& c) {
  return join_text({record_text(c, "created_at"), record_text(c, "action"), record_text(c, "field_name")}, IDEO_SPACE) + " " + record_text(c, "old_value") +
         "→" + record_text(c, "new_value") + IDEO_SPACE + record_text(c, "detail");
}

// The list action can be run from other lists too, so a page of another kind is ignored without a
// message.
void open_selected_dossier(MainPage& main, ListView& page) {
  if (page.def().kind != "households") return;
  const std::vector<std::string> ids = page.selected_ids();
  std::int64_t hid = 0;
  if (!ids.empty()) {
    try {
      // stoll throws for text that does not start with a number and for one out of range. Both end
      // as 0 and share the notice for an empty selection below.
      hid = std::stoll(ids.front());
    } catch (const std::exception&) {
      hid = 0;
    }
  }
  if (hid <= 0) {
    show_info(page.widget(), "提示", "请先选中一条户籍户，或双击打开");
    return;
  }
  open_dossier(main, hid);
}

// Returns while the request is still running, so the caller gets a window that holds just the
// loading label. The property "filled" tells when the content is there.
QDialog* open_dossier(MainPage& main, std::int64_t hid, std::int64_t focus_rid) {
  const DialogSize size = dossier_size(main.width(), main.height());
  DialogShell shell = _dialog_shell(&main, "一户一档", QString("%1x%2").arg(size.w).arg(size.h));
  QDialog* win = shell.window;
  keep_dialog_size(win);  // sized from the main page; the long dossier scrolls
  // _fill_dossier reads this id back when the reply's household carries none, so it must be set
  // before the fill.
  win->setProperty("dossier_hid", static_cast<qlonglong>(hid));
  win->setProperty("asked_size", QSize(size.w, size.h));
  auto* loading = plain_label(shell.body, "加载中…", _font(13), "muted");
  loading->setObjectName("loading_label");
  loading->setContentsMargins(10, 10, 10, 10);
  stack_layout(shell.body)->addWidget(loading);
  win->show();
  MainPage* page = &main;
  DialogCard* card = shell.card;
  QWidget* body = shell.body;
  // The fill deletes the label, so the callbacks hold a QPointer, which turns null by itself, and
  // test it before use.
  QPointer<QLabel> loading_guard(loading);
  run_in_worker(
      win, [hid] { return api().get("/api/households/" + std::to_string(hid) + "/dossier", {{"online", "true"}}); },
      [page, win, card, body, loading_guard, focus_rid](Record reply) {
        _fill_dossier(*page, win, card, body, loading_guard, reply, focus_rid);
      },
      [win, loading_guard](const QString& error) {
        if (loading_guard) loading_guard->setText(error);
        show_error(win, "错误", error);
      });
  return win;
}

namespace {

// What the steps of a dossier's filling share: the window, its body, the
// reply and the household it is of.
struct DossierFill {
  MainPage& main;
  QDialog* win;
  QWidget* body;
  // References into _fill_dossier's parameters and locals, which end when the fill returns. A
  // click handler must capture the page pointer, the id or a copied target, not this struct.
  const Record& reply;
  const Record& household;
  const Record& members;
  std::int64_t hid;
  std::int64_t focus_rid;
};

// The top: the household's and the house's lines.
void dossier_top(const DossierFill& f) {
  add_section(f.body, "户籍户");
  for (const std::string& s : dossier_household_lines(f.household, f.members.size())) add_line(f.body, s);
  add_section(f.body, "房屋");
  for (const std::string& s : dossier_house_lines(f.household, f.reply.value("house", Record()))) add_line(f.body, s);
}

// The family: the members' cards (the focused one first) with the inline
// add button, then the deceased's cards.
void dossier_family(const DossierFill& f) {
  // The section title counts the living members alone, and the deceased get their own section and
  // count. Both grids are given the focus id, so a focused resident is passed on whichever list
  // holds them.
  const CardActions& actions = f.main.card_actions();
  add_section(f.body, QString("家庭成员卡片（%1）").arg(f.members.size()));
  std::vector<Record> people;
  for (const Record& m : focus_first(f.members, f.focus_rid)) people.push_back(m);
  // The grid may come back null, so it is named and added to the layout inside the test.
  if (PersonCardGrid* grid = _render_person_card_grid(f.body, people, f.hid, f.win, f.focus_rid, false, actions)) {
    grid->setObjectName("member_grid");
    stack_layout(f.body)->addWidget(grid);
  }
  MainPage* page = &f.main;
  const std::int64_t hid = f.hid;
  // A household without a usable id gets no button, since the new member's form is prefilled with
  // that id.
  if (f.main.can_write && hid) {
    auto* add = bar_button(f.body, "＋ 新增成员", window_button_size(120, 32), "accent");
    add->setObjectName("add_member_inline");
    // The window is the connection's context object, so Qt drops the handler when the window is
    // destroyed. The page and the id are captured by value because f is gone by the time of the
    // click.
    QObject::connect(add, &QPushButton::clicked, f.win, [page, hid] { add_member_to_household(*page, hid); });
    auto* row = new QHBoxLayout();
    row->setContentsMargins(10, 6, 10, 6);
    row->addWidget(add, 0, Qt::AlignLeft);
    stack_layout(f.body)->addLayout(row);
  }
  const Record deceased = f.reply.value("deceased_members", Record::array());
  if (!deceased.empty()) {
    add_section(f.body, QString("已故（已移出本户 · %1）").arg(deceased.size()));
    std::vector<Record> gone(deceased.begin(), deceased.end());
    if (PersonCardGrid* grid = _render_person_card_grid(f.body, gone, hid, f.win, f.focus_rid, true, actions)) {
      grid->setObjectName("deceased_grid");
      stack_layout(f.body)->addWidget(grid);
    }
  }
}

// The household's minimum-living and extreme-poverty support, when it has them.
void dossier_support(const DossierFill& f) {
  // Both sections depend on the reply holding an object under their key. A null or missing value
  // leaves out the title too, so no empty section appears.
  QWidget* body = f.body;
  if (const Record& d = f.reply.value("dibao", Record()); d.is_object()) {
    add_section(body, "低保信息");
    add_line(body, "类别：" + or_dash(record_text(d, "category")) + "　人数：" + record_text(d, "member_count") + "　月金：" +
                   record_text(d, "monthly_amount"));
    add_line(body, "开始：" + or_dash(record_text(d, "start_date")) + "　" + record_text(d, "remark"));
  }
  if (const Record& t = f.reply.value("tekun", Record()); t.is_object()) {
    add_section(body, "特困信息");
    add_line(body, "供养：" + or_dash(record_text(t, "support_type")) + "　月金：" + record_text(t, "monthly_amount"));
    add_line(body, "开始：" + or_dash(record_text(t, "start_date")) + "　" + record_text(t, "remark"));
  }
}

// The attachments' panel: a line each with its preview and download buttons.
QFrame* dossier_attachments_panel(const DossierFill& f, const Record& attachments) {
  MainPage* page = &f.main;
  QFrame* ap = dossier_panel(f.body, QString("附件（%1）").arg(attachments.size()));
  ap->setObjectName("attachments_panel");
  for (const Record& a : attachments) {
    const std::string category = or_dash(record_text(a, "category"), "其他");
    add_line(ap, "#" + std::to_string(record_id(a)) + " [" + category + "] " + record_text(a, "file_name"), 200);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(10, 2, 10, 4);
    // A fresh target for this attachment, copied into both handlers below. Its extras hold the
    // attachment's id and file name, while hid and record still describe the household.
    MainPage::WindowTarget target;
    target.hid = f.hid;
    target.record = f.household;
    target.extras = {{"id", record_id(a)}, {"file_name", record_text(a, "file_name")}};
    target.win = f.win;
    for (const auto& [label, kind, action] : {std::tuple{"预览", "light", "preview_attachment"},
                                              std::tuple{"下载", "accent", "download_attachment"}}) {
      if (!f.main.has_window_action(action)) continue;
      auto* b = bar_button(ap, label, window_button_size(52, 26), kind);
      // A local copy for the lambda to capture, since structured bindings cannot be captured
      // before C++20.
      const std::string name = action;
      QObject::connect(b, &QPushButton::clicked, f.win, [page, name, target] { page->run_window_action(name, target); });
      row->addWidget(b);
    }
    row->addStretch(1);
    stack_layout(ap)->addLayout(row);
  }
  if (attachments.empty()) add_line(ap, "暂无附件", 280);
  return ap;
}

// The panels: visits, attachments and changes side by side.
void dossier_panels(const DossierFill& f) {
  const Record visits = f.reply.value("visits", Record::array());
  const Record attachments = f.reply.value("attachments", Record::array());
  const Record changes = f.reply.value("changes", Record::array());
  auto* columns = new QHBoxLayout();
  columns->setContentsMargins(10, 10, 10, 10);
  columns->setSpacing(8);
  QFrame* vp = dossier_panel(f.body, QString("巡查记录（%1）").arg(visits.size()));
  vp->setObjectName("visits_panel");
  for (size_t i = 0; i < visits.size() && i < kDossierVisits; ++i) add_line(vp, dossier_visit_line(visits[i]), 280);
  if (visits.empty()) add_line(vp, "暂无记录", 280);
  QFrame* ap = dossier_attachments_panel(f, attachments);
  QFrame* cp = dossier_panel(f.body, QString("变更历史（%1）").arg(changes.size()));
  cp->setObjectName("changes_panel");
  for (size_t i = 0; i < changes.size() && i < kDossierChanges; ++i) add_line(cp, dossier_change_line(changes[i]), 280);
  if (changes.empty()) add_line(cp, "暂无变更", 280);
  // Equal stretch gives the three panels the same share of the width, and the top alignment lets
  // them keep their own heights.
  for (QFrame* frame : {vp, ap, cp}) columns->addWidget(frame, 1, Qt::AlignTop);
  stack_layout(f.body)->addLayout(columns);
  // The stretch takes the spare height at the bottom of the body, so the panels must be the last
  // step that adds to it. A section added later would sit below the gap.
  stack_layout(f.body)->addStretch(1);
}

// The footer: the household's action buttons (for writers), then "关闭".
void dossier_footer(const DossierFill& f, DialogCard* card) {
  MainPage* page = &f.main;
  const std::int64_t hid = f.hid;
  QWidget* footer = card->footer();
  // A widget holds one layout at a time, and Qt refuses a second one, so the old layout goes
  // before the new row is made. Deleting a null pointer does nothing when there was none.
  delete footer->layout();
  auto* row = new QHBoxLayout(footer);
  row->setContentsMargins(kButtonRowMargins);
  row->setSpacing(8);
  if (f.main.can_write && hid) {
    MainPage::WindowTarget target;
    target.hid = hid;
    target.record = f.household;
    // The household actions get the member list along with the record, all as copies, so they work
    // from the reply as it was when the window was filled.
    target.members = f.members;
    target.win = f.win;
    for (const DossierButton& d : dossier_buttons()) {
      // The null test comes first: the entry for adding a member has no action name and is shown
      // without a lookup.
      if (d.action && !f.main.has_window_action(d.action)) continue;
      auto* b = bar_button(footer, d.label, window_button_size(d.width, 36), d.kind);
      if (d.action) {
        const std::string name = d.action;
        QObject::connect(b, &QPushButton::clicked, f.win, [page, name, target] { page->run_window_action(name, target); });
      } else {
        QObject::connect(b, &QPushButton::clicked, f.win, [page, hid] { add_member_to_household(*page, hid); });
      }
      row->addWidget(b);
    }
  }
  row->addStretch(1);
  auto* close = bar_button(footer, "关闭", window_button_size(90, 36), "ink");
  close->setObjectName("close_button");
  QObject::connect(close, &QPushButton::clicked, f.win, &QDialog::close);
  row->addWidget(close);
}

}  // namespace

void _fill_dossier(MainPage& main, QDialog* win, DialogCard* card, QWidget* body, QLabel* loading, const Record& reply,
                   std::int64_t focus_rid) {
  if (loading) loading->deleteLater();
  clear_layout(stack_layout(body), true);
  const Record& household = reply.value("household", Record::object());
  const Record members = reply.value("members", Record::array());
  std::int64_t hid = record_id(household);
  // The id the window was opened with stands in for one missing from the reply, so the buttons
  // that need an id still appear.
  if (!hid) hid = win->property("dossier_hid").toLongLong();
  const DossierFill fill{main, win, body, reply, household, members, hid, focus_rid};
  dossier_top(fill);
  dossier_family(fill);
  dossier_support(fill);
  dossier_panels(fill);
  dossier_footer(fill, card);
  // Set last, so that it is true only once the steps above have run.
  win->setProperty("filled", true);
}

// The same id goes in twice: one puts the new member into this household, the other names the
// dossier to open again after the save.
void add_member_to_household(MainPage& main, std::int64_t hid) {
  ResidentFormArgs args;
  args.prefill_household = hid;
  args.reopen_household = hid;
  _resident_form(main, args);
}

void edit_resident_dialog(MainPage& main, std::int64_t rid, std::optional<std::int64_t> hid,
                          std::optional<std::int64_t> reopen, QWidget* card_window) {
  if (!main.can_write) return;
  MainPage* page = &main;
  QPointer<QWidget> card(card_window);
  // Remembered apart from the guarded pointer, which turns null when the card closes. Without it,
  // a card closed during the request would look the same as no card at all.
  const bool from_card = card_window != nullptr;  // the card may be closed before the form opens
  // An explicit household to reopen wins over the resident's own: hid 12 alone gives 12, hid 12
  // with reopen 30 gives 30, and neither gives none.
  const std::optional<std::int64_t> refresh = reopen ? reopen : hid;
  run_in_worker(
      &main, [rid] { return api().get("/api/residents/" + std::to_string(rid), {{"online", "true"}}); },
      [page, card, from_card, refresh](Record reply) {
        ResidentFormArgs args;
        args.record = flatten_resident_for_edit(reply.value("item", Record::object()),
                                                reply.value("specials", Record::object()));
        args.reopen_household = refresh;
        args.card_window = card;
        args.from_card = from_card;
        _resident_form(*page, args);
      },
      [page](const QString& error) { show_error(page, "错误", error); });
}

void register_household_dossier(MainPage& main) {
  MainPage* page = &main;
  main.register_list_action("open_selected_dossier", nullptr,
                            [page](ListView& list) { open_selected_dossier(*page, list); });
  // The workbench's to-do jumps and the grid households open it by id.
  main.register_dossier(nullptr, [page](long long household_id) { open_dossier(*page, household_id); });
}

}  // namespace helin::client
