// The family-link actions of the resident card's family section: the manual
// link dialog ("手动关联家人"), the smart link dialog ("智能关联") and the
// unlink question. Each successful write closes the card window it came
// from and opens the resident's card again. Writers only.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>

#include "client/net/json_util.h"

class QAbstractButton;
class QDialog;
class QWidget;

namespace helin::client {

class MainPage;

// Registers family_link_dialog, family_smart_link_dialog and family_unlink
// as the main page's window actions (for writers).
void register_family_links(MainPage& main);

// The manual link dialog of resident `rid`; `refresh_win` (may be null) is
// the card window to close after a save. Returns the dialog.
QDialog* family_link_dialog(MainPage& main, std::int64_t rid, QWidget* refresh_win);
// The smart link dialog of resident `rid`.
QDialog* family_smart_link_dialog(MainPage& main, std::int64_t rid, QWidget* refresh_win);
// Asks, then deletes link `link_id` (and its reverse) of the card of `rid`
// through run_action on `button` (may be null: the card's "取消"); after the
// delete the card is opened again.
void family_unlink(MainPage& main, std::int64_t link_id, std::int64_t rid, QWidget* refresh_win,
                   QAbstractButton* button = nullptr);

// --- pure parts ---

// "#{id} {name}（{relation_to_head}）" with " ·已关联" or " ·建议:{word}".
QString family_candidate_label(const Record& candidate);
// The words offered: the reply's relation_options, else the fixed list.
QStringList family_link_words(const Record& options);
// The word list with `suggestion` in front (once) when it is not among them.
QStringList words_with_suggestion(QStringList words, const QString& suggestion);
// The word preset for a candidate's suggestion: the suggestion, else "子"
// when offered, else the first word.
QString preset_link_word(const QStringList& words, const QString& suggestion);
// "{name}　→　{relation}　（对方户内关系：{relation_to_head}）".
QString smart_suggestion_text(const Record& suggestion);

}  // namespace helin::client
