/*
 * Hooks the feature modules' actions, forms and windows into one main page through a single call,
 * which has to run before a list page is built, because a page shows buttons just for actions
 * registered by then.
 */
#include "client/shell/list_actions.h"

#include "client/actions/family_links.h"
#include "client/actions/household_wizards.h"
#include "client/actions/party_binding.h"
#include "client/actions/soft_delete.h"
#include "client/actions/villager_groups.h"
#include "client/cards/household_dossier.h"
#include "client/cards/resident_card.h"
#include "client/forms/record_forms.h"

namespace helin::client {

void register_list_actions(MainPage& main) {
  register_soft_delete(main);
  register_villager_group_actions(main);
  register_party_binding(main);
  register_record_forms(main);
  register_household_dossier(main);
  register_resident_card(main);
  register_family_links(main);
  register_household_wizards(main);
}

}  // namespace helin::client
