/*
 * Draws the replay editor's status line, side panel and time line strip, and turns mouse events on
 * them into calls on the ReplayEditor. The side panel is immediate in style: layout rebuilds its
 * controls from the editor's state, and drawing, tooltips and mouse hits all work from that same
 * list, so they agree on positions. A hit control goes by its id through press, which changes the
 * editor and marks the side panel dirty. Per frame, placement runs first, then the three drawings,
 * then the tooltip; the scroll offset and the drag state are shared between drawing and input.
 */
#include "mod/replay_editor_panel.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/viewport.h"
#include "engine/assets/font.h"
#include "engine/input/input.h"
#include "mod/replay_editor.h"
#include "mod/screen_panel.h"
#include "mod/spectator.h"
#include "mod/spectator_replay.h"
#include "world/sky/day_night.h"

namespace vt {

namespace {

using TS = CanvasTexture::TextStyle;
const Color C_BUTTON{0.19f, 0.21f, 0.25f, 1.0f};
const Color C_TEXT{0.92f, 0.92f, 0.92f, 1.0f};
const Color C_DIM{0.6f, 0.62f, 0.66f, 1.0f};
const Color C_TRACK{0.25f, 0.26f, 0.3f, 1.0f};
constexpr float PAD = 12.0f;
constexpr float ROW = 26.0f;
// Height kept free under the side panel for the strip. In a 720 pixel high view the side panel
// starts at 12 and is 720 - 12 - 112 = 596 high, so it ends at 608.
constexpr float SIDE_BOTTOM = 112.0f;

TS style(int size, Color c = C_TEXT, CanvasTexture::HAlign h = CanvasTexture::HAlign::LEFT,
         CanvasTexture::VAlign v = CanvasTexture::VAlign::CENTER) {
  TS s;
  s.font_size = size;
  s.color = c;
  s.h_align = h;
  s.v_align = v;
  return s;
}

// The soft-cornered look: a box with its corners cut by one pixel.
void soft_box(CanvasTexture* c, Vec2 at, Vec2 size, const Color& col) {
  // Under 3 pixels there is no middle left once the corners are cut: a width of 2 would give a
  // middle of 0. Such boxes are filled plain.
  if (size.x < 3.0f || size.y < 3.0f) {
    c->fill_rect(at, size, col);
    return;
  }
  // The middle takes the full height and the two outer columns lose a pixel at top and bottom. A
  // 10 by 6 box becomes an 8 by 6 middle with a 1 by 4 column on either side. The parts don't
  // overlap, so a translucent colour isn't blended twice.
  c->fill_rect(at + Vec2(1.0f, 0.0f), Vec2(size.x - 2.0f, size.y), col);
  c->fill_rect(at + Vec2(0.0f, 1.0f), Vec2(1.0f, size.y - 2.0f), col);
  c->fill_rect(at + Vec2(size.x - 1.0f, 1.0f), Vec2(1.0f, size.y - 2.0f), col);
}

}  // namespace

// The child nodes are handed over to add_child and the pointers kept here don't own them. The
// editor is also a plain pointer and may be null; the draw helpers use it unchecked and rely on
// frame having tested it.
ReplayEditorPanel::ReplayEditorPanel(ReplayEditor* editor) : Node3D("ReplayEditorPanel"), _ed(editor) {
  set_over_world(true);
  // Over the spectator's overlay.
  _status = add_child(std::make_unique<ScreenPanel>("EditorStatus", ScreenPanel::PRIORITY + 1));
  _side = add_child(std::make_unique<ScreenPanel>("EditorSide", ScreenPanel::PRIORITY + 1));
  _strip = add_child(std::make_unique<ScreenPanel>("Timeline", ScreenPanel::PRIORITY + 1));
  _tip = add_child(std::make_unique<ScreenTip>("EditorTip"));
}

// ---------------------------------------------------------------- timeline maths

float ReplayEditorPanel::x_of(double t, float w, double length) {
  // Leaves 8 pixels free at either end of the strip. With w = 1016 and a length of 100 s, t = 50
  // lands on 8 + 1000 * 0.5 = 508. The lower bound on length avoids a division by zero for an
  // empty replay.
  return 8.0f + (w - 16.0f) * float(t / std::max(length, 0.001));
}

// The inverse of x_of, limited to the replay: with w = 1016 and 100 s, x = 508 gives 50 s, and a
// pointer dragged past either end gives 0 or the full length.
double ReplayEditorPanel::t_of(float x, float w, double length) {
  return std::clamp(double(x - 8.0f) / std::max(double(w) - 16.0, 1.0), 0.0, 1.0) * length;
}

// Takes the first spacing that puts ticks at least 70 pixels apart, so that their labels have
// room. With w = 1016 and 100 s, 1 s is 10 pixels and 5 s is 50, so 10 s (100 pixels) is chosen.
// Very long replays fall back to 600 s even if that is tighter.
double ReplayEditorPanel::tick_spacing(float w, double length) {
  for (double s : {1.0, 5.0, 10.0, 30.0, 60.0, 120.0, 300.0, 600.0})
    if (x_of(s, w, length) - x_of(0.0, w, length) >= 70.0f) return s;
  return 600.0;
}

// Index of the first key whose marker lies within MARKER_NEAR pixels of x, or -1. Where markers
// overlap, the lower index wins, not the nearest. x is measured inside the strip's 8 pixel border,
// as in x_of.
int ReplayEditorPanel::key_near(float x) const {
  if (!_ed) return -1;
  for (int i = 0; i < int(_ed->keys.size()); ++i)
    if (std::fabs(x_of(_ed->keys[size_t(i)].t, strip_w(), _ed->length()) - x) <= MARKER_NEAR) return i;
  return -1;
}

// The unit depends on the parameter: whole degrees for the angles, a bare two-decimal number for
// rot and smooth, and metres for everything else, so a dist of 4.5 reads "4.5 m".
std::string ReplayEditorPanel::value_text(const std::string& k, float v) {
  if (k == "yaw" || k == "pitch" || k == "fov") return strf("%d°", int(std::lround(v)));
  if (k == "rot" || k == "smooth") return strf("%.2f", v);
  return strf("%.1f m", v);
}

float ReplayEditorPanel::snapped(const Slider& s, float v) {
  // Must come before the clamp, because std::clamp lets a NaN through unchanged.
  if (!std::isfinite(v)) v = s.lo;
  v = std::clamp(v, s.lo, s.hi);
  float n = std::round((v - s.lo) / s.step);
  // Clamped again because the range need not be a whole number of steps: with lo 0, hi 1 and step
  // 0.4, a value of 1 rounds to 3 steps, which is 1.2, and is brought back to 1.
  return std::clamp(s.lo + n * s.step, s.lo, s.hi);
}

// The inner width of the strip, without its 8 pixel border on both sides. It must equal the width
// _draw_strip uses, or clicks would miss the drawn markers. 1000 stands in until the strip has a
// size.
float ReplayEditorPanel::strip_w() const {
  return _strip && _strip->size().x > 1.0f ? _strip->size().x - 16.0f : 1000.0f;
}

// Wraps in two passes. Each given line is first broken only at triple spaces, which keeps phrases
// whole; a phrase still too wide is then broken at single spaces. A single word wider than the
// width stays whole on its own line, and empty lines in the text are dropped.
std::string ReplayEditorPanel::wrapped(const std::string& text, float width, int size) {
  auto fits = [&](const std::string& t) { return CanvasTexture::text_width(t, "", size) <= width; };
  // Splits s at sep; the pieces are rejoined with sep where they fit on one line.
  auto fill = [&](const std::vector<std::string>& pieces, const std::string& sep, std::vector<std::string>& lines) {
    std::string line;
    for (const std::string& piece : pieces) {
      if (line.empty()) line = piece;
      else if (fits(line + sep + piece)) line += sep + piece;
      else {
        lines.push_back(line);
        line = piece;
      }
    }
    // The last line is still pending when the pieces run out.
    if (!line.empty()) lines.push_back(line);
  };
  auto split = [](const std::string& s, const std::string& sep) {
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t k; (k = s.find(sep, at)) != std::string::npos; at = k + sep.size()) out.push_back(s.substr(at, k - at));
    out.push_back(s.substr(at));
    return out;
  };
  std::vector<std::string> lines;
  for (const std::string& given : split(text, "\n")) {
    std::vector<std::string> grouped;
    fill(split(given, "   "), "   ", grouped);
    for (const std::string& g : grouped) {
      if (fits(g)) lines.push_back(g);
      else fill(split(g, " "), " ", lines);
    }
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

// Tries each size from the largest down and returns the first that fits. The smallest is returned
// unmeasured, so text at STATUS_LEAST can still be wider than the room given.
int ReplayEditorPanel::status_size(const std::string& text, float width) {
  for (int size = STATUS_SIZE; size > STATUS_LEAST; --size)
    if (CanvasTexture::text_width(text, "", size) <= width) return size;
  return STATUS_LEAST;
}

// The clock stands 5 pixels right of the playhead and flips to its left when it would run off the
// strip. With w = 1000, head = 950 and a label 60 wide, the right side would end at 1015, so the
// label starts at 950 - 5 - 60 = 885.
float ReplayEditorPanel::head_label_x(float head, float label_w, float w) {
  const float right = head + 5.0f;
  return right + label_w <= w ? right : std::max(0.0f, head - 5.0f - label_w);
}

// ---------------------------------------------------------------- refreshing

void ReplayEditorPanel::refresh_transport() { _side_dirty = true; }

void ReplayEditorPanel::refresh_tod() {
  quiet = true;
  Spectator* s = _ed ? _ed->spec : nullptr;
  // A preset moves the slider to that preset's value, and LIVE moves it to the sky's current time,
  // or to 0.5 without a sky. Any other time_i leaves the slider where it was.
  int ti = s ? s->time_i : Spectator::LIVE;
  if (ti >= 0 && ti < Spectator::LIVE) tod_slider = Spectator::TIMES[size_t(ti)].value;
  else if (ti == Spectator::LIVE) tod_slider = (s && s->day_night) ? s->day_night->time : 0.5f;
  quiet = false;
  _side_dirty = true;
}

void ReplayEditorPanel::refresh_sliders() { _side_dirty = true; }

void ReplayEditorPanel::refresh_all() {
  // The side panel is drawn from the editor's state, so a refresh changes nothing of it.
  quiet = true;
  quiet = false;
  refresh_tod();
  _side_dirty = true;
}

// ---------------------------------------------------------------- layout

std::vector<ReplayEditorPanel::Control> ReplayEditorPanel::layout() const {
  // Positions are in the panel's content, before scrolling; whoever uses them applies scroll.
  // Order matters in two ways: the first control under the pointer wins a hit, and the last one
  // added fixes the content height for scrolling.
  std::vector<Control> out;
  if (!_ed) return out;
  const ReplayEditor& e = *_ed;
  float y = 10.0f;
  const float x0 = 12.0f, w = PANEL_W - 24.0f;
  // Every field named, the tooltip set after by tip().
  auto add = [&](Control::Kind kind, std::string id, float x, float cy, float cw, float ch, std::string text = {},
                 bool on = false, float value = 0.0f, Color color = C_TEXT) {
    Control c;
    c.kind = kind;
    c.id = std::move(id);
    c.x = x;
    c.y = cy;
    c.w = cw;
    c.h = ch;
    c.text = std::move(text);
    c.on = on;
    c.value = value;
    c.color = color;
    out.push_back(std::move(c));
  };
  auto title = [&](const std::string& t) {
    add(Control::TITLE, "", x0, y, w, 18.0f, t, false, 0.0f, C_ACCENT);
    y += 22.0f;
  };
  title("REPLAY EDITOR");
  const char* tl[7] = {"|<", "<|", "<<", e.playing ? "||" : ">", ">>", "|>", ">|"};
  const char* ids[7] = {"start", "back", "rev", "play", "fwd", "step", "end"};
  const char* tips[7] = {"Jump to start (Home)", "Step one frame back (,)", "Play in reverse, faster each click (Down / R)",
                         "Play / pause (Space)", "Play forward, faster each click (Up)", "Step one frame forward (.)",
                         "Jump to end (End)"};
  // Writes to the control added last, so it has to follow its add call directly.
  auto tip = [&](std::string t) { out.back().tip = std::move(t); };
  float bx = x0;
  for (int i = 0; i < 7; ++i) {
    float bw = i == 3 ? 56.0f : 44.0f;
    add(Control::BUTTON, ids[i], bx, y, bw, 28.0f, tl[i]);
    tip(tips[i]);
    bx += bw + 4.0f;
  }
  y += 32.0f;
  add(Control::LABEL, "speed", x0, y, w, 20.0f,
                 strf("Speed  %.1fx%s", e.speed(), e.speed() < 0.0 ? "   (reverse)" : ""));
  tip("Playback speed: Up / Down (-4x .. 4x), R reverses");
  y += 24.0f;
  title("CAMERA");
  const char* modes[3] = {"Free fly  (F)", "Follow player  (F / 1-9)", "Their eyes  (V)"};
  for (int i = 0; i < 3; ++i) {
    // While the path drives the camera no mode is lit. A path that is switched on but has no keys
    // doesn't count, and the chosen mode stays lit.
    bool on = !(e.path_on && !e.keys.empty()) && int(e.mode) == i;
    add(Control::ENTRY, strf("mode%d", i), x0, y, w, 22.0f, modes[i], on, 0.0f, on ? C_ACCENT : C_TEXT);
    tip("Free fly: right mouse captures, WASD Q/E, Shift fast, scroll speed.\n"
        "Follow: locks on the player below; mouse orbits, scroll = distance.");
    y += 22.0f;
  }
  y += 4.0f;
  auto ps = e.peers();
  for (int i = 0; i < int(ps.size()); ++i) {
    bool on = ps[size_t(i)] == e.follow_peer;
    add(Control::ENTRY, strf("peer%d", i), x0, y, w, 22.0f, strf("%d  %s", i + 1, e.name_of(ps[size_t(i)]).c_str()),
                   on, 0.0f, on ? C_ACCENT : C_TEXT);
    tip("Player to follow (1-9, Tab / Shift+Tab)");
    y += 22.0f;
  }
  y += 6.0f;
  for (const auto& s : SLIDERS) {
    float v = e.params.get(s.key);
    add(Control::LABEL, "", x0, y, 128.0f, ROW, s.label);
    tip(s.tip);
    // A slider carries its value as a fraction of its range; press does the reverse with the
    // pointer's fraction.
    add(Control::SLIDER, std::string("p:") + s.key, x0 + 132.0f, y, w - 132.0f - 68.0f, ROW, "", false,
                   (v - s.lo) / (s.hi - s.lo));
    tip(s.tip);
    add(Control::TEXT, "", x0 + w - 64.0f, y, 64.0f, ROW, value_text(s.key, v));
    y += ROW;
  }
  y += 6.0f;
  title("KEYFRAMES");
  const char* r1[4] = {"+ Key", "+ Follow", "Update", "Del"};
  const char* r1i[4] = {"addcam", "addfollow", "update", "delete"};
  const char* r1t[4] = {"Add a camera key here: position, rotation, FOV (K)",
                        "Add a follow key: cut to following the chosen player with these sliders (G)",
                        "Replace the selected key with the camera now (U)", "Delete the selected key (Del)"};
  bx = x0;
  for (int i = 0; i < 4; ++i) {
    float bw = (w - 12.0f) / 4.0f;
    add(Control::BUTTON, r1i[i], bx, y, bw, 28.0f, r1[i]);
    tip(r1t[i]);
    bx += bw + 4.0f;
  }
  y += 32.0f;
  const char* r2[3] = {"< Key", "Key >", "Move here"};
  const char* r2i[3] = {"prevkey", "nextkey", "movehere"};
  const char* r2t[3] = {"Jump to the previous key (PgUp)", "Jump to the next key (PgDn)",
                        "Move the selected key to the current time (M), or drag it on the timeline"};
  bx = x0;
  for (int i = 0; i < 3; ++i) {
    float bw = (w - 8.0f) / 3.0f;
    add(Control::BUTTON, r2i[i], bx, y, bw, 28.0f, r2[i]);
    tip(r2t[i]);
    bx += bw + 4.0f;
  }
  y += 32.0f;
  add(Control::SWITCH, "path", x0, y, w, 24.0f, "Camera path  (P)", e.path_on);
  tip("Play the camera through the keys (smooth curve between camera keys, cuts at follow keys), forward or reverse");
  y += 28.0f;
  const char* ease_tip = "0 = constant speed through keys, 1 = slow in / out at every key";
  add(Control::LABEL, "", x0, y, 128.0f, ROW, "Easing");
  tip(ease_tip);
  add(Control::SLIDER, "ease", x0 + 132.0f, y, w - 132.0f - 68.0f, ROW, "", false, e.path_ease);
  tip(ease_tip);
  add(Control::TEXT, "", x0 + w - 64.0f, y, 64.0f, ROW, strf("%.2f", e.path_ease));
  y += ROW + 4.0f;
  float list_top = y;
  for (int i = 0; i < int(e.keys.size()); ++i) {
    const CameraKey& k = e.keys[size_t(i)];
    std::string what = k.follow ? "FOLLOW " + e.name_of(k.peer) : "CAMERA";
    add(Control::ENTRY, strf("key%d", i), x0, y, w, 20.0f, strf("%s   %s", ReplayEditor::clock(k.t).c_str(), what.c_str()),
                   i == e.sel, 0.0f, k.follow ? C_FOLLOW : C_ACCENT);
    tip("Click a key to select it and jump there");
    y += 20.0f;
  }
  // The list takes at least 120 pixels, the room of six entries. With two keys, 80 pixels stay
  // empty; the controls below only start to move down at the seventh key.
  y = std::max(y, list_top + 120.0f);
  // The list's empty rest (after the entries, so a click on an entry finds the entry first).
  add(Control::LABEL, "keylist", x0, list_top, w, y - list_top, "");
  tip("Click a key to select it and jump there");
  y += 6.0f;
  title("TIME OF DAY");
  int ti = e.spec ? e.spec->time_i : Spectator::LIVE;
  bx = x0;
  for (int i = 0; i < int(Spectator::TIMES.size()); ++i) {
    float bw = (w - 16.0f) / 5.0f;
    add(Control::BUTTON, strf("tod%d", i), bx, y, bw, 28.0f, Spectator::TIMES[size_t(i)].name, ti == i);
    tip(strf("Sky: %s ([ ] step)", Spectator::TIMES[size_t(i)].name));
    bx += bw + 4.0f;
  }
  y += 32.0f;
  add(Control::SLIDER, "tod", x0, y, w, ROW, "", false, tod_slider);
  tip("Time of day (midnight .. noon .. midnight); LIVE = as it was recorded");
  y += ROW + 6.0f;
  const std::string help = wrapped(HELP, w, HELP_SIZE);
  std::shared_ptr<Font> font = Font::shared("", HELP_SIZE);
  // One line more than there are line breaks, times the font's line height, or 14 pixels if no
  // font could be had. The help text's height must be known here because it ends the scrollable
  // content.
  const float help_h = float(std::count(help.begin(), help.end(), '\n') + 1) * (font ? font->line_height() : 14.0f) + 4.0f;
  add(Control::TEXT, "help", x0, y, w, help_h, help, false, 0.0f, C_DIM);
  y += help_h + 4.0f;
  return out;
}

// Carries out a control by its id. The number behind a prefix is an index, so "key3" selects key
// 3. The along argument is the pointer's place on a slider from 0 to 1 and matters to sliders
// only; values outside are clamped, which lets a drag run past the ends.
void ReplayEditorPanel::press(const std::string& id, float along) {
  if (!_ed) return;
  ReplayEditor& e = *_ed;
  Spectator* s = e.spec;
  if (id == "start") e.seek(0.0);
  else if (id == "back") e.step_frame(-1);
  else if (id == "rev") e.play_dir(-1);
  else if (id == "play") e.toggle_play();
  else if (id == "fwd") e.play_dir(1);
  else if (id == "step") e.step_frame(1);
  else if (id == "end") e.seek(e.length());
  else if (id.rfind("mode", 0) == 0) {
    // A mode picked by hand takes the camera off the path.
    e.path_on = false;
    e.set_mode(ReplayEditor::Mode(std::clamp(id[4] - '0', 0, 2)));
  } else if (id.rfind("peer", 0) == 0) e.follow_n(std::atoi(id.c_str() + 4));
  else if (id.rfind("p:", 0) == 0) {
    // The part after "p:" names the parameter. The fraction is stretched over that slider's range
    // and snapped to its step: on a range of 0 to 1 with step 0.05, 0.52 becomes 0.5. A name with
    // no slider does nothing.
    std::string k = id.substr(2);
    for (const auto& sl : SLIDERS)
      if (k == sl.key) e.set_param(k, snapped(sl, sl.lo + (sl.hi - sl.lo) * std::clamp(along, 0.0f, 1.0f)));
  } else if (id == "addcam") e.add_key(false);
  else if (id == "addfollow") e.add_key(true);
  else if (id == "update") e.update_key();
  else if (id == "delete") e.delete_key();
  else if (id == "prevkey") e.jump_key(-1);
  else if (id == "nextkey") e.jump_key(1);
  else if (id == "movehere") {
    // Without a selected key there is nothing to move.
    if (e.sel >= 0) e.move_key(e.sel, e.now());
  } else if (id == "path") e.set_path(!e.path_on);
  else if (id == "ease") {
    // Rounded to hundredths, matching the two decimals shown beside the slider: 0.437 becomes
    // 0.44.
    if (!quiet) e.set_ease(std::round(std::clamp(along, 0.0f, 1.0f) * 100.0f) / 100.0f);
  } else if (id.rfind("key", 0) == 0) e.select_key(std::atoi(id.c_str() + 3), true);
  else if (id.rfind("tod", 0) == 0 && id.size() == 4) {
    // The length test in the condition admits exactly one digit, and keeps the "tod" slider itself
    // out of this branch.
    if (s) s->set_time(id[3] - '0');
    refresh_tod();
  } else if (id == "tod") {
    // Snaps to 200 steps over the day, so 0.503 becomes 101 / 200 = 0.505.
    float v = std::round(std::clamp(along, 0.0f, 1.0f) * 200.0f) / 200.0f;
    tod_slider = v;
    if (s && !quiet) s->slider_moved(v);
    refresh_tod();
    // refresh_tod has just set the slider from the spectator's state; this puts the handle back
    // where the pointer left it.
    tod_slider = v;
  }
  _side_dirty = true;
}

// ---------------------------------------------------------------- drawing

void ReplayEditorPanel::_place() {
  // Without a usable viewport the panel is laid out for 1280 by 720.
  Viewport* vp = tree() ? tree()->root() : nullptr;
  Vec2i view(vp && vp->width > 0 ? vp->width : 1280, vp && vp->height > 0 ? vp->height : 720);
  if (view == _view) return;
  _view = view;
  _status->place(Vec2(PAD, PAD), Vec2(std::max(200.0f, float(view.x) - PANEL_W - 3.0f * PAD), 30.0f), view);
  _side->place(Vec2(float(view.x) - PANEL_W - PAD, PAD), Vec2(PANEL_W, std::max(100.0f, float(view.y) - PAD - SIDE_BOTTOM)), view);
  _strip->place(Vec2(PAD, float(view.y) - PAD - STRIP_H), Vec2(float(view.x) - 2.0f * PAD, STRIP_H), view);
  // New sizes need new pictures. The side panel is redrawn through its flag and the status line by
  // forgetting its last text; the strip is drawn every frame and needs neither.
  _side_dirty = true;
  _status_text.clear();
}

void ReplayEditorPanel::_draw_status() {
  std::string st = _ed->status_text();
  // The text is the only thing compared, so the picture is redrawn only when the words change or
  // _place has cleared the stored text.
  if (st == _status_text) return;
  _status_text = st;
  CanvasTexture* c = _status->canvas();
  c->begin();
  // Smaller type where a narrow window leaves the line less room than it needs.
  TS s = style(status_size(st, _status->size().x - 4.0f), C_TEXT, CanvasTexture::HAlign::LEFT, CanvasTexture::VAlign::TOP);
  s.outline_size = 2;
  c->draw_text(st, Vec2(2.0f, 2.0f), Vec2(0.0f), s);
  c->end();
  _status->shown_picture();
}

void ReplayEditorPanel::_draw_side() {
  if (!_side_dirty) return;
  _side_dirty = false;
  CanvasTexture* c = _side->canvas();
  Vec2 size = _side->size();
  auto ctl = layout();
  _content_h = ctl.empty() ? 0.0f : ctl.back().y + ctl.back().h + 10.0f;
  // The upper limit of scroll is applied here, where the content height is known. It also pulls
  // the view back when the content shrinks, for example after keys are deleted.
  scroll = std::clamp(scroll, 0.0f, std::max(0.0f, _content_h - size.y));
  c->begin();
  soft_box(c, Vec2(0.0f), size, C_BG);
  for (const auto& k : ctl) {
    Vec2 at(k.x, k.y - scroll);
    // Controls wholly above or below the panel are skipped; those cut by an edge are still drawn.
    if (at.y + k.h < 0.0f || at.y > size.y) continue;
    switch (k.kind) {
      case Control::TITLE: c->draw_text(k.text, at, Vec2(k.w, k.h), style(14, C_ACCENT)); break;
      case Control::LABEL: c->draw_text(k.text, at, Vec2(k.w, k.h), style(16)); break;
      case Control::TEXT:
        c->draw_text(k.text, at, Vec2(k.w, k.h),
                     style(k.id == "help" ? 11 : 15, k.color, k.id == "help" ? CanvasTexture::HAlign::LEFT : CanvasTexture::HAlign::RIGHT,
                           k.id == "help" ? CanvasTexture::VAlign::TOP : CanvasTexture::VAlign::CENTER));
        break;
      case Control::BUTTON:
        soft_box(c, at, Vec2(k.w, k.h), k.on ? C_ACCENT : C_BUTTON);
        c->draw_text(k.text, at, Vec2(k.w, k.h), style(15, k.on ? Color(0.05f, 0.05f, 0.05f, 1.0f) : C_TEXT, CanvasTexture::HAlign::CENTER));
        break;
      case Control::ENTRY:
        if (k.on) soft_box(c, at, Vec2(k.w, k.h), Color(0.25f, 0.22f, 0.12f, 1.0f));
        c->draw_text(k.text, at + Vec2(6.0f, 0.0f), Vec2(k.w - 6.0f, k.h), style(15, k.color));
        break;
      case Control::SWITCH: {
        soft_box(c, at + Vec2(0.0f, 4.0f), Vec2(34.0f, 16.0f), k.on ? C_ACCENT : C_TRACK);
        // The 12 pixel knob sits 2 pixels from the left end of the 34 pixel track when off, and 2
        // from the right end when on (20 + 12 = 32).
        c->fill_rect(at + Vec2(k.on ? 20.0f : 2.0f, 6.0f), Vec2(12.0f, 12.0f), C_TEXT);
        c->draw_text(k.text, at + Vec2(42.0f, 0.0f), Vec2(k.w - 42.0f, k.h), style(16));
        break;
      }
      case Control::SLIDER: {
        float v = std::clamp(k.value, 0.0f, 1.0f);
        c->fill_rect(at + Vec2(0.0f, k.h * 0.5f - 2.0f), Vec2(k.w, 4.0f), C_TRACK);
        c->fill_rect(at + Vec2(0.0f, k.h * 0.5f - 2.0f), Vec2(k.w * v, 4.0f), Color(C_ACCENT.r, C_ACCENT.g, C_ACCENT.b, 0.7f));
        soft_box(c, at + Vec2(k.w * v - 5.0f, k.h * 0.5f - 8.0f), Vec2(10.0f, 16.0f), C_TEXT);
        break;
      }
    }
  }
  c->end();
  _side->shown_picture();
}

void ReplayEditorPanel::_draw_strip() {
  CanvasTexture* c = _strip->canvas();
  Vec2 size = _strip->size();
  // The same inner width and 8 pixel offset as in strip_w and input; changing one without the
  // others would shift clicks against the picture.
  const float w = size.x - 16.0f, h = size.y - 16.0f;  // the strip inside its panel
  const Vec2 o(8.0f, 8.0f);
  const double len = _ed->length();
  c->begin();
  soft_box(c, Vec2(0.0f), size, C_BG);
  const float y0 = 0.55f * h;
  c->fill_rect(o + Vec2(8.0f, y0), Vec2(std::max(0.0f, w - 16.0f), 8.0f), C_TRACK);
  float head = x_of(_ed->now(), w, len);
  c->fill_rect(o + Vec2(8.0f, y0), Vec2(std::max(0.0f, head - 8.0f), 8.0f), Color(C_ACCENT.r, C_ACCENT.g, C_ACCENT.b, 0.55f));
  double step = tick_spacing(w, len);
  // The small tolerance gives a replay a hair short of a tick its last mark: a length of 59.9995 s
  // still gets the one at 60.
  for (double t = 0.0; t <= len + 0.001; t += step) {
    float x = x_of(t, w, len);
    c->fill_rect(o + Vec2(x, y0 + 10.0f), Vec2(1.0f, 6.0f), C_DIM);
    int s = int(t);
    // Centred under its tick, but never past either end of the strip.
    const std::string label = strf("%d:%02d", s / 60, s % 60);
    const float lw = CanvasTexture::text_width(label, "", 11);
    // Limits are relative to the inner corner, so a label may use the 8 pixel border but not leave
    // the picture.
    const float lx = std::clamp(x - 0.5f * lw, -o.x, size.x - o.x - lw);
    c->draw_text(label, o + Vec2(lx, h - 2.0f), Vec2(0.0f),
                 style(11, C_DIM, CanvasTexture::HAlign::LEFT, CanvasTexture::VAlign::BOTTOM));
  }
  for (int i = 0; i < int(_ed->keys.size()); ++i) {
    const CameraKey& k = _ed->keys[size_t(i)];
    float x = x_of(k.t, w, len);
    Color col = k.follow ? C_FOLLOW : C_ACCENT;
    // The selected key first gets a triangle one pixel larger in the text colour; the coloured one
    // drawn over it leaves that as an outline.
    if (i == _ed->sel)
      for (int r = 0; r < 14; ++r) {
        float half = 7.0f * (1.0f - float(r) / 14.0f);
        c->fill_rect(o + Vec2(x - half - 1.0f, y0 - 17.0f + float(r)), Vec2(2.0f * half + 2.0f, 1.0f), C_TEXT);
      }
    for (int r = 0; r < 12; ++r) {  // a downward triangle from 16 to 4 pixels above the bar
      float half = 6.0f * (1.0f - float(r) / 12.0f);
      c->fill_rect(o + Vec2(x - half, y0 - 16.0f + float(r)), Vec2(2.0f * half, 1.0f), col);
    }
  }
  c->fill_rect(o + Vec2(head - 1.0f, 0.0f), Vec2(2.0f, y0 + 12.0f), C_TEXT);
  const std::string at = ReplayEditor::clock(_ed->now());
  c->draw_text(at, o + Vec2(head_label_x(head, CanvasTexture::text_width(at, "", 12), w), 0.0f), Vec2(0.0f),
               style(12, C_TEXT, CanvasTexture::HAlign::LEFT, CanvasTexture::VAlign::TOP));
  c->end();
  _strip->shown_picture();
}

std::string ReplayEditorPanel::tip_at(Vec2 p) const {
  if (!_ed || !visible()) return "";
  if (_strip && _strip->contains(p)) return STRIP_TIP;
  if (!_side || !_side->contains(p)) return "";
  // From screen to content position: scrolled content lies higher on screen, so scroll is added
  // back.
  const Vec2 lp = p - _side->at() + Vec2(0.0f, scroll);
  for (const auto& k : layout())
    if (lp.x >= k.x && lp.x < k.x + k.w && lp.y >= k.y && lp.y < k.y + k.h) return k.tip;
  return "";
}

void ReplayEditorPanel::frame(double dt) {
  if (!_ed || !visible()) return;
  // Placement comes first, since it sets the sizes the drawings use and marks them for redrawing
  // after a resize.
  _place();
  _draw_status();
  _draw_side();
  _draw_strip();
  // No tips while the mouse flies the camera or drags on the panel.
  const bool free = !Input::is_mouse_captured() && dragging < 0 && !scrubbing && _slider_held.empty();
  const Vec2 p = Input::mouse_position();
  // Called every frame, with an empty text when no tip should show.
  if (_tip) _tip->update(free ? tip_at(p) : std::string(), p, _view, dt);
}

// ---------------------------------------------------------------- the mouse

bool ReplayEditorPanel::input(const InputEvent& ev) {
  if (!_ed || !visible() || Input::is_mouse_captured()) {
    if (ev.type == InputEvent::Type::MOUSE_BUTTON && ev.button == MouseButton::LEFT && !ev.pressed) {
      _slider_held.clear();
      scrubbing = false;
    }
    return false;
  }
  const Vec2 p = ev.position;
  const float w = strip_w();
  const double len = _ed->length();
  // The strip: scrubbing and dragging keys.
  Vec2 sp = p - _strip->at() - Vec2(8.0f, 8.0f);
  // The top of the bar, by the same fraction as in _draw_strip. It divides the strip: above it
  // markers can be grabbed, below it a click scrubs.
  const float y0 = 0.55f * (_strip->size().y - 16.0f);
  if (ev.type == InputEvent::Type::MOUSE_MOTION) {
    if (dragging >= 0 && dragging < int(_ed->keys.size())) {
      // Only the time is written during the drag, so the list keeps its order and the index in
      // dragging still means the same key. move_key is called once, on release.
      _ed->keys[size_t(dragging)].t = t_of(sp.x, w, len);
      return true;
    }
    if (scrubbing) {
      _ed->seek(t_of(sp.x, w, len));
      return true;
    }
    if (!_slider_held.empty()) {
      // The held slider is found by id in a fresh layout, so the drag goes on when the pointer
      // leaves the slider or the layout changes.
      for (const auto& k : layout())
        if (k.id == _slider_held) press(k.id, (p.x - _side->at().x - k.x) / std::max(k.w, 1.0f));
      return true;
    }
    return false;
  }
  if (ev.type == InputEvent::Type::MOUSE_BUTTON && ev.button == MouseButton::LEFT && !ev.pressed) {
    // Taken before the state is cleared: the release is consumed only if it ends something begun
    // on the panel.
    bool took = dragging >= 0 || scrubbing || !_slider_held.empty();
    if (dragging >= 0 && dragging < int(_ed->keys.size())) _ed->move_key(dragging, _ed->keys[size_t(dragging)].t);
    dragging = -1;
    scrubbing = false;
    _slider_held.clear();
    return took;
  }
  if (ev.type == InputEvent::Type::MOUSE_WHEEL && _side->contains(p)) {
    // 40 pixels per unit of wheel movement. Only the top is limited here; _draw_side limits the
    // bottom.
    scroll = std::max(0.0f, scroll - ev.wheel.y * 40.0f);
    _side_dirty = true;
    return true;
  }
  if (ev.type != InputEvent::Type::MOUSE_BUTTON || ev.button != MouseButton::LEFT || !ev.pressed) return false;
  if (_strip->contains(p)) {
    int k = sp.y < y0 ? key_near(sp.x) : -1;
    if (k >= 0) {
      // Selects without jumping, so grabbing a marker leaves the playback time alone.
      _ed->select_key(k, false);
      dragging = k;
    } else {
      scrubbing = true;
      _ed->seek(t_of(sp.x, w, len));
    }
    return true;
  }
  if (_side->contains(p)) {
    Vec2 lp = p - _side->at() + Vec2(0.0f, scroll);
    for (const auto& k : layout()) {
      // The right and bottom edges are exclusive, so a click on the border of two touching rows
      // hits only the lower one.
      if (lp.x < k.x || lp.x >= k.x + k.w || lp.y < k.y || lp.y >= k.y + k.h) continue;
      if (k.kind == Control::SLIDER) {
        // Holding starts together with the first press, so a plain click sets the value and
        // further motion drags it.
        _slider_held = k.id;
        press(k.id, (lp.x - k.x) / std::max(k.w, 1.0f));
      } else if (k.kind == Control::BUTTON || k.kind == Control::ENTRY || k.kind == Control::SWITCH) {
        press(k.id);
      }
      break;
    }
    return true;  // a click on the panel never reaches the world
  }
  return false;
}

}  // namespace vt
