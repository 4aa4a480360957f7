// The two reflow rules of the client's card grids, as pure functions so the
// column counts and widths can be checked without a window.
#pragma once

namespace helin::client {

struct GridShape {
  int columns = 0;
  int card_width = 0;
};

// Person-card grid of a given width (gap 8): columns = (W + 8) / (min + 8)
// held to 1..max_cols; card width = (W - 8 * (columns + 1)) / columns held to
// min..max.
GridShape person_grid_shape(int width, int min_card_w = 280, int max_card_w = 400, int max_cols = 4);

// Assistant-home card grid (cards 220..320 wide, gap 14): columns =
// (W + 14) / 234, at most the number of cards and at least 1.
GridShape home_card_shape(int width, int card_count);

inline constexpr int HOME_CARD_MIN_W = 220;
inline constexpr int HOME_CARD_MAX_W = 320;
inline constexpr int HOME_CARD_GAP = 14;

}  // namespace helin::client
