/*
 * Turns the role colours in C into the application's look and offers helpers by which single
 * widgets take part in it. style_treeview applies style, palette, font and style sheet; the sheet
 * comes from app_style_sheet, which fills the colour placeholders of one long template and appends
 * generated rules. Widgets choose among those rules by object name or dynamic property: set_look
 * changes such a property and refreshes the widget, plain_label sets a tone, use_table_style marks
 * a table. Palette and sheet are snapshots of C, so a changed C shows there only after
 * style_treeview runs again.
 */
#include "client/app/style.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <utility>
#include <vector>

#include "client/app/kind_tables.h"

// The sheet's glyphs are resources of this static library: registered when
// the application is styled, since nothing else would pull their object
// file into a program.
static void init_look_images_resource() { Q_INIT_RESOURCE(look); }

namespace helin::client {

// Holds colour texts by role name. color looks here anew at each call and css goes through color,
// so neither has to be told when an entry changes.
Palette C;

// An unknown role gives black instead of an error, so a misspelt role name shows up as black on
// the screen and nowhere else.
QColor color(const char* role) {
  const auto it = C.find(role);
  return it == C.end() ? QColor(Qt::black) : QColor(QString::fromStdString(it->second));
}

// Going through QColor brings each notation to the one form #RRGGBB in capitals and drops any
// alpha: a palette entry "teal" would come out as "#008080", an unknown role as "#000000".
QString css(const char* role) { return color(role).name(QColor::HexRgb).toUpper(); }

QFont _font(int size, const char* weight) {
  QFont f(FONT_UI);
  f.setPointSize(size);
  // Only the exact word "bold" gives bold; any other weight text gives the normal weight.
  f.setBold(QString(weight) == "bold");
  return f;
}

QFont _display(int size, const char* weight) {
  QFont f = _font(size, weight);
  // The display family is taken only where it is installed; elsewhere the font stays the FONT_UI
  // one that _font made, with the same size and weight.
  if (QFontDatabase::hasFamily(FONT_DISPLAY)) f.setFamily(FONT_DISPLAY);
  return f;
}

void install_font_fallbacks() {
  const QStringList cjk = {"Noto Sans CJK SC", "Source Han Sans SC", "WenQuanYi Micro Hei", "Noto Sans"};
  // Qt tries these families in the listed order when the named one is missing, so the order is the
  // preference: the Chinese-capable fonts stand before plain Noto Sans.
  QFont::insertSubstitutions(FONT_UI, cjk);
  QFont::insertSubstitutions(FONT_DISPLAY, cjk);
}

namespace {

// Tones of labels that no theme changes.
const std::vector<std::pair<const char*, const char*>>& fixed_tones() {
  static const std::vector<std::pair<const char*, const char*>> tones = {
      {"brand", "#F4FFF9"}, {"slogan", "#FFE8B0"}, {"white", "#FFFFFF"}, {"warning", "#8B3A3A"}, {"caution", "#B45309"}};
  return tones;
}

// The sheet, with {role} standing for the palette's colour of that role.
constexpr const char* SHEET = R"(
QWidget#HelinWindow, QWidget#HelinContainer, QWidget#LoginPage, QWidget#ContentColumn { background: {bg}; }
QLabel { color: {ink}; }

QFrame#Sidebar { background: {sidebar}; border-right: 3px solid {accent}; }
QFrame#TopBar { background: {topbar}; border-bottom: 1px solid {line}; }
QFrame[accentBar="true"] { background: {accent}; border: none; }
QFrame[panel="18"] { background: {panel}; border: 1px solid {line}; border-radius: 18px; }
QFrame[panel="20"] { background: {panel}; border: 1px solid {line}; border-radius: 20px; }
QFrame#StageCell { background: {stat}; border: 1px solid {line}; border-radius: 10px; }
QPushButton[nav="true"] { background: transparent; color: {side_text}; border: none; border-radius: 12px;
  text-align: left; padding-left: 16px; }
QPushButton[nav="true"]:hover { background: {sidebar2}; }
QPushButton[nav="true"][active="true"] { background: {sidebar2}; color: #FFFFFF; }
QPushButton#ShareButton, QPushButton#SidebarPasswordButton { background: transparent; color: {accent_glow}; border: none; }
QPushButton[tab="true"] { background: #FFFFFF; color: {ink2}; border: 1px solid {line}; border-radius: 10px;
  padding: 0 14px; }
QPushButton[tab="true"]:hover { background: {accent_soft}; }
QPushButton[tab="true"][active="true"] { background: {accent}; color: #FFFFFF; border: none; font-weight: bold; }

QPushButton[helinKind="primary"] { background: {accent}; color: #FFFFFF; border: none; border-radius: 12px; }
QPushButton[helinKind="primary"]:hover { background: {accent_hover}; }
QPushButton[helinKind="primary"]:disabled { background: {muted}; color: #FFFFFF; }
QPushButton[helinKind="accent"] { background: {accent}; color: #FFFFFF; border: none; border-radius: 8px; padding: 0 8px; }
QPushButton[helinKind="accent"]:hover { background: {accent_hover}; }
QPushButton[helinKind="accent"]:disabled { background: {muted}; }
QPushButton[helinKind="ink"] { background: {ink}; color: #FFFFFF; border: none; border-radius: 8px; padding: 0 8px; }
QPushButton[helinKind="ink"]:hover { background: #122824; }
QPushButton[helinKind="danger"] { background: #8B3A3A; color: #FFFFFF; border: none; border-radius: 8px; padding: 0 8px; }
QPushButton[helinKind="danger"]:hover { background: #6F2E2E; }
QPushButton[helinKind="light"] { background: {accent_soft}; color: {ink}; border: none; border-radius: 8px; padding: 0 8px; }
QPushButton[helinKind="light"]:hover { background: #C9E2DB; }
QPushButton[helinSize="bar"] { border-radius: 10px; }
QPushButton#BackToHome { padding: 0 12px; }

QLineEdit { background: #FFFFFF; color: {ink}; border: 1px solid {line}; border-radius: 12px; padding: 0 12px; }
QLineEdit:read-only { background: {stat}; }
QLineEdit:focus { border: 1px solid {accent}; }
QLineEdit[field="list"] { border-radius: 10px; }
QLineEdit[field="compact"] { border-radius: 8px; padding: 0 8px; }
QPlainTextEdit, QTextEdit { background: #FFFFFF; color: {ink}; border: 1px solid {line}; border-radius: 10px; padding: 6px; }
QPlainTextEdit:focus, QTextEdit:focus { border: 1px solid {accent}; }
QPlainTextEdit:read-only, QTextEdit:read-only { border: 1px solid {line}; }
QComboBox { background: #FFFFFF; color: {ink}; border: 1px solid {line}; border-radius: 8px; padding: 0 8px; }
QComboBox:focus, QComboBox:on { border: 1px solid {accent}; }
QComboBox:disabled { background: {stat}; color: {muted}; }
QComboBox::drop-down { background: {accent}; border: none; width: 20px;
  border-top-right-radius: 8px; border-bottom-right-radius: 8px; }
QComboBox::drop-down:disabled { background: {muted}; }
QComboBox::down-arrow { image: url(:/look/combo_arrow.png); width: 10px; height: 6px; }
QComboBox QLineEdit { background: transparent; border: none; border-radius: 0; padding: 0; }
QComboBox QAbstractItemView { background: #FFFFFF; color: {ink}; border: 1px solid {line};
  selection-background-color: {accent}; selection-color: #FFFFFF; outline: none; }
QCheckBox { spacing: 6px; }
QCheckBox::indicator { width: 14px; height: 14px; border: 1px solid {muted}; border-radius: 4px; background: #FFFFFF; }
QCheckBox::indicator:hover { border: 1px solid {accent_hover}; }
QCheckBox::indicator:checked { background: {accent}; border: 1px solid {accent}; image: url(:/look/check_mark.png); }
QCheckBox::indicator:disabled { background: {stat}; border: 1px solid {line}; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 0; border: none; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 0; border: none; }
QScrollBar::handle:vertical { background: {line}; border-radius: 4px; min-height: 32px; margin: 1px 2px; }
QScrollBar::handle:horizontal { background: {line}; border-radius: 4px; min-width: 32px; margin: 2px 1px; }
QScrollBar::handle:hover { background: {muted}; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }

QWidget#brand { background: {sidebar}; }
QFrame#login_card { background: {panel}; border: 1px solid {line}; border-radius: 12px; }
QPushButton[modeSwitch="true"] { background: {panel}; color: {ink2}; border: 1px solid {line}; }
QPushButton[modeSwitch="true"]:checked { background: {accent}; color: #FFFFFF; border: 1px solid {accent}; }

QDialog#DialogWindow { background: {bg}; }
QFrame#DocsForm { background: {panel}; border: 1px solid {line}; border-radius: 12px; }
QFrame#DialogCard { background: {panel}; border: 1px solid {line}; border-radius: 14px; }
QScrollArea[transparent="true"] { background: transparent; border: none; }
QWidget#DialogBody, QWidget#DialogFooter, QWidget#AssistantHomeInner { background: transparent; border: none; }

QFrame[panel="stat"] { background: {stat}; border: 1px solid {line}; border-radius: 12px; }
QFrame[strip="title"] { background: #FFFFFF; border: 1px solid {line}; border-radius: 8px; }
QFrame[strip="plain"] { background: #FFFFFF; border: none; border-radius: 4px; }
QFrame[strip="export_page"] { background: #F5F7F6; border: none; border-radius: 8px; }
QSplitter#yibao_split::handle { background: {line}; }
QFrame[strip="family_head"] { background: #FFFFFF; border: 1px solid {line}; border-radius: 10px; }
QFrame[strip="family"] { background: #F7FBFA; border: 1px solid {line}; border-radius: 10px; }
QFrame[planRow="confirm"] { background: {accent_soft}; border: none; border-radius: 6px; }
QFrame#FeatureCard { background: {accent_soft}; border: 1px solid {line}; border-radius: 16px; }
QFrame#PersonCard { background: {card_member}; border: 1px solid {line}; border-radius: 12px; }
QFrame#PersonCard[look="head"] { background: {card_head}; border: 1px solid {card_head_line}; }
QFrame#PersonCard[look="focus"] { background: {accent_soft}; border: 2px solid {accent}; }
QFrame#PersonCard[look="focus_head"] { background: {card_head}; border: 2px solid {accent}; }
QFrame#PersonCard[look="deceased"] { background: {card_deceased}; border: 1px solid #C5CECA; }
QLabel#HeadBadge { color: #7A5A00; background: #FFF8E0; border-radius: 6px; }
QFrame#CopyChip { background: #FFFFFF; border: 1px solid {line}; border-radius: 8px; }
QLabel#CopyNotice { color: #FFFFFF; background: {ink}; border-radius: 8px; padding: 8px 14px; }

QPushButton[helinKind="outline"] { background: #FFFFFF; color: {accent}; border: 1px solid {line}; border-radius: 8px;
  padding: 0 8px; }
QPushButton[helinKind="outline"]:hover { background: {accent_soft}; }
QPushButton[helinKind="gold"] { background: #C8922A; color: #FFFFFF; border: none; border-radius: 8px; padding: 0 8px; }
QPushButton[helinKind="gold"]:hover { background: #A67820; }
QFrame#MapFrame { background: #111111; border: none; border-radius: 12px; }
QListView[houseList="true"] { background: transparent; border: none; }
QDialog#UpdateProgress { background: {panel}; }

QFrame#ThemeCard { background: {panel}; border: 1px solid {line}; border-radius: 14px; }
QFrame#ThemeCard[current="true"] { background: {accent_soft}; border: 2px solid {accent}; }
QFrame#Swatch { border: none; border-radius: 6px; }
QWidget#ThemeList, QWidget#LogList, QWidget#VillageColumn { background: transparent; }
QRadioButton[themePick="true"] { color: {ink2}; background: transparent; spacing: 6px; }
QRadioButton[themePick="true"]::indicator { width: 14px; height: 14px; border-radius: 8px; border: 1px solid {line};
  background: #FFFFFF; }
QRadioButton[themePick="true"]::indicator:hover { border: 1px solid {accent_hover}; }
QRadioButton[themePick="true"]::indicator:checked { background: {accent}; border: 1px solid {accent}; }
QPushButton#ThemeReset { background: {accent_soft}; color: {ink}; border: none; border-radius: 8px; padding: 0 12px; }
QPushButton#ThemeReset:hover { background: #E8C8C4; }
QCheckBox#AutostartSwitch { color: {ink}; background: transparent; spacing: 12px; }
QCheckBox#AutostartSwitch::indicator { width: 40px; height: 22px; border-radius: 11px; border: none; background: {line};
  padding: 0 2px; image: url(:/look/switch_knob.png); image-position: left; }
QCheckBox#AutostartSwitch::indicator:hover { border: none; }
QCheckBox#AutostartSwitch::indicator:checked { background: {accent}; image-position: right; }
QFrame#LogCard { background: {panel}; border: 1px solid {line}; border-radius: 14px; }
QFrame#LogCard[newest="true"] { background: #F4FAF8; }
QLabel#VersionBadge { color: #FFFFFF; background: {ink2}; border-radius: 8px; padding: 0 5px; }
QLabel#VersionBadge[newest="true"] { background: {accent}; }

QWidget#WorkbenchInner, QWidget#WorkbenchGroups, QWidget#StatGroupCell, QWidget#StatGroupBody,
QWidget#WorkbenchCardHead, QWidget#WorkbenchCardBody { background: transparent; border: none; }
QFrame#SloganBar { background: {accent}; border: 1px solid {accent_glow}; border-radius: 14px; }
QPushButton#SloganNext { background: {accent_glow}; color: #1A1212; border: none; border-radius: 8px; }
QPushButton#SloganNext:hover { background: #B8942A; }
QFrame#WorkbenchCard, QFrame#WorkbenchTodos, QFrame#WorkbenchNotices {
  background: {stat}; border: 1px solid {line}; border-radius: 14px; }
QFrame#WorkbenchTeamCell { background: #FFFFFF; border: 1px solid {line}; border-radius: 10px; }
QPushButton#WorkbenchMore { background: transparent; color: {accent}; border: none; border-radius: 6px; }
QPushButton#WorkbenchMore:hover { background: {accent_soft}; }
QPushButton#WorkbenchTodo { background: transparent; color: {ink}; border: none; border-radius: 6px;
  text-align: left; padding: 0 6px; }
QPushButton#WorkbenchTodo[urgent="true"] { color: #8B3A3A; }
QPushButton#WorkbenchTodo:hover { background: #F5E6E6; }
QPushButton#WorkbenchNotice { background: transparent; color: {ink2}; border: none; border-radius: 6px;
  text-align: left; padding: 0 6px; }
QPushButton#WorkbenchNotice:hover { background: {accent_soft}; }
QPlainTextEdit#NoticeText { background: #FFFFFF; color: {ink}; border: 1px solid {line}; border-radius: 8px; }
QPlainTextEdit#NoticeContent { background: #FFFFFF; color: {ink}; border: 1px solid {line}; border-radius: 8px; }
QCheckBox#NoticePinned { color: {accent}; }

QFrame#StatGroupCard { background: #FFFFFF; border: 1px solid {line}; border-radius: 12px; }
QFrame#StatRow { background: transparent; border: none; }
QLabel#StatGroupTitle, QLabel#StatRowValue { color: {accent}; background: transparent; }
QLabel#StatRowLabel { color: {ink2}; background: transparent; }
QWidget#ReportsInner { background: transparent; border: none; }
QWidget#DashboardInner { background: transparent; border: none; }
QFrame#DashCard { background: {stat}; border: 1px solid {line}; border-radius: 14px; }
QFrame#DashCard[acting="true"] { border: 1px solid {accent}; }
QLabel#DashCardTitle { color: {muted}; background: transparent; border: none; }
QLabel#DashCardValue { color: {accent}; background: transparent; border: none; }
QFrame#BarBox { background: {stat}; border: 1px solid {line}; border-radius: 14px; }
QFrame#BarRow { background: transparent; border: none; }
QLabel#BarBoxTitle { color: {ink}; background: transparent; border: none; }
QLabel#BarLabel { color: {ink2}; background: transparent; border: none; }
QLabel#BarValue { color: {ink}; background: transparent; border: none; }
QLabel#BarValue[acting="true"] { color: {accent}; }
QFrame#BarTrack { background: {line}; border: none; border-radius: 6px; }
QFrame#BarFill { background: {accent}; border: none; border-radius: 6px; }

QPushButton#ScreenOpen { border-radius: 12px; }
QWidget#AnalyticsScreen, QWidget#ScreenHead, QWidget#ScreenTotals { background: #0B1F1C; }
QFrame#ScreenCard { background: #12352F; border: 1px solid #1E4A42; border-radius: 12px; }
QFrame#ScreenPanel { background: #12352F; border: none; border-radius: 12px; }
QWidget#ScreenBarRow { background: transparent; }
QLabel[screen="bright"] { color: #E8FFF6; background: transparent; border: none; }
QLabel[screen="caption"] { color: #7CB8A8; background: transparent; border: none; }
QLabel[screen="refresh"] { color: #6A9E92; background: transparent; border: none; }
QLabel[screen="bar"] { color: #A7D4C8; background: transparent; border: none; }
QFrame#ScreenTrack { background: #1A3D36; border: none; border-radius: 7px; }
QFrame#ScreenBar { border: none; border-radius: 7px; }
QFrame#ScreenBar[bar="age"], QFrame#ScreenBar[bar="grid"] { background: #2FA88A; }
QFrame#ScreenBar[bar="special"] { background: #3DB8A0; }
QFrame#ScreenBar[bar="trend"] { background: #4AC4B0; }
QPushButton#ScreenClose { background: #1A3D36; color: #E8FFF6; border: none; border-radius: 8px; }
QPushButton#ScreenClose:hover { background: #245248; }

QTreeView[helinTable="true"] { background: {panel}; color: {ink}; border: none; }
QTreeView[helinTable="true"]::item:selected { background: {accent}; color: #FFFFFF; }
QTreeView[helinTable="true"] QHeaderView { background: {topbar}; border: none; }
QTreeView[helinTable="true"] QHeaderView::section {
  background: {topbar}; color: {ink2}; border: none; padding: 12px 10px; font-weight: bold; }
QTreeView[helinTable="true"] QHeaderView::section:hover { background: {accent_soft}; }
)";

}  // namespace

// Builds the whole sheet from C in layers: the template with its colours filled in, then one rule
// per label tone, per swatch colour and per assistant card. A card's rule names both the object
// and its card property, so it is more specific than the template's QFrame#FeatureCard rule and
// wins; a card with an empty tone gets no rule and keeps the template's {accent_soft}.
QString app_style_sheet() {
  QString sheet = QString::fromUtf8(SHEET);
  // The closing brace is part of the searched text, so {accent} never matches inside {accent_soft}
  // and the order of ROLES does not matter. The sheet's own block braces are followed by a space
  // and are left alone. A placeholder whose role is not in ROLES would stay in the sheet as it is,
  // so a new role used in the template must be listed there too.
  for (const char* role : ROLES) sheet.replace(QString("{%1}").arg(role), css(role));
  // One colour per label tone, after the generic label rule so a tone wins.
  auto tone_rule = [&sheet](const QString& tone, const QString& colour) {
    // For tone "muted" this adds a rule for QLabel[tone="muted"]. A template rule that names a
    // label's object, such as QLabel#DashCardTitle, is more specific and still beats the tone.
    sheet += QString("QLabel[tone=\"%1\"] { color: %2; background: transparent; border: none; }\n").arg(tone, colour);
  };
  for (const char* role : ROLES) tone_rule(role, css(role));
  // These come after the role tones with equal specificity, so a fixed tone would win over a role
  // of the same name.
  for (const auto& [tone, colour] : fixed_tones()) tone_rule(tone, colour);
  // The theme chooser's swatch blocks, each in its own colour.
  QStringList swatches;
  // Collects the colours of every theme, not just the one in use, because the sheet must cover
  // each block the chooser can show. A colour shared by several themes is kept once. The
  // comparison is by exact text, so two spellings of one colour count as two.
  for (const Theme& t : THEMES())
    for (const std::string& colour : t.swatch)
      if (!swatches.contains(QString::fromStdString(colour))) swatches << QString::fromStdString(colour);
  // The colour text is both the selector's value and the background, so a swatch frame must carry
  // its swatch property spelt exactly as in the theme table, letter case included. The single arg
  // call fills both %1 marks.
  for (const QString& colour : swatches)
    sheet += QString("QFrame#Swatch[swatch=\"%1\"] { background: %1; }\n").arg(colour);
  // The assistant cards, each in its own tone.
  for (const NavMenu& m : NAV_MENUS())
    for (const FeatureCard& card : m.feature_cards)
      if (!card.tone.empty())
        sheet += QString("QFrame#FeatureCard[card=\"%1\"] { background: %2; }\n")
                     .arg(QString::fromStdString(card.kind), QString::fromStdString(card.tone));
  return sheet;
}

// Changes a property that the sheet's selectors test and makes the change visible. Qt works out
// which rules match when a widget is polished, so setting the property alone would leave the old
// look. Only this widget is polished again; its children are not touched.
void set_look(QWidget* widget, const char* property, const QVariant& value) {
  // An unchanged value returns early, which spares the polishing when callers set the same state
  // over and over. A property that was never set reads as an invalid QVariant and so counts as
  // different from a real value.
  if (widget->property(property) == value) return;
  widget->setProperty(property, value);
  // The new value must already be in place here, since polish matches the rules against the
  // properties as they stand at that moment.
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
  widget->update();
}

// Applies the whole look to the application, not only to tree views: base style, palette, font,
// then the sheet. It can be called again after C has changed; the resource registration is the one
// step that runs only the first time.
void style_treeview(QApplication& app) {
  // The comma expression turns a call without a result into an initializer, so the static runs it
  // exactly once. It stands before the sheet is set because the sheet loads its arrow, check mark
  // and switch knob from :/look/. The called function is defined outside the namespace, where
  // Q_INIT_RESOURCE has to be used.
  static const bool glyphs_registered = (init_look_images_resource(), true);
  (void)glyphs_registered;
  // The application takes ownership of the style object. If Fusion cannot be created, the current
  // style stays and the rest is applied on top of it.
  if (QStyle* fusion = QStyleFactory::create("Fusion")) app.setStyle(fusion);
  // The palette serves whatever the sheet has no rule for, such as placeholder text and links.
  // setColor without a colour group sets the active, inactive and disabled groups alike, so a
  // disabled widget looks different only where the sheet says so.
  QPalette p;
  p.setColor(QPalette::Window, color("bg"));
  p.setColor(QPalette::WindowText, color("ink"));
  p.setColor(QPalette::Base, color("panel"));
  p.setColor(QPalette::AlternateBase, color("stat"));
  p.setColor(QPalette::Text, color("ink"));
  p.setColor(QPalette::PlaceholderText, color("muted"));
  p.setColor(QPalette::Button, color("panel"));
  p.setColor(QPalette::ButtonText, color("ink"));
  p.setColor(QPalette::Highlight, color("accent"));
  // White is fixed here, as it is for selected rows and selected combo box entries in the sheet,
  // so a theme's accent has to be dark enough to carry white text.
  p.setColor(QPalette::HighlightedText, QColor("#FFFFFF"));
  p.setColor(QPalette::ToolTipBase, color("panel"));
  p.setColor(QPalette::ToolTipText, color("ink"));
  p.setColor(QPalette::Link, color("accent"));
  app.setPalette(p);
  // The template names no font family or size, only a bold weight in two places, so this font
  // holds for every widget that is not given one by setFont.
  app.setFont(_font());
  // Builds the sheet from C as it is now; setting it makes Qt restyle the widgets that already
  // exist, which is how a new theme reaches open windows.
  app.setStyleSheet(app_style_sheet());
}

namespace {

// Fixes the row height: style-sheet heights are not honoured by every item
// view, a delegate's size hint is.
class RowHeightDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Keeps the width the base class works out and replaces only the height, so each row is 36
  // pixels high whatever its font or content would ask for.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    s.setHeight(36);
    return s;
  }
};

}  // namespace

// Gives a tree view the look of a flat table. It works on a view made before or after the
// application was styled, because the view is polished again at the end.
void use_table_style(QTreeView* view) {
  // The sheet's table rules, those for the header inside the view included, all hang on this
  // property; without it the view would keep the plain Fusion look.
  view->setProperty("helinTable", true);
  // Only a view without a name gets the common one. A name the caller has set is kept, so several
  // tables may share "Helin.Treeview" and it does not identify one of them.
  view->setObjectName(view->objectName().isEmpty() ? "Helin.Treeview" : view->objectName());
  view->setFont(_font(10));
  // Lets the view measure one row and use that height for all, which spares long lists a size
  // query per row. It holds true because RowHeightDelegate gives every row the same height.
  view->setUniformRowHeights(true);
  // Drops the space and the arrows for expanding top-level rows, which a flat list has no use for.
  view->setRootIsDecorated(false);
  view->setAlternatingRowColors(false);
  view->setFrameShape(QFrame::NoFrame);
  // A view does not take ownership of its delegate, so the view is passed as the parent and
  // deletes it at its own end.
  view->setItemDelegate(new RowHeightDelegate(view));
  view->header()->setFont(_font(10, "bold"));
  // Keeps the headings steady; otherwise the header would mark the sections of the selected cells.
  view->header()->setHighlightSections(false);
  // Re-polish so the property selector applies to a view made before the call.
  view->style()->unpolish(view);
  view->style()->polish(view);
}

namespace {

// The application's style with "*" as the password character: a secret
// entry shows the same star with the style sheet (which draws everything
// else of the entry over it) and without (the unlock window at start-up).
class SecretEntryStyle : public QProxyStyle {
 public:
  // QProxyStyle takes ownership of the base, so it must be a style object of its own and not the
  // one the application is using.
  explicit SecretEntryStyle(QStyle* base) : QProxyStyle(base) {}
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returned) const override {
    // The hint is returned as a character code, 42 for the star. Every other hint goes on to the
    // base style, so nothing else about the entry changes.
    if (hint == SH_LineEdit_PasswordCharacter) return '*';
    return QProxyStyle::styleHint(hint, option, widget, returned);
  }
};

}  // namespace

// Hides what is typed and makes the hiding character a star. The entry's text itself is unchanged
// and is still read with text().
void use_secret_look(QLineEdit* entry) {
  // One style for every secret entry, living as long as the application.
  static QPointer<SecretEntryStyle> secret_style;
  // QPointer falls back to null when the style is deleted together with the application object, so
  // a later application in the same process would get a new style instead of a dangling pointer.
  if (!secret_style) {
    // Creates a second style of the kind the application reports by name, because the proxy will
    // own it and delete it. The choice is made at the first call and then kept.
    secret_style = new SecretEntryStyle(QStyleFactory::create(QApplication::style()->name()));
    // setStyle on a widget does not transfer ownership, so without a parent nobody would delete
    // the shared style; no single entry may own it, since the others go on using it.
    secret_style->setParent(qApp);
  }
  entry->setEchoMode(QLineEdit::Password);
  entry->setStyle(secret_style);
}

// Makes a label in one of the sheet's tones. The parent owns the label; with a null parent that
// falls to the caller. A tone for which the sheet has no rule leaves the label in the generic
// {ink} colour.
QLabel* plain_label(QWidget* parent, const QString& text, const QFont& font, const char* tone) {
  auto* label = new QLabel(text, parent);
  // By default a label guesses whether its text is rich text. Fixed to plain text, a stored value
  // such as "<b>A</b>" appears with its tags as typed instead of as a bold A.
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  // The label is new and not yet polished, so setting the property is enough here. To change the
  // tone of a label already on screen, use set_look, which polishes it again.
  label->setProperty("tone", tone);
  return label;
}

}  // namespace helin::client
