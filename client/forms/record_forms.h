// The dialogs that create and edit register records: the resident form (new
// and edit, with the resident's veteran, party-member and disability roster
// data in one place), the household form with its allowance and poverty
// data, the house form and the plain form it is built on. Each opens on the
// dialog frame, shows itself and returns the window (for callers and tests);
// a failed save keeps the window open with what was typed. UI thread only.
#pragma once

#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/net/json_util.h"
#include "client/app/kind_tables.h"

class QDialog;
class QLineEdit;
class QWidget;

namespace helin::client {

class MainPage;

struct ResidentFormArgs {
  // A new member of this household: the household field and "汉族" prefilled.
  std::optional<std::int64_t> prefill_household;
  // The resident to edit, its roster values flattened (see edit_resident_dialog);
  // null or without an id: a new resident.
  Record record;
  // Whose dossier opens anew after a save.
  std::optional<std::int64_t> reopen_household;
  // The person-card window that a save replaces with a fresh card.
  QPointer<QWidget> card_window;
  // Whether the form was opened from a person card: the save then opens the
  // resident's fresh card, also when the clerk has closed the card (and
  // card_window is null) meanwhile, and never the dossier.
  bool from_card = false;
};

// "新增居民" / "编辑居民" (520 x 780).
QDialog* _resident_form(MainPage& main, const ResidentFormArgs& args = {});
// "新增户籍户" (520 x 720); the group choices arrive from a worker.
QDialog* _household_form(MainPage& main);
// "新增房屋" through _simple_form; POST /api/houses, then the houses list reloads.
QDialog* _house_form(MainPage& main);

// A dialog of plain entries (480 x 460): "保存" hands key -> trimmed text to
// `submit` on a worker; success closes the window and runs `after` on the
// UI thread, failure shows "失败" over the dialog.
using SimpleSubmit = std::function<void(const Record& values)>;
QDialog* _simple_form(MainPage& main, const QString& title, const std::vector<KeyLabel>& fields, SimpleSubmit submit,
                      std::function<void()> after);

// The first of the branch choices, chosen until a branch is: "（请选择党支部）".
inline constexpr const char* BRANCH_PLACEHOLDER = "（请选择党支部）";

// The party branches as the resident form offers them: the placeholder
// without an id, then each branch's trimmed name (or
// "支部#" and its id) with its id. A failed request leaves the placeholder.
// Blocking: call it on a worker.
std::vector<std::pair<std::string, Record>> _fetch_party_branch_choices();

// Registers the record forms and pickers as the main page's forms under the
// modes "resident", "household", "house" and the picks "resident",
// "household": a kind with a mode gets its form, a roster kind its picker.
void register_record_forms(MainPage& main);

// --- pure helpers, shared by the forms and the pickers ---

// The trimmed text as a whole number; nullopt for empty text; throws
// std::runtime_error "<field>须为整数" for anything else.
std::optional<long long> whole_number(const std::string& text, const std::string& field);
// The trimmed text as a finite number; `empty` for empty text; throws
// std::runtime_error "<field>须为数字" for anything else (nan and inf too).
double decimal_number(const std::string& text, const std::string& field, double empty = 0);
// The sum of money typed in `edit`, in yuan, to the cent (0 when empty);
// nullopt, after telling `window` "金额必须是有效数字", when it is not one.
std::optional<double> form_amount(QWidget* window, const QLineEdit& edit);
// The age line of the resident form for an ID number: "年龄：N岁（YYYY-MM-DD）"
// for a valid number, else "年龄：—（证号无效或不完整）".
QString id_card_age_line(const std::string& id_card);

}  // namespace helin::client
