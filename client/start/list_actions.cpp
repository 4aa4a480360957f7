/*
 * Runs the registration functions of the list pages' action modules, one after another, on the
 * main page it is given. MainPage's constructor calls it once, before the first page is asked for.
 * MainPage keeps one entry per name, so if two modules registered the same name, the one further
 * down this list would take the place of the earlier.
 */
#include "client/start/list_actions.h"

#include "client/actions/list_transfer.h"
#include "client/actions/family_links.h"
#include "client/actions/household_wizards.h"
#include "client/actions/party_binding.h"
#include "client/actions/soft_delete.h"
#include "client/actions/villager_groups.h"
#include "client/actions/visit_attachment_actions.h"
#include "client/cards/benefit_dialog.h"
#include "client/cards/household_dossier.h"
#include "client/cards/resident_card.h"
#include "client/dialogs/status_dialogs.h"
#include "client/forms/record_forms.h"
#include "client/map/house_map_window.h"
#include "client/yibao/capture_detail.h"

namespace helin::client {

void register_list_actions(MainPage& main) {
  register_soft_delete(main);
  register_list_transfer(main);
  register_villager_group_actions(main);
  register_party_binding(main);
  register_record_forms(main);
  register_household_dossier(main);
  register_resident_card(main);
  register_status_dialogs(main);
  register_visit_attachment_actions(main);
  register_house_map(main);
  register_benefit_dialog(main);
  register_family_links(main);
  register_household_wizards(main);
  yibao::register_capture_detail(main);
}

}  // namespace helin::client
