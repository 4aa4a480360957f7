// The client's look: the palette C, the two font factories, the one
// application style sheet and the table style Helin.Treeview.
//
// Every colour, border and corner of every page comes from the one sheet,
// built from C when the application is styled; widgets never carry a sheet
// of their own. A widget asks for its look by object name or by one of the
// dynamic properties the sheet selects on (listed with app_style_sheet), and
// set_look() changes such a property later.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QVariant>

#include "client/app/themes.h"

class QApplication;
class QLabel;
class QLineEdit;
class QWidget;
class QTreeView;

namespace helin::client {

// The process-wide palette: filled from the chosen theme before any widget
// exists, then read by every widget as it is built. UI thread only.
extern Palette C;

inline constexpr const char* FONT_UI = "Microsoft YaHei UI";
inline constexpr const char* FONT_DISPLAY = "等线";

// `C[role]` as a colour (black for an unknown role).
QColor color(const char* role);
// `C[role]` as style-sheet text ("#RRGGBB").
QString css(const char* role);

// FONT_UI at `size` points; `weight` is "normal" or "bold".
QFont _font(int size = 13, const char* weight = "normal");
// FONT_DISPLAY at `size` points; FONT_UI where the display family is not installed.
QFont _display(int size = 28, const char* weight = "bold");

// Makes the Windows families resolve to the installed CJK family
// (Noto Sans CJK SC on Linux), so Chinese text never falls to boxes.
void install_font_fallbacks();

// Fusion style, a QPalette from C and the application style sheet built from
// C (table style included), so the look never follows the desktop's dark
// mode. Call once after the palette is themed and before any page exists.
void style_treeview(QApplication& app);
// The application style sheet text built from C. Its selectors:
//  - labels: `tone` = a palette role ("muted", "accent", ...) or one of the
//    fixed tones "brand" (#F4FFF9), "slogan" (#FFE8B0), "white" (#FFFFFF),
//    "warning" (#8B3A3A);
//  - buttons: `helinKind` = "primary" (the login button), "accent", "ink",
//    "danger", "light", "outline" (white, accent text) or "gold" (the office button), with `helinSize` "bar" for the 10 px corners of the
//    list and dialog bars; sidebar entries `nav`, top tabs `tab`, login
//    connection switches `modeSwitch`, each with `active` for the chosen one;
//  - fields: `field` "list" (10 px corners) or "compact" (8 px); every
//    choice box, check box, text box and scroll bar has the one look of its
//    kind (the choice boxes' arrow, the ticks and the switch's knob are the
//    white glyphs of client/app/look); frames: `panel` "18" or "20" (a page's corner radius) or "stat" (the
//    framed columns of dossiers and cards), the card window's household strips
//    by `strip` ("title", "plain", "family_head", "family"), the head-change
//    plan rows awaiting confirmation by `planRow` ("confirm"),
//    `accentBar`, `transparent` scroll areas, person cards by `look`
//    ("member", "head", "focus", "focus_head", "deceased"), assistant cards
//    by `card` (their kind), theme cards by `current`, swatch blocks by
//    `swatch` (their colour), changelog cards and badges by `newest`, the
//    theme radio buttons by `themePick`;
//  - object names: HelinWindow, HelinContainer, Sidebar, ContentColumn,
//    TopBar, ShareButton, BackToHome, LoginPage, brand, login_card,
//    DialogWindow, DialogCard, DialogBody, DialogFooter, AssistantHomeInner,
//    FeatureCard, PersonCard, HeadBadge, CopyChip, CopyNotice, UpdateProgress,
//    ThemeCard, Swatch, ThemeList, ThemeReset, AutostartSwitch, LogCard,
//    LogList, VersionBadge, StageCell (a counter cell), MapFrame (the dark frame of the house map),
//    DocsForm (the documents page's certificate form),
//    the house map's list by `houseList`, and tables
//    with `helinTable`.
QString app_style_sheet();

// Sets a dynamic property the sheet selects on and re-polishes `widget`, so a
// look chosen after the widget was shown takes effect at once.
void set_look(QWidget* widget, const char* property, const QVariant& value);

// Gives `view` the table style Helin.Treeview: rows 36 px high, bold headings
// on `topbar`, selection white on `accent`.
void use_table_style(QTreeView* view);

// The one look of every secret entry (passwords, PINs): "*" for every typed
// character, with or without the style sheet.
void use_secret_look(QLineEdit* entry);

// A plain-text label (never rich text) in `font` and the sheet's `tone` (a
// palette role or a fixed tone, see app_style_sheet) on no background.
QLabel* plain_label(QWidget* parent, const QString& text, const QFont& font, const char* tone = "ink");

}  // namespace helin::client
