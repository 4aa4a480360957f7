// The action modules of the list pages: each registers the named list
// actions, forms and card actions it owns (soft_delete_selected, the record
// forms, open_selected_dossier, ...) on a new main page, before any list
// page is built, so the pages show their buttons.
#pragma once

namespace helin::client {

class MainPage;

void register_list_actions(MainPage& main);

}  // namespace helin::client
