// The printable pages of the documents page: the A4 page of a stored
// document and the style preview of a template, both HTML written whole to
// the private temporary folder, and the print window that shows them and
// prints through Qt's print support. The page builders are pure functions.
#pragma once

#include <QPageLayout>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "client/net/json_util.h"

class QPrinter;
#ifdef HELIN_HAVE_WEBENGINE
class QWebEngineView;
#endif

namespace helin::client {

// The four print values of a template style.
struct PrintStyle {
  int font_size = 16;
  int title_size = 26;
  double line_height = 1.9;
  int margin_mm = 18;
};

// `text` with &, <, > and " as character references.
QString html_escape(const QString& text);
// A style record as printed: each absent, 0 or empty value takes its
// default; when any value is not a number, all four take their defaults.
// The three sizes are cut toward zero to whole numbers.
PrintStyle print_style_of(const Record& style);
// True for "data:image/(png|jpeg|gif|webp);base64," followed by Base64 characters only.
bool seal_url_ok(const std::string& url);
// The line height as the preview writes it: at least one fraction digit (1.9, 2.0).
QString line_height_text(double value);
// The key as it may stand in a preview's file name: only [A-Za-z0-9_-], else "x".
std::string preview_file_key(const std::string& key);

// The A4 page of a document detail (village, number, title, body, footer
// with the date and, when the detail carries an enabled, uploaded seal of
// the right form, the seal). It asks for printing 200 ms after loading.
std::string doc_print_page(const Record& detail);
// The style preview of `tpl` with `style`: the template's own body with its
// placeholders as written, no village, number, footer or seal, no automatic print.
std::string template_preview_page(const Record& tpl, const PrintStyle& style);

// The printer's page for a page written with `margin_mm`: A4 portrait with
// that margin on all four sides (cut to 0..100 mm, so that a stored style
// never asks for a page without room). The engine lays the page out inside
// the printer's margins and takes none from the page's own CSS.
QPageLayout print_page_layout(int margin_mm);

// Writes `html` whole as `name` in the private temporary folder (an
// earlier file of that name is replaced) and returns its path. Throws on failure.
std::filesystem::path write_print_page(const std::string& name, const std::string& html);

// The client's print window: the page rendered by Qt WebEngine. The page's
// print requests (its toolbar's "打印" and the automatic one after loading)
// open the print dialog with an A4 page of the page's margin
// (print_page_layout) and print the page as the engine lays it out for
// print: into a PDF file chosen in the dialog as the engine's own PDF, its
// text kept as text; on paper each page of that PDF as a picture over the
// whole sheet; a print that could not be made says so in a "打印失败" box.
// Deleted on close, or once its print has ended when closed during one; a
// print under way when its owner goes is still finished.
class PrintWindow : public QWidget {
  Q_OBJECT

 public:
  // Fills `printer` in place of the print dialog (false: do not print).
  // Tests set it to print into a PDF file; empty: the print dialog.
  using PrinterChoice = std::function<bool(QPrinter& printer)>;
  static PrinterChoice& printer_choice();

  PrintWindow(QWidget* owner, const std::filesystem::path& page, int margin_mm = PrintStyle{}.margin_mm);
  ~PrintWindow() override;
  // The print dialog (or the test's choice), then the print.
  void print_page();
#ifdef HELIN_HAVE_WEBENGINE
  QWebEngineView* view() const { return view_; }
#endif

 signals:
  void loaded(bool ok);
  void printed(bool ok);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void start_print();
  void print_ended(bool ok);

  int margin_mm_;
  std::shared_ptr<QPrinter> printer_;
  bool printing_ = false;
  bool delete_when_printed_ = false;  // closed during a print
#ifdef HELIN_HAVE_WEBENGINE
  QWebEngineView* view_ = nullptr;
#endif
};

// Shows `page` (written with `margin_mm`) in a new print window over
// `owner` (the default browser where Qt WebEngine is not part of the
// client); the window, or null.
PrintWindow* open_print_window(QWidget* owner, const std::filesystem::path& page,
                               int margin_mm = PrintStyle{}.margin_mm);

}  // namespace helin::client
