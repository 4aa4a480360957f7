/*
 * Links a resident to relatives through two dialogs, one for a single hand-picked link and one for
 * a batch of suggested links, and removes a link after a question. Both dialogs take the same
 * path: open_family_dialog shows the frame with a loading line and fetches on a worker, then a
 * build function fills the body from the reply. What a dialog needs later sits in a state object
 * that its signal handlers and request callbacks share. Writes go through run_action, and a fully
 * successful one ends in reopen_card. The pure text and word functions further down feed the
 * builders and touch no widget.
 */
#include "client/actions/family_links.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <map>
#include <memory>
#include <vector>

#include "client/app/style.h"
#include "client/cards/resident_card.h"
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

// The remark of each link that write_ticked posts. write_all sends no remark, because its single
// request names no links.
const char* const kSmartLinkRemark = "智能关联（与户主关系）";

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The tail brings its own slash: rid 7 with "/family" gives "/api/residents/7/family".
std::string family_path(std::int64_t rid, const char* tail) { return "/api/residents/" + std::to_string(rid) + tail; }

// A caption and a choice box of `width` appended to `parent`.
QComboBox* family_choice(QWidget* parent, const QString& caption, int width) {
  QComboBox* box = _combo(parent, caption, width);
  box->setProperty("filter", true);
  // An editable box can hold text that matches no item, which is why the save handler looks the
  // candidate up in ids and does not assume a match.
  box->setEditable(true);
  return box;
}

// Lines land in the parent's stack layout in call order. The label is returned because some
// callers change it later, as with the hint and the loading line.
QLabel* family_line(QWidget* parent, const QString& text, const char* tone, const char* name) {
  auto* label = plain_label(parent, text, _font(12), tone);
  label->setObjectName(name);
  label->setContentsMargins(kCaptionMargins);
  wrap_label_to_layout(label);
  stack_layout(parent)->addWidget(label);
  return label;
}

// After a write: the card window it came from closed, the card opened anew.
void reopen_card(MainPage& main, std::int64_t rid, QPointer<QWidget> refresh_win) {
  // The pointer reads null when no card window was given or when it was destroyed while the
  // request ran; the card is opened anew in either case.
  if (refresh_win) refresh_win->close();
  open_resident_card(main, rid);
}

// What the manual dialog keeps while it is open.
struct ManualLinkState {
  // Keyed by the whole label because the box hands back text. The label starts with the resident
  // id, so two people of the same name keep separate entries.
  std::map<QString, std::int64_t> ids;         // candidate label -> id
  std::map<QString, QString> suggestions;      // candidate label -> suggested word
  // The list now offered. Suggestions picked later are added to this one, so it can grow while the
  // dialog is open.
  QStringList words;
  QComboBox* person = nullptr;
  QComboBox* word = nullptr;
  QLabel* hint = nullptr;
  EntryStore entries;
};

void set_word_choices(ManualLinkState& st, const QStringList& words, const QString& pick) {
  st.words = words;
  // clear() and addItems() both move the current index; with signals blocked, a listener on the
  // box does not see a half-built list.
  st.word->blockSignals(true);
  st.word->clear();
  st.word->addItems(words);
  st.word->setCurrentText(pick);
  st.word->blockSignals(false);
}

// Picking a candidate: his suggestion selected (put in front when new),
// or the word left as it is with the hint to choose one.
void pick_candidate(ManualLinkState& st) {
  // Text that is no candidate label ends in the same branch as a candidate without a suggestion.
  const auto it = st.suggestions.find(st.person->currentText());
  const QString suggestion = it == st.suggestions.end() ? QString() : it->second;
  if (suggestion.isEmpty()) {
    st.hint->setText("无自动建议，请手动选择关系");
    return;
  }
  // With the words 子, 女 and the suggestion 孙 the list becomes 孙, 子, 女 with 孙 selected. Picking the
  // same candidate again adds nothing, as 孙 is then already among the words.
  set_word_choices(st, words_with_suggestion(st.words, suggestion), suggestion);
  st.hint->setText("已按与户主关系预填：" + suggestion);
}

void build_manual_link(MainPage& main, QDialog* window, DialogCard* card, QWidget* body, QLabel* loading,
                       std::int64_t rid, QPointer<QWidget> refresh_win, const Record& reply) {
  loading->hide();
  const Record candidates = reply.value("candidates", Record::array());
  // A reply without candidates, or with something other than an array there, ends in the notice.
  // The early return also means that no save button is made.
  if (!candidates.is_array() || candidates.empty()) {
    family_line(body, "本户暂无其他成员可关联。可先在户籍户中新增成员。", "warning", "empty_label");
    return;
  }
  auto st = std::make_shared<ManualLinkState>();
  QStringList labels;
  QString preset;
  for (const Record& c : candidates) {
    const QString label = family_candidate_label(c);
    labels << label;
    st->ids[label] = record_id(c);
    const QString suggestion = qs(trim_line_blanks(record_text(c, "suggested_relation")));
    // Kept for linked candidates too: their label hides the suggestion, but picking one still
    // presets the word.
    st->suggestions[label] = suggestion;
    // The first candidate marked with a suggestion is preselected. One that is already linked does
    // not qualify, since family_candidate_label gives it the other mark. Without a marked
    // candidate the first label is taken.
    if (preset.isEmpty() && label.contains(" ·建议:")) preset = label;
  }
  if (preset.isEmpty()) preset = labels.front();
  st->person = family_choice(body, "选择关联人*", 440);
  st->person->setObjectName("candidate_combo");
  st->person->addItems(labels);
  st->person->setCurrentText(preset);
  st->word = family_choice(body, "对方相对本人的关系*", 200);
  st->word->setObjectName("relation_combo");
  st->hint = family_line(body, "", "muted", "hint_label");
  const QString suggestion = st->suggestions[preset];
  // The suggestion is merged in before the preset is worked out, so the word chosen by
  // preset_link_word is one of the items in the box.
  const QStringList words = words_with_suggestion(family_link_words(reply.value("relation_options", Record())), suggestion);
  set_word_choices(*st, words, preset_link_word(words, suggestion));
  if (!suggestion.isEmpty()) st->hint->setText("已按与户主关系预填：" + suggestion);
  _entry(body, "备注", st->entries, "remark");
  st->entries["remark"]->setObjectName("remark");
  // Connected only now, because addItems and setCurrentText on the person box change the index as
  // well, and pick_candidate would then use a word box and a hint that do not exist yet.
  QObject::connect(st->person, &QComboBox::currentIndexChanged, window, [st] { pick_candidate(*st); });

  MainPage* page = &main;
  QPointer<QDialog> guard(window);
  // Made without an action of its own: the click handler captures the button to pass it to
  // run_action, so it can be connected only once the button exists.
  QPushButton* save = _primary_btn(card, "保存关联", {});
  QObject::connect(save, &QPushButton::clicked, window, [page, guard, save, st, rid, refresh_win] {
    if (!guard) return;
    const auto it = st->ids.find(st->person->currentText());
    if (it == st->ids.end()) {
      show_error(guard, "失败", "请选择关联人");
      return;
    }
    // The widgets are read here, on the GUI thread, and the finished body is copied into the
    // request, so the worker touches no widget.
    const Record body = {{"related_id", it->second},
                         {"relation", trim_line_blanks(st->word->currentText().toStdString())},
                         {"remark", trim_line_blanks(st->entries["remark"]->text().toStdString())},
                         {"create_reverse", true}};
    const std::string path = family_path(rid, "/family-links");
    run_action(
        guard, save, [path, body] { api().post(path, body); },
        [page, guard, rid, refresh_win] {
          guard->close();
          show_info(page, "完成", "已关联（并自动写入对方反向关系）");
          reopen_card(*page, rid, refresh_win);
        });
  });
}

// --- the smart link dialog ---

struct SmartLinkState {
  // Stays an empty array when the reply holds anything but an array, so one emptiness test covers
  // both cases.
  Record suggestions = Record::array();
  // ticks[i] belongs to suggestions[i]; write_ticked pairs them by index alone.
  std::vector<QCheckBox*> ticks;
  // Set just before run_action and cleared in both of its callbacks. A new way out that left it
  // true would make both buttons do nothing until the dialog is opened again.
  bool running = false;
};

// Sends the ticked suggestions one after the other on a worker, through
// run_action on `button`; the first failure stops the run, the links before
// it stay. One write of the dialog runs at a time, whichever button.
void write_ticked(MainPage& main, QPointer<QDialog> window, QAbstractButton* button, std::shared_ptr<SmartLinkState> st,
                  std::int64_t rid, QPointer<QWidget> refresh_win) {
  if (!window || st->running) return;
  // The chosen records are copied before the worker starts, so a tick changed during the run does
  // not alter what is sent.
  std::vector<Record> chosen;
  for (size_t i = 0; i < st->ticks.size(); ++i)
    if (st->ticks[i]->isChecked()) chosen.push_back(st->suggestions[i]);
  if (chosen.empty()) {
    show_warning(window, "提示", "请至少勾选一条");
    return;
  }
  // Set after the check for an empty choice, so that the early return above leaves both buttons
  // usable.
  st->running = true;
  // A failed link travels as data and not as an exception, so the count of links written before it
  // comes back together with its message.
  struct Outcome {
    int written = 0;
    QString error;
  };
  MainPage* page = &main;
  run_action(
      window, button,
      [chosen, rid] {
        Outcome out;
        // With three ticked and the second one failing, written is 1, error holds the second's
        // message and the third is not sent.
        for (const Record& s : chosen) {
          try {
            api().post(family_path(rid, "/family-links"), {{"related_id", record_id(s, "related_id")},
                                                           {"relation", record_text(s, "relation")},
                                                           {"remark", kSmartLinkRemark},
                                                           {"create_reverse", true}});
            ++out.written;
          } catch (const std::exception& e) {
            out.error = failure_words(e);
            break;
          }
        }
        return out;
      },
      [page, window, st, rid, refresh_win](Outcome out) {
        st->running = false;
        // A run that stopped part way also comes here: the dialog stays open with its ticks, and
        // the card is not reopened.
        if (!out.error.isEmpty()) {
          show_error(window, "失败", out.error);
          return;
        }
        window->close();
        show_info(page, "完成", QString("已写入 %1 条关联").arg(out.written));
        reopen_card(*page, rid, refresh_win);
      },
      [st](const QString&) { st->running = false; });
}

// Leaves the choice of links to the server: the ticks are not read, and the route is the one that
// filled the dialog, now with apply set to true.
void write_all(MainPage& main, QPointer<QDialog> window, QAbstractButton* button, std::shared_ptr<SmartLinkState> st,
               std::int64_t rid, QPointer<QWidget> refresh_win) {
  if (!window || st->running) return;
  st->running = true;
  MainPage* page = &main;
  run_action(
      window, button,
      [rid] {
        return api().post(family_path(rid, "/family-links/smart-suggest"), Record::object(), 30, {{"apply", "true"}});
      },
      [page, window, st, rid, refresh_win](Record reply) {
        st->running = false;
        window->close();
        // A reply without a created field counts as 0, and a value whose text is blank is shown as
        // 0 too.
        const std::string created = trim_line_blanks(text_of(reply.value("created", Record(0))));
        show_info(page, "完成", qs("已写入 " + (created.empty() ? std::string("0") : created) + " 条关联"));
        reopen_card(*page, rid, refresh_win);
      },
      [st](const QString&) { st->running = false; });
}

void build_smart_link(MainPage& main, QDialog* window, DialogCard* card, QWidget* body, QLabel* loading, std::int64_t rid,
                      QPointer<QWidget> refresh_win, const Record& reply) {
  loading->hide();
  auto st = std::make_shared<SmartLinkState>();
  const Record list = reply.value("suggestions", Record::array());
  if (list.is_array()) st->suggestions = list;
  // Returning here leaves the footer without its two write buttons, as there is nothing to send.
  if (st->suggestions.empty()) {
    family_line(body, "暂无新的可推断关联。\n请确认本户成员已填写「与户主关系」（户主/配偶/子/女/父/母等）。", "ink",
                "empty_label");
    return;
  }
  family_line(body, QString("建议新增 %1 条（已有绑定不会改动）。请勾选后写入：").arg(st->suggestions.size()), "ink",
              "count_label");
  const auto [scroll, inner, rows] = scroll_page(body, {.margins = {10, 4, 10, 4}});
  scroll->setObjectName("suggestion_list");
  scroll->setFixedHeight(320);
  // Keeps a short list packed at the top instead of spreading its rows over the fixed height.
  rows->setAlignment(Qt::AlignTop);
  // One box for each suggestion, in the same order. Leaving an item out here without removing it
  // from suggestions would shift the index pairs that write_ticked depends on. Since the boxes
  // start ticked, an untouched dialog sends the whole list.
  for (const Record& s : st->suggestions) {
    auto* tick = new QCheckBox(smart_suggestion_text(s), inner);
    tick->setFont(_font(12));
    tick->setChecked(true);
    rows->addWidget(tick);
    st->ticks.push_back(tick);
  }
  stack_layout(body)->addWidget(scroll);

  // Below the list, in the footer, so the 320 px list never pushes them out of sight.
  QWidget* footer = card->footer();
  auto* buttons = new QHBoxLayout(footer);
  buttons->setContentsMargins(kButtonRowMargins);
  auto* ticked = bar_button(footer, "写入勾选", window_button_size(110, 36), "accent");
  ticked->setObjectName("write_ticked");
  auto* all = bar_button(footer, "全部写入", window_button_size(100, 36), "light");
  all->setObjectName("write_all");
  buttons->addWidget(ticked);
  buttons->addWidget(all);
  buttons->addStretch(1);
  MainPage* page = &main;
  QPointer<QDialog> guard(window);
  QObject::connect(ticked, &QPushButton::clicked, window, [page, guard, ticked, st, rid, refresh_win] {
    write_ticked(*page, guard, ticked, st, rid, refresh_win);
  });
  QObject::connect(all, &QPushButton::clicked, window,
                   [page, guard, all, st, rid, refresh_win] { write_all(*page, guard, all, st, rid, refresh_win); });
}

// Opens the frame with its loading line, and fetches `load` on a worker.
template <class Load, class Build>
QDialog* open_family_dialog(MainPage& main, const char* title, const char* size, const char* name,
                            const char* loading_text, Load load, Build build) {
  DialogShell shell = _dialog_shell(&main, title, size);
  shell.window->setProperty("dialog", name);
  QLabel* loading = family_line(shell.body, loading_text, "muted", "loading_label");
  // Shown before the fetch starts, so the loading line is on screen while the worker runs. The
  // caller gets the dialog back before its body is filled.
  shell.window->show();
  QDialog* window = shell.window;
  // load runs on the worker and must not touch widgets; build and the error handler do, and run
  // once the fetch has ended.
  run_in_worker(
      window, std::move(load), [build, shell, loading](Record reply) { build(shell, loading, reply); },
      [window, loading](const QString& error) {
        // The loading line takes the error text and stays visible, since the build function that
        // would hide it does not run.
        loading->setText(error);
        show_error(window, "错误", error);
      });
  return window;
}

}  // namespace

// Id 12 with the relation 子 and the suggestion 子 gives "#12 {name}（子） ·建议:子".
QString family_candidate_label(const Record& c) {
  QString label = qs("#" + std::to_string(record_id(c)) + " " + record_text(c, "name") + "（" +
                     or_dash(trim_line_blanks(record_text(c, "relation_to_head"))) + "）");
  const std::string suggestion = trim_line_blanks(record_text(c, "suggested_relation"));
  // The linked mark wins over a suggestion. build_manual_link searches the label for " ·建议:" to
  // find its preset, so the wording must change in both places together.
  if (truthy(c.value("already_linked", Record())))
    label += " ·已关联";
  else if (!suggestion.empty())
    label += qs(" ·建议:" + suggestion);
  return label;
}

QStringList family_link_words(const Record& options) {
  QStringList words;
  // Words are trimmed first, then blanks and repeats are dropped, with the first occurrence
  // keeping its place: 子, 女, 子 gives 子, 女.
  if (options.is_array())
    for (const Record& w : options)
      if (const std::string t = trim_line_blanks(text_of(w)); !t.empty() && !words.contains(qs(t))) words << qs(t);
  // Also reached when the array held nothing but blanks, so the result has at least one word.
  if (words.isEmpty()) words = {"配偶", "子", "女", "父", "母", "兄弟", "姐妹", "其他"};
  return words;
}

QStringList words_with_suggestion(QStringList words, const QString& suggestion) {
  // words is the function's own copy, so the caller's list stays as it was.
  if (!suggestion.isEmpty() && !words.contains(suggestion)) words.prepend(suggestion);
  return words;
}

QString preset_link_word(const QStringList& words, const QString& suggestion) {
  // Returned without a look at words; the caller has to merge the suggestion in first, as
  // build_manual_link does.
  if (!suggestion.isEmpty()) return suggestion;
  // Without a suggestion, 配偶, 子, 女 gives 子, while 父, 母 gives 父.
  if (words.contains("子")) return "子";
  return words.isEmpty() ? QString() : words.front();
}

QString smart_suggestion_text(const Record& s) {
  return qs(or_dash(record_text(s, "name")) + "　→　" + or_dash(record_text(s, "relation")) + "　（对方户内关系：" +
            or_dash(record_text(s, "relation_to_head")) + "）");
}

QDialog* family_link_dialog(MainPage& main, std::int64_t rid, QWidget* refresh_win) {
  // Wrapped before the fetch starts, because the card window may be destroyed before the reply
  // arrives and a plain pointer would then dangle.
  QPointer<QWidget> win(refresh_win);
  MainPage* page = &main;
  return open_family_dialog(
      main, "手动关联家人", "520x460", "family_link", "加载候选人…",
      [rid] { return api().get(family_path(rid, "/family"), {{"online", "true"}}); },  // on a worker (open_family_dialog's)
      [page, rid, win](const DialogShell& shell, QLabel* loading, const Record& reply) {
        build_manual_link(*page, shell.window, shell.card, shell.body, loading, rid, win, reply);
      });
}

QDialog* family_smart_link_dialog(MainPage& main, std::int64_t rid, QWidget* refresh_win) {
  QPointer<QWidget> win(refresh_win);
  MainPage* page = &main;
  return open_family_dialog(
      main, "智能关联", "560x520", "smart_link", "正在根据「与户主关系」生成建议…",
      [rid] {
        const std::string path = family_path(rid, "/family-links/smart-suggest");
        // With apply set to false the reply is used as a list to tick; write_all sends the same
        // request with true.
        return api().post(path, Record::object(), 30, {{"apply", "false"}});  // on a worker (open_family_dialog's)
      },
      [page, rid, win](const DialogShell& shell, QLabel* loading, const Record& reply) {
        build_smart_link(*page, shell.window, shell.card, shell.body, loading, rid, win, reply);
      });
}

void family_unlink(MainPage& main, std::int64_t link_id, std::int64_t rid, QWidget* refresh_win,
                   QAbstractButton* button) {
  // Parent of the question and of the request alike; without a card window the main page stands
  // in.
  QWidget* parent = refresh_win ? refresh_win : static_cast<QWidget*>(&main);
  if (!ask_yes_no(parent, "确认", "取消该亲属关联？（对方反向关联一并取消）")) return;
  MainPage* page = &main;
  const QPointer<QWidget> win(refresh_win);
  // The link is addressed by its own id. The resident id serves only to reopen the card
  // afterwards.
  const std::string path = "/api/family-links/" + std::to_string(link_id);
  run_action(
      parent, button, [path] { api().delete_(path); }, [page, rid, win] { reopen_card(*page, rid, win); });
}

void register_family_links(MainPage& main) {
  // For a user who may not write, none of the three names is registered.
  if (!main.can_write) return;
  MainPage* page = &main;
  main.register_window_action("family_link_dialog", nullptr, [page](const MainPage::WindowTarget& t) {
    family_link_dialog(*page, t.rid, t.win);
  });
  main.register_window_action("family_smart_link_dialog", nullptr, [page](const MainPage::WindowTarget& t) {
    family_smart_link_dialog(*page, t.rid, t.win);
  });
  main.register_window_action("family_unlink", nullptr, [page](const MainPage::WindowTarget& t) {
    // Extras that are not an object give 0, which the test below treats as no link, so the click
    // does nothing.
    const std::int64_t link_id = t.extras.is_object() ? record_id(t.extras, "link_id") : 0;
    if (link_id > 0) family_unlink(*page, link_id, t.rid, t.win, t.button);
  });
}

}  // namespace helin::client
