#pragma once

#include <algorithm>

namespace troven::host {

// The first screen row shown in a window of `window_rows` rows over a screen of
// `screen_rows`, moved from `top` as little as it can to keep the cursor's row in view.
// With `pinned_bottom` the screen's last row (the function-key row) stays on the window's
// last row, so the view moves over the rows above it. Both hosts' screens follow this rule.
inline int view_top(int top, int cursor_row, int screen_rows, int window_rows, bool pinned_bottom) {
  int window = window_rows - (pinned_bottom ? 1 : 0);
  int last_top = screen_rows - (pinned_bottom ? 1 : 0) - window;
  int cursor = std::min(cursor_row, screen_rows - (pinned_bottom ? 2 : 1));
  if (cursor < top) top = cursor;
  if (cursor >= top + window) top = cursor - window + 1;
  return std::clamp(top, 0, std::max(last_top, 0));
}

// The first screen row shown once the window has grown: as many of the rows in use (down to
// the last that shows something above the function-key row) as fit, the cursor's row still
// in view, so that no row stays hidden above blank ones.
template <class ShowsSomething>
int grown_view_top(int cursor_row, int screen_rows, int window_rows, bool pinned_bottom,
                   const ShowsSomething& shows_something) {
  int last = screen_rows - (pinned_bottom ? 2 : 1);
  while (last > 0 && !shows_something(last)) --last;
  int window = window_rows - (pinned_bottom ? 1 : 0);
  int bottom = std::max(cursor_row, last);
  return view_top(std::max(bottom - window + 1, 0), cursor_row, screen_rows, window_rows,
                  pinned_bottom);
}

// Where a window of `window_rows` rows stands over the screen: its first screen row, and
// whether the function-key row (the screen's last, while it shows something) is pinned to
// the window's last row. A window as tall as the screen shows it all; one that has `grown`
// shows what now fits; otherwise the view moves from `top` as little as it can to keep the
// cursor's row in view.
struct ViewPlace {
  int top = 0;
  bool pinned_bottom = false;
};

template <class ShowsSomething>
ViewPlace place_view(int top, bool grown, int cursor_row, int screen_rows, int window_rows,
                     const ShowsSomething& shows_something) {
  if (window_rows >= screen_rows) return {};
  bool pinned = window_rows > 1 && shows_something(screen_rows - 1);
  if (grown) {
    return {grown_view_top(cursor_row, screen_rows, window_rows, pinned, shows_something), pinned};
  }
  return {view_top(top, cursor_row, screen_rows, window_rows, pinned), pinned};
}

}  // namespace troven::host
