// The view window around a position (x, y): the 18 columns x - 8 .. x + 9 and
// the 14 rows y - 6 .. y + 7, bounds included. It is not symmetric about its
// centre. Bounds are computed in signed arithmetic wider than 16 bits, so
// that nothing wraps near the edges.
#pragma once

inline constexpr int kViewLeft = 8;   // columns towards smaller x
inline constexpr int kViewRight = 9;  // columns towards larger x
inline constexpr int kViewUp = 6;     // rows towards smaller y
inline constexpr int kViewDown = 7;   // rows towards larger y
inline constexpr int kViewWidth = kViewLeft + 1 + kViewRight;  // 18
inline constexpr int kViewHeight = kViewUp + 1 + kViewDown;    // 14

inline bool InViewWindow(long long px, long long py, long long cx, long long cy) {
  return px >= cx - kViewLeft && px <= cx + kViewRight && py >= cy - kViewUp && py <= cy + kViewDown;
}
