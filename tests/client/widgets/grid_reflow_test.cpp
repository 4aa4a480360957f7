/*
 * Checks how many cards go in a row and how wide each one is for a given space, first for person
 * cards, then for home cards, on plain functions with no widget built.
 */
#include "client/widgets/grid_reflow.h"

#include <gtest/gtest.h>

namespace helin::client {
namespace {

TEST(GridReflow, PersonCardGrid) {
  struct Case {
    int width, columns, card_width;
  } cases[] = {
      {1300, 4, 315}, {600, 2, 288}, {2000, 4, 400}, {280, 1, 280}, {100, 1, 280}, {567, 1, 400}, {575, 2, 280}, {576, 2, 280},
  };
  for (const Case& c : cases) {
    const GridShape s = person_grid_shape(c.width);
    EXPECT_EQ(s.columns, c.columns) << c.width;
    EXPECT_EQ(s.card_width, c.card_width) << c.width;
  }
  // The last argument caps the columns; the same 2000 pixels gave four above.
  EXPECT_EQ(person_grid_shape(2000, 280, 400, 2).columns, 2);
}

TEST(GridReflow, AssistantHomeCards) {
  struct Case {
    int width, cards, columns, card_width;
  } cases[] = {
      {800, 7, 3, 248}, {468, 7, 2, 220}, {300, 7, 1, 272}, {2000, 3, 3, 320}, {100, 7, 1, 220}, {800, 0, 1, 320},
  };
  // Three cards on 2000 pixels take three columns, and no cards at all still give one.
  for (const Case& c : cases) {
    const GridShape s = home_card_shape(c.width, c.cards);
    EXPECT_EQ(s.columns, c.columns) << c.width << "/" << c.cards;
    EXPECT_EQ(s.card_width, c.card_width) << c.width << "/" << c.cards;
  }
}

}  // namespace
}  // namespace helin::client
