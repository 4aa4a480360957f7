/*
 * Fits a column count to the available width first, then derives the card width from it.
 */
#include "client/widgets/grid_reflow.h"

#include <algorithm>

namespace helin::client {

GridShape person_grid_shape(int width, int min_card_w, int max_card_w, int max_cols) {
  constexpr int gap = 8;
  GridShape s;
  s.columns = std::clamp((width + gap) / (min_card_w + gap), 1, std::max(1, max_cols));
  // Edge gaps count here but not above: width 856 with minimum 280 gives 3 columns, then 824 / 3 =
  // 274, raised to 280.
  s.card_width = std::clamp((width - gap * (s.columns + 1)) / s.columns, min_card_w, max_card_w);
  return s;
}

GridShape home_card_shape(int width, int card_count) {
  GridShape s;
  // Zero cards still give one column, which keeps the next division valid.
  s.columns = std::max(1, std::min((width + HOME_CARD_GAP) / (HOME_CARD_MIN_W + HOME_CARD_GAP), card_count));
  s.card_width =
      std::clamp((width - HOME_CARD_GAP * (s.columns + 1)) / s.columns, HOME_CARD_MIN_W, HOME_CARD_MAX_W);
  return s;
}

}  // namespace helin::client
