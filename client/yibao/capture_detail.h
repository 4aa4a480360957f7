// The two windows over what the capture store holds: the detail window of
// one person (the three result pages as tables), opened by ID number from
// the check page and from the cards' "医保结果", and the export dialog
// "导出医保收录" that writes chosen pages and columns of chosen persons to a
// workbook. Both read the store on the UI thread.
#pragma once

#include <QString>

#include <functional>
#include <string>
#include <vector>

class QDialog;
class QWidget;

namespace helin::client {
class MainPage;
}

namespace helin::client::yibao {

// The detail window's width on a screen `screen_width` pixels wide (0: not
// known, read as 1400): 88 % of it, at least 1280, at most the screen less 40.
int detail_window_width(int screen_width);

// The detail window of the person with this ID number, modal over `owner`
// and deleted on close; null when a message said why not (the check off, a
// blank number, nobody captured under it). `name` is the one shown, else the
// stored one.
QDialog* _yibao_show_detail_by_id_card(QWidget* owner, const std::string& id_card, const std::string& name = "");

// Asks for the workbook's file; "" when cancelled.
using ExportPathChooser = std::function<QString(QWidget* parent, const QString& proposed)>;
// The file dialog "导出 Excel" for *.xlsx.
ExportPathChooser default_export_path_chooser();

// The export dialog for these store persons, modal over `owner`, deleted on close.
QDialog* capture_export_dialog(QWidget* owner, std::vector<long long> person_ids, ExportPathChooser choose);

// The cards' "医保结果": the detail window of the card's person, while the check is on.
void register_capture_detail(MainPage& main);

}  // namespace helin::client::yibao
