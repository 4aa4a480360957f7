// The client's look: the palette C, the two font factories, the one
// application style sheet and the table style Helin.Treeview.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include "client/app/themes.h"

class QApplication;
class QLabel;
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
// The application style sheet text built from C.
QString app_style_sheet();

// Gives `view` the table style Helin.Treeview: rows 36 px high, bold headings
// on `topbar`, selection white on `accent`.
void use_table_style(QTreeView* view);

// A plain-text label (never rich text) in `font` and colour `color_css` on
// a transparent background.
QLabel* plain_label(QWidget* parent, const QString& text, const QFont& font, const QString& color_css);

}  // namespace helin::client
