/*
 * Runs the wrist menu: it picks the pages the local account may see, draws them as quads and
 * labels on a panel, and turns presses into effects on the player, the room or systems reached
 * through the optional callbacks in seams. Fingertip, laser and number keys end in press(), which
 * changes a state and calls refresh(); that recolours the buttons, or rebuilds the panel when the
 * page's ids differ from those built. Closing turns the panel into a falling body that process()
 * frees later. physics_process() drives the timers and the continuing powers even while the menu
 * is closed.
 */
#include "mod/mod_menu.h"

#include <algorithm>
#include <cmath>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/args.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/text.h"
#include "engine/core/scene_tree.h"
#include "engine/input/input.h"
#include "engine/math/rng.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/rigid_body_3d.h"
#include "engine/physics/shape_3d.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/cpu_particles_3d.h"
#include "engine/scene3d/label_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/xr/xr_controller_3d.h"
#include "engine/xr/xr_origin_3d.h"
#include "game/core/perf_log.h"
#include "game/core/settings.h"
#include "game/progress/quest_state.h"
#include "game/rules/potions.h"
#include "mod/frame_hud.h"
#include "mod/mod_access.h"
#include "net/backend.h"
#include "net/net.h"
#include "net/replication/monke_net.h"
#include "player/monke_avatar.h"
#include "player/monke_player.h"

namespace vt {

// A page holds at most eight ids, since the grid has two columns by four rows and the number keys
// 1 to 8 follow this order: FLY, fifth on the first page, is key 5. title_text() finds the vehicle
// page by its index 4, so a page inserted before it moves that title.
const std::array<std::vector<std::string>, 5> ModMenu::PAGES = {{
    {"DISCONNECT", "JOIN PUBLIC", "SUPER HITS", "PLATFORMS", "FLY", "NOCLIP", "VANISH", "GIANT"},
    {"TINY", "LONG ARMS", "SPIN", "SPEED", "GHOST", "LOW GRAV", "ROCKET", "RESET"},
    {"MARS GRAV", "NO CAP", "GIANT POTION", "SMALL POTION", "PIRATE SHIP", "GIVE ITEMS", "GLOVES", "END POTION"},
    {"FRAME HUD", "PERF LOG", "REC MOVES", "TESTING"},
    {"SUPERCHARGER", "TURBO", "LUDICROUS", "RAFT HERE", "RAFT SPEED"},
}};
const std::vector<std::string> ModMenu::FUNSIES = {"F GIANT", "F SMALL", "F SPEED", "F LOWGRAV", "CONFETTI"};
const std::vector<std::string> ModMenu::CREATOR = {"BIG MONKE", "MONKE SLAM"};

// Only the shown text lives here; pressing, state and layout go by the id. An id missing from the
// map is shown as it stands.
const std::map<std::string, std::string> ModMenu::LABELS = {
    {"DISCONNECT", "DISCONNECT"},
    {"JOIN PUBLIC", "JOIN RANDOM\nPUBLIC"},
    {"SUPER HITS", "SUPER HITS"},
    {"PLATFORMS", "PLATFORMS"},
    {"FLY", "FLY"},
    {"NOCLIP", "NOCLIP"},
    {"VANISH", "VANISH"},
    {"GIANT", "GIANT"},
    {"TINY", "TINY"},
    {"LONG ARMS", "LONG ARMS"},
    {"SPIN", "SPIN"},
    {"SPEED", "SPEED BOOST"},
    {"GHOST", "GHOST"},
    {"LOW GRAV", "LOW GRAVITY"},
    {"ROCKET", "ROCKET"},
    {"RESET", "RESET MODS"},
    {"MARS GRAV", "MARS\nGRAVITY"},
    {"NO CAP", "NO SPEED\nCAP"},
    {"GIANT POTION", "GIANT\nPOTION"},
    {"SMALL POTION", "SMALL\nPOTION"},
    {"PIRATE SHIP", "GIVE PIRATE\nSHIP"},
    {"GIVE ITEMS", "GIVE\nITEMS"},
    {"GLOVES", "GIVE\nGLOVES"},
    {"END POTION", "END\nPOTION"},
    {"FRAME HUD", "FRAME\nHUD"},
    {"PERF LOG", "PERF\nLOG"},
    {"REC MOVES", "REC\nMOVES"},
    {"TESTING", "TESTING\nPAGE"},
    {"SUPERCHARGER", "GIVE RAFT\nSUPERCHARGER"},
    {"TURBO", "GIVE RAFT\nTURBO"},
    {"LUDICROUS", "LUDICROUS\nSPEED"},
    {"RAFT HERE", "SPAWN\nRAFT HERE"},
    {"RAFT SPEED", "RAFT SPEED"},
    {"F GIANT", "GIANT\nPOTION"},
    {"F SMALL", "SMALL\nPOTION"},
    {"F SPEED", "SPEED\nPOTION"},
    {"F LOWGRAV", "LOW GRAV\nPOTION"},
    {"CONFETTI", "CONFETTI"},
    {"BIG MONKE", "SPAWN\nBIG MONKE"},
    {"MONKE SLAM", "BIG MONKE\nSLAMS"},
    {"PREV", "<"},
    {"NEXT", ">"},
};

// These ids get an ON or OFF line and are what reset_all() switches off. An id added here also
// needs an answer in is_on(), or it reads OFF and the reset passes it over. BIG MONKE and MONKE
// SLAM have a state but are not listed, so a reset leaves them alone.
const std::vector<std::string> ModMenu::TOGGLES = {
    "SUPER HITS", "PLATFORMS", "FLY",      "NOCLIP",   "VANISH",  "GIANT",     "TINY",
    "LONG ARMS",  "SPIN",      "SPEED",    "GHOST",    "LOW GRAV", "MARS GRAV", "NO CAP",
    "FRAME HUD",  "PERF LOG",  "REC MOVES", "TESTING", "LUDICROUS"};

const std::vector<std::pair<std::string, int>> ModMenu::GIFT = {
    {"wood", 20},         {"iron", 10},          {"crab_claw", 8}, {"shark_tooth", 8}, {"kraken_ink", 6},
    {"serpent_scale", 16}, {"bone_fragment", 160}, {"gold", 500},    {"firefly_jar", 1}};
const std::vector<std::string> ModMenu::GLOVE_GIFT = {"rope_gloves", "serpent_gloves"};
// Doubles as the test for a fun-page potion: ids found here go through give_funsies() with its
// wait and cap, while CONFETTI is absent and has neither.
const std::map<std::string, std::string> ModMenu::FUNSIES_KIND = {
    {"F GIANT", Potions::GIANT}, {"F SMALL", Potions::SMALL}, {"F SPEED", Potions::SPEED}, {"F LOWGRAV", Potions::LOWGRAV}};

namespace {

const Color ON_COLOR{0.2f, 0.6f, 0.25f, 1.0f};
const Color OFF_COLOR{0.24f, 0.26f, 0.32f, 1.0f};
const Color ARROW_COLOR{0.4f, 0.32f, 0.12f, 1.0f};
const Color SPEED_COLOR{0.12f, 0.22f, 0.32f, 1.0f};
const Color BACK_COLOR{0.07f, 0.08f, 0.1f, 1.0f};
const Color TITLE_COLOR{1.0f, 0.82f, 0.2f, 1.0f};

// Makes a new material on each call, so recolouring one button cannot tint another. Blending is
// switched on only for colours with alpha below 1.
std::shared_ptr<StandardMaterial3D> flat_material(const Color& c) {
  auto m = StandardMaterial3D::create();
  m->unshaded = true;
  m->cull_mode = CullMode::DISABLED;
  m->albedo_color = c;
  if (c.a < 1.0f) m->transparency = Transparency::ALPHA;
  return m;
}

// The parent owns the new node; the returned pointer is borrowed and dies with it.
MeshInstance3D* quad(Node3D* parent, const std::string& name, const Vec2& size, const Vec3& at, const Color& c) {
  MeshData d;
  d.name = name;
  d.add_surface(PrimitiveMeshes::quad(size));
  auto node = std::make_unique<MeshInstance3D>(name);
  node->set_mesh(Mesh::create(std::move(d)));
  node->set_material_override(flat_material(c));
  node->set_cast_shadow(ShadowCasting::OFF);
  node->set_position(at);
  return parent->add_child(std::move(node));
}

Label3D* text(Node3D* parent, const std::string& name, const std::string& t, int size, const Vec3& at, const Color& c) {
  auto l = std::make_unique<Label3D>(name, t);
  l->font_size = size;
  l->pixel_size = ModMenu::PIXEL;
  l->outline_size = 0;
  l->modulate_color = c;
  l->shaded = false;
  l->double_sided = true;
  l->set_position(at);
  return parent->add_child(std::move(l));
}

bool contains(const std::vector<std::string>& v, const std::string& id) {
  return std::find(v.begin(), v.end(), id) != v.end();
}

}  // namespace

ModMenu::ModMenu() : Node3D("ModMenu") {}
// UiLaser was given a plain pointer to this menu on opening, so it must be withdrawn before the
// object goes.
ModMenu::~ModMenu() { UiLaser::remove(this); }

// ------------------------------------------------------------------ pages

bool ModMenu::funsies_only() const { return !ModAccess::allowed(); }

// Worked out anew on each call, so a change of rights shows at once. An account without powers
// gets one page, a moderator six, and a moderator who is also the creator seven.
std::vector<std::vector<std::string>> ModMenu::pages() const {
  std::vector<std::vector<std::string>> out;
  if (!funsies_only()) {
    for (const auto& p : PAGES) out.push_back(p);
  }
  out.push_back(FUNSIES);
  if (!funsies_only() && seams.is_creator && seams.is_creator()) out.push_back(CREATOR);
  return out;
}

// A page index out of range reads as page 0 here without changing the member. The arrows must stay
// the last two ids, because _flat_key() takes two off the size to count the real buttons.
std::vector<std::string> ModMenu::page_ids() const {
  auto ps = pages();
  int i = (page >= 0 && page < int(ps.size())) ? page : 0;
  std::vector<std::string> ids = ps[size_t(i)];
  ids.push_back("PREV");
  ids.push_back("NEXT");
  return ids;
}

// Pages are told apart by their content, and the number shown starts at 1: for a moderator who is
// not the creator, page 5 reads "FUNSIES  6/6".
std::string ModMenu::title_text() const {
  auto ps = pages();
  int i = (page >= 0 && page < int(ps.size())) ? page : 0;
  const auto& p = ps[size_t(i)];
  std::string t = p == FUNSIES ? "FUNSIES" : p == CREATOR ? "CREATOR" : (p == PAGES[4]) ? "VEHICLES" : "MONKE MODS";
  return strf("%s  %d/%d", t.c_str(), i + 1, int(ps.size()));
}

std::string ModMenu::reach_note() const {
  if (funsies_only()) return "";
  if (ModAccess::reaches_others()) return "";
  Net* n = Net::main;
  // The connection of the menu's own net object goes before the global one when both exist.
  if (net && net->net) n = net->net;
  if (n && n->in_world()) return "DIRECT ROOM: POWERS ON YOUR GAME ONLY";
  return "NO SERVER: POWERS ON YOUR GAME ONLY";
}

bool ModMenu::is_toggle(const std::string& id) const { return contains(TOGGLES, id); }

std::string ModMenu::label_of(const std::string& id) const {
  auto it = LABELS.find(id);
  std::string l = it == LABELS.end() ? id : it->second;
  if (is_toggle(id)) return l + (is_on(id) ? "\nON" : "\nOFF");
  if (FUNSIES_KIND.count(id)) {
    double w = funsies_wait(id);
    // Rounded up, so the last fraction of a second still shows as "1s" and the count vanishes only
    // when the button works again.
    if (w > 0.0) return l + strf("\n%ds", int(std::ceil(w)));
  }
  if (id == "RAFT SPEED") return l + "\n" + raft_speed_text();
  return l;
}

// States kept by other systems are asked for each time rather than copied, so a button stays right
// when something else changes them. A missing callback, an absent object or an unknown id counts
// as off.
bool ModMenu::is_on(const std::string& id) const {
  if (id == "SUPER HITS") return Settings::get() && Settings::get()->super_hits;
  if (id == "FRAME HUD") return frame_hud && frame_hud->visible();
  if (id == "PERF LOG") return perf_log && perf_log->running();
  if (id == "REC MOVES") return seams.rec_moves_on && seams.rec_moves_on();
  if (id == "TESTING") return seams.testing_open && seams.testing_open();
  if (id == "BIG MONKE") return seams.giant_shown && seams.giant_shown().value_or(false);
  if (id == "MONKE SLAM") {
    // On means the giant is not peaceful. Without a giant the optional is empty and the button
    // reads off.
    auto p = seams.giant_peaceful ? seams.giant_peaceful() : std::nullopt;
    return p && !*p;
  }
  // Maps the id to a member of the menu, so the plain switches need no branch each. The table is
  // built once and holds no object, only member pointers.
  static const std::map<std::string, bool ModMenu::*> flags = {
      {"PLATFORMS", &ModMenu::platforms}, {"FLY", &ModMenu::fly},           {"NOCLIP", &ModMenu::noclip},
      {"VANISH", &ModMenu::vanish},       {"GIANT", &ModMenu::giant},       {"TINY", &ModMenu::tiny},
      {"LONG ARMS", &ModMenu::long_arms}, {"SPIN", &ModMenu::spin},         {"SPEED", &ModMenu::speed},
      {"GHOST", &ModMenu::ghost},         {"LOW GRAV", &ModMenu::low_grav}, {"MARS GRAV", &ModMenu::mars_grav},
      {"NO CAP", &ModMenu::no_cap},       {"LUDICROUS", &ModMenu::ludicrous}};
  auto it = flags.find(id);
  return it != flags.end() && this->*(it->second);
}

// ------------------------------------------------------------------ pressing

void ModMenu::press(const std::string& id) {
  if (id == "BIG MONKE" || id == "MONKE SLAM") {
    if (!seams.giant_shown || !seams.giant_shown()) return refresh();  // no giant
    if (id == "BIG MONKE" && seams.giant_request) seams.giant_request(!*seams.giant_shown());
    // The argument is the present peaceful state: a peaceful giant gets true, one already slamming
    // gets false, which makes the button a switch.
    if (id == "MONKE SLAM" && seams.giant_slam && seams.giant_peaceful)
      seams.giant_slam(seams.giant_peaceful().value_or(true));
    return refresh();
  }
  const bool nav = id == "PREV" || id == "NEXT";
  // Without moderator powers only the arrows, the four potions and the confetti go through,
  // whatever way the press came in.
  if (funsies_only() && !nav && !FUNSIES_KIND.count(id) && id != "CONFETTI") return;
  const int n = int(pages().size());
  // The number of pages can shrink when powers are lost, so the index is brought back into range
  // before it is used to turn a page.
  if (page >= n) page = 0;
  if (nav) {
    // Adding n keeps the left side of the remainder from going negative: PREV on page 0 of 6 gives
    // (0 - 1 + 6) % 6 = 5, the last page.
    page = (page + (id == "NEXT" ? 1 : -1) + n) % n;
    return refresh();
  }
  if (FUNSIES_KIND.count(id)) {
    give_funsies(id);
  } else if (id == "CONFETTI") {
    pop_confetti();
  } else if (id == "DISCONNECT") {
    if (Net* nt = Net::main) nt->leave_world();
  } else if (id == "JOIN PUBLIC") {
    if (Net* nt = Net::main) {
      // Inside a room with a known area the next public room is sought in that same area;
      // otherwise it is "forest".
      std::string area = nt->in_world() && !nt->area().empty() ? nt->area() : "forest";
      (void)nt->join_public(area);  // the menu does not wait for it
    }
  } else if (id == "SUPER HITS") {
    if (Settings* s = Settings::get()) s->super_hits = !s->super_hits;
  } else if (id == "PLATFORMS") {
    platforms = !platforms;
    if (!platforms)
      for (int h = 0; h < 2; ++h) _drop_plat(h);
  } else if (id == "FLY") {
    fly = !fly;
  } else if (id == "NOCLIP") {
    _set_noclip(!noclip);
  } else if (id == "VANISH") {
    vanish = !vanish;
    // Vanishing is announced only when the powers reach the room, but reappearing is sent in any
    // case, so others do not keep a player hidden after the powers have changed.
    if (net && (reaches_room() || !vanish)) net->send_vanish(vanish);
    _fade();
  } else if (id == "GIANT" || id == "TINY") {
    // The two sizes exclude each other. Pressing TINY as a giant sets tiny and clears giant, and a
    // single _apply_scale() call follows once both flags are settled.
    bool& mine = id == "GIANT" ? giant : tiny;
    mine = !mine;
    (id == "GIANT" ? tiny : giant) = false;
    _apply_scale();
  } else if (id == "LONG ARMS") {
    _set_long_arms(!long_arms);
  } else if (id == "SPIN") {
    spin = !spin;
  } else if (id == "SPEED" || id == "NO CAP") {
    (id == "SPEED" ? speed : no_cap) = !(id == "SPEED" ? speed : no_cap);
    _apply_move();
  } else if (id == "LOW GRAV" || id == "MARS GRAV") {
    // The same pairing as the sizes: switching either gravity clears the other before
    // _apply_move() runs.
    bool& mine = id == "LOW GRAV" ? low_grav : mars_grav;
    mine = !mine;
    (id == "LOW GRAV" ? mars_grav : low_grav) = false;
    _apply_move();
  } else if (id == "GHOST") {
    ghost = !ghost;
    _fade();
    _send_fx();
  } else if (id == "ROCKET") {
    // The kick grows with the body, so at body_scale 2 it is twice ROCKET_SPEED.
    if (player) player->knock(Vec3(0.0f, ROCKET_SPEED * player->body_scale, 0.0f));
  } else if (id == "RESET") {
    reset_all();
  } else if (id == "GIANT POTION") {
    give_potion(Potions::GIANT);
  } else if (id == "SMALL POTION") {
    give_potion(Potions::SMALL);
  } else if (id == "PIRATE SHIP") {
    give_ship();
  } else if (id == "GIVE ITEMS") {
    give_items();
  } else if (id == "GLOVES") {
    give_gloves();
  } else if (id == "END POTION") {
    end_potion();
  } else if (id == "FRAME HUD") {
    if (frame_hud) frame_hud->set_visible(!frame_hud->visible());
  } else if (id == "PERF LOG") {
    // While a replay is active the log can be neither started nor stopped from this button.
    if (!(seams.replay_active && seams.replay_active()) && perf_log) {
      if (perf_log->running()) perf_log->stop();
      else perf_log->start();
    }
  } else if (id == "REC MOVES") {
    if (!(seams.replay_active && seams.replay_active()) && seams.rec_moves) {
      bool on = !is_on("REC MOVES");
      // The callback answers whether it did as asked; only a refused start is explained, a refused
      // stop stays silent.
      if (!seams.rec_moves(on) && on) print("REC MOVES: needs the headset (XR rig)");
    }
  } else if (id == "TESTING") {
    if (seams.testing_toggle) seams.testing_toggle();
  } else if (id == "SUPERCHARGER") {
    give_raft_part("raft_supercharger");
  } else if (id == "TURBO") {
    give_raft_part("raft_turbo");
  } else if (id == "LUDICROUS") {
    set_ludicrous(!ludicrous);
  } else if (id == "RAFT HERE") {
    if (seams.raft_here) seams.raft_here();
  }
  refresh();
}

// Goes through press() so that each power runs its own clean-up, such as dropping platforms or
// restoring the scale. It therefore needs moderator powers, as press() ignores these ids without
// them. RESET is not a toggle itself, so it cannot call itself again.
void ModMenu::reset_all() {
  for (const auto& id : TOGGLES)
    if (is_on(id)) press(id);
}

void ModMenu::lose_room_powers() {
  // Not through press(): without powers the menu shows only its fun page and takes no such press.
  const bool was_vanished = vanish, was_other = ghost || giant || tiny;
  // With nothing to take back there is no message and no redraw. The other powers, such as FLY or
  // SPEED, are not touched here.
  if (!was_vanished && !was_other && !platforms) return;
  print("ModMenu: the relay grants no moderator powers now; vanishing, size, ghost look and platforms are off");
  if (was_vanished) {
    vanish = false;
    if (net) net->send_vanish(false);
  }
  if (was_other) {
    ghost = giant = tiny = false;
    _apply_scale();
  }
  if (platforms) {
    platforms = false;
    for (int h = 0; h < 2; ++h) _drop_plat(h);
  }
  _fade();
  refresh();
}

// ------------------------------------------------------------------ gifts

void ModMenu::give_items() {
  if (!seams.give) return;
  for (const auto& [id, n] : GIFT) seams.give(id, n);
  // Two of each potion come on top of the GIFT amounts. Nothing checks what is already held, so
  // each press adds the whole set again.
  for (const char* p : Potions::IDS) seams.give(p, 2);
}

void ModMenu::give_gloves() {
  if (!seams.give) return;
  // A pair is given only when none is held, so a second press adds no duplicate. Without a count
  // callback the holding is unknown and the gloves are given anyway.
  for (const auto& id : GLOVE_GIFT)
    if (!seams.count || seams.count(id) <= 0) seams.give(id, 1);
}

void ModMenu::give_ship() { QuestState::set_flag("voyages", "ship", true); }

void ModMenu::give_raft_part(const std::string& id) {
  // Asks for the powers itself, so a direct call is held to the same rule as the button.
  if (seams.give && ModAccess::allowed()) seams.give(id, 1);
}

void ModMenu::give_potion(const std::string& kind) {
  // Passes false where give_funsies() passes true, and knows neither its wait nor its cap.
  if (seams.give_potion) seams.give_potion(kind, false);
}

void ModMenu::end_potion() { Potions::until = 0.0; }

double ModMenu::funsies_wait(const std::string& id) const {
  auto it = _fun_pressed.find(id);
  if (it == _fun_pressed.end()) return 0.0;
  // Seconds left for this one button. If FUNSIES_COOL were 30, a press at clock 100 would leave 18
  // at clock 112, and zero from 130 on. A button not pressed yet has no entry and no wait.
  return std::max(0.0, FUNSIES_COOL - (Potions::clock() - it->second));
}

int ModMenu::funsies_out(const std::string& kind) const { return seams.fun_potions_out ? seams.fun_potions_out(kind) : 0; }

// True only when a potion was really handed out. Being trusted is enough, moderator powers are not
// needed. The wait counts per button, the cap per potion kind still out.
bool ModMenu::give_funsies(const std::string& id) {
  auto k = FUNSIES_KIND.find(id);
  if (k == FUNSIES_KIND.end() || !seams.give_potion || !ModAccess::trusted()) return false;
  if (funsies_wait(id) > 0.0 || funsies_out(k->second) >= FUNSIES_CAP) return false;
  if (!seams.give_potion(k->second, true)) return false;
  // Noted only after the potion was given, so a refused attempt does not start the cool-down.
  _fun_pressed[id] = Potions::clock();
  return true;
}

std::string ModMenu::raft_speed_text() const {
  auto s = seams.raft_speed ? seams.raft_speed() : std::nullopt;
  if (!s) return "no raft";
  // The first figure can be negative, so its size is shown: -1.5 reads as 1.5.
  return strf("%.1f / %.1f m/s", std::fabs(s->first), s->second);
}

void ModMenu::pop_confetti() {
  if (!_confetti || !player) return;
  // The emitter is moved before the restart so the burst begins above the head's present place,
  // higher for a larger body.
  _confetti->set_global_position(player->head_transform().origin + Vec3(0.0f, 0.3f * player->body_scale, 0.0f));
  _confetti->restart();
}

void ModMenu::set_ludicrous(bool on) {
  // Only switching on needs the powers; switching off goes through for an account that has lost
  // them.
  if (on && !ModAccess::allowed()) return;
  ludicrous = on;
  if (seams.set_ludicrous) seams.set_ludicrous(on);
}

// ------------------------------------------------------------------ opening and the panel

void ModMenu::set_open(bool on) {
  // Asking for the state it already has does nothing, so a second close cannot drop another panel.
  if (on == open) return;
  if (on) {
    if (!ModAccess::trusted()) {
      if (!_refused_said) print("[mod] refused, account id " + ModAccess::my_uid());
      // The refusal is printed once for the life of this menu, however often the button is tapped.
      _refused_said = true;
      return;
    }
    // Must be set before _build_panel(): that ends in refresh(), which returns at once on a closed
    // menu and would leave powers that are on in the OFF colour.
    open = true;
    _finger_in = false;
    if (page >= int(pages().size())) page = 0;
    // Starts the OPEN_GUARD time, during which _fingertip() takes no press, so a finger already at
    // the wrist does not set something off as the panel appears.
    _since_open = 0.0;
    _build_panel();
    _place_panel();
    _panel->set_visible(true);
    if (!logged && !funsies_only()) {
      // Set before sending, so the opening is reported at most once per menu, even when the
      // backend is offline and nothing goes out.
      logged = true;
      _send_log();
    }
    if (_orb) _orb->set_visible(player && player->vr);
    UiLaser::add(this);
    return;
  }
  open = false;
  UiLaser::remove(this);
  if (_panel) {
    // The panel falls away from where it was, tumbling, and a fresh hidden one takes its place.
    Node3D* old = _panel;
    _panel = nullptr;
    const Transform3D at = old->global_transform();
    // The panel is scaled evenly, so the length of one axis gives the factor. The body takes only
    // the rotation, while box, centre of mass and panel carry the size: at factor 2 the box is
    // twice as large and the panel keeps scale 2 beneath an unscaled body.
    const float s = glm::length(at.basis.x());
    auto body = std::make_unique<RigidBody3D>("FallingPanel");
    // On no layer and with an empty mask the body touches nothing, so the falling panel cannot
    // push the player or land on the ground.
    body->set_collision_layer(0);
    body->set_collision_mask(0);
    body->create_child<CollisionShape3D>("Shape", Shape3D::box(Vec3(PANEL_W, PANEL_H, 0.01f) * s));
    body->set_mass(0.3f);
    body->set_center_of_mass(Vec3(0.0f, -PANEL_H / 2 * s, 0.0f));
    RigidBody3D* b = add_child(std::move(body));
    b->set_top_level(true);
    b->set_global_transform(Transform3D(at.basis.orthonormalized(), at.origin));
    // A top-level node ignores its parent's motion; without this the panel would hang in the air
    // while the body falls.
    old->set_top_level(false);
    old->reparent(b);
    old->set_transform(Transform3D(Basis::from_scale(Vec3(s)), Vec3(0.0f)));  // the body has no scale
    static Rng spin_rng(0x5eed);
    b->set_linear_velocity(player ? player->velocity : Vec3(0.0f));
    b->set_angular_velocity(glm::normalize(at.basis.x()) * spin_rng.randf_range(-2.0f, 2.0f));
    _falling.push_back({b, 0.0});
    // The buttons, title and note now belong to the falling panel and are freed with it.
    // Forgetting the pointers keeps refresh() from writing to them, and the next opening builds
    // everything anew.
    _buttons.clear();
    _built.clear();
    _back = nullptr;
    _title = _note = nullptr;
  }
  if (_orb) _orb->set_visible(false);
}

void ModMenu::_send_log() {
  Backend* b = Backend::main;
  if (!b || !b->online()) return;
  std::string name = Settings::get() ? Settings::get()->player_name : "";
  (void)b->rpc_call("log_moderator", Json{{"p_name", text_cut(name, 24)}});
}

// Gives centre and size in the panel's own unscaled coordinates, or nothing for an id not on this
// page. Index 3 lands in the right column, second row: x = (COL_W + GAP) / 2, y = grid_top - 1.5 *
// ROW_H. The arrows stand outside the grid, level with the middle of its four rows.
std::optional<std::pair<Vec2, Vec2>> ModMenu::button_rect(const std::string& id) const {
  const auto ids = page_ids();
  auto it = std::find(ids.begin(), ids.end(), id);
  if (it == ids.end()) return std::nullopt;
  const float grid_top = PANEL_H / 2 - TITLE_H;
  if (id == "PREV" || id == "NEXT") {
    const float x = (GRID_W / 2 + GAP + ARROW_W / 2) * (id == "PREV" ? -1.0f : 1.0f);
    return std::make_pair(Vec2(x, grid_top - 2 * ROW_H), Vec2(ARROW_W, 0.154f));
  }
  const int i = int(it - ids.begin());
  const float x = (i % 2 == 0 ? -1.0f : 1.0f) * (COL_W + GAP) / 2;
  const float y = grid_top - ROW_H * (float(i / 2) + 0.5f);
  return std::make_pair(Vec2(x, y), Vec2(COL_W, BUTTON_H));
}

// Drawing and hit testing both use button_rect(), so they cannot drift apart. Edges count as
// inside; gaps and the background give an empty string.
std::string ModMenu::button_at(const Vec2& p) const {
  for (const auto& id : page_ids()) {
    auto r = button_rect(id);
    if (r && std::fabs(p.x - r->first.x) <= r->second.x / 2 && std::fabs(p.y - r->first.y) <= r->second.y / 2) return id;
  }
  return "";
}

void ModMenu::_build_panel() {
  if (!_panel) {
    _panel = add_child(std::make_unique<Node3D>("Panel"));
    // Drawn over the world as the carried menu is, so a wall the head is near never cuts it.
    _panel->set_over_world(true);
    _panel->set_top_level(true);
    _panel->set_visible(false);
  }
  // The old buttons go at the end of the frame (a press may be running inside one of them).
  std::vector<Node*> old;
  // The pointers are gathered first, so the loop that renames and retires the nodes does not walk
  // the child list itself.
  for (const auto& c : _panel->children()) old.push_back(c.get());
  for (Node* c : old) {
    if (auto* n3 = dynamic_cast<Node3D*>(c)) n3->set_visible(false);
    // The old nodes live on until the end of the frame, so they give up their names to the new
    // ones made below.
    c->set_name(c->name() + " (old)");
    c->queue_free();
  }
  _buttons.clear();
  const float pad = 0.012f;
  // The background reaches a line lower than the grid for the note on whom the powers reach.
  _back = quad(_panel, "Back", Vec2(PANEL_W + pad, PANEL_H + pad + NOTE_H), Vec3(0, -NOTE_H / 2, -0.002f), BACK_COLOR);
  _title = text(_panel, "Title", title_text(), 26, Vec3(0, PANEL_H / 2 - TITLE_H / 2, 0.001f), TITLE_COLOR);
  _note = text(_panel, "Note", reach_note(), 18, Vec3(0, -PANEL_H / 2 - NOTE_H / 2, 0.001f), Color(1.0f, 0.62f, 0.45f, 1.0f));
  // Remembers which ids the panel was built for; refresh() compares against this to choose between
  // recolouring and rebuilding. It must be set before the refresh() at the end, or the two would
  // call each other without end.
  _built = page_ids();
  for (const auto& id : _built) {
    auto r = button_rect(id);
    if (!r) continue;
    Button b;
    b.centre = r->first;
    b.size = r->second;
    // The layers are held apart in depth, background at -0.002, button at 0 and label at 0.002, so
    // they do not flicker in one plane.
    b.quad = quad(_panel, "B " + id, b.size, Vec3(b.centre, 0.0f), OFF_COLOR);
    b.label = text(_panel, "L " + id, label_of(id), id == "PREV" || id == "NEXT" ? 60 : 20, Vec3(b.centre, 0.002f),
                   Color(1, 1, 1, 1));
    _buttons[id] = b;
  }
  refresh();
}

void ModMenu::refresh() {
  if (!open || !_panel) return;
  if (page >= int(pages().size())) page = 0;
  // A turned page or changed rights alter the list of ids, and then recolouring is not enough. A
  // change that leaves the ids alike keeps the nodes.
  if (_built != page_ids()) return _build_panel();
  if (_title) _title->text = title_text();
  if (_note) _note->text = reach_note();
  for (auto& [id, b] : _buttons) {
    Color c = (id == "PREV" || id == "NEXT") ? ARROW_COLOR : id == "RAFT SPEED" ? SPEED_COLOR : is_on(id) ? ON_COLOR : OFF_COLOR;
    if (b.quad) b.quad->set_material_override(flat_material(c));
    if (b.label) b.label->text = label_of(id);
  }
}

// Builds axes in which z faces the head, y follows the hand's forward direction flattened at right
// angles to z, and x completes them, all stretched by s. For an unrotated hand at the origin with
// the head straight above, z is (0,1,0), y is (0,0,-1), x is (1,0,0), and the panel floats
// PALM_LIFT * s above the hand.
Transform3D ModMenu::palm_transform(const Transform3D& hand, const Vec3& head, float s) {
  Vec3 z = head - hand.origin;
  // With head and hand less than a centimetre apart there is no usable direction, and normalising
  // a zero vector gives no valid numbers; straight up stands in.
  z = glm::length(z) < 0.01f ? Vec3(0, 1, 0) : glm::normalize(z);
  Vec3 y = -hand.basis.z();
  y -= z * glm::dot(y, z);
  // When the hand points nearly along the line to the head, hardly anything of its forward
  // direction is left after flattening, so world up, flattened the same way, takes over.
  if (glm::length(y) < 0.05f) {
    y = Vec3(0, 1, 0) - z * z.y;
  }
  y = glm::normalize(y);
  Vec3 x = glm::cross(y, z);
  Transform3D t;
  t.basis = Basis(x * s, y * s, z * s);
  t.origin = hand.origin + z * PALM_LIFT * s;
  return t;
}

Transform3D ModMenu::panel_pose() const {
  if (!player) return Transform3D();
  const Transform3D head = player->head_transform();
  if (player->vr) return palm_transform(player->hand_transform(0), head.origin, player->body_scale);
  Transform3D t = head;
  // Without a headset the panel hangs before the camera, ahead along -z and shifted by FLAT_UP.
  // The scale is stripped from the head's axes so that it changes neither the panel's size nor
  // these distances.
  t.basis = head.basis.orthonormalized();
  t.origin = head.origin + t.basis.z() * -FLAT_AHEAD + t.basis.y() * FLAT_UP;
  return t;
}

void ModMenu::_place_panel() {
  if (_panel) _panel->set_global_transform(panel_pose());
}

std::string ModMenu::try_press_at(const Vec3& world) {
  if (!open || !_panel) return "";
  // The inverse also takes out the panel's scale, so depth and button sizes compare in unscaled
  // units: on a panel at scale 2, a point 0.02 off the surface counts as 0.01. Points behind the
  // panel are accepted as well as those before it.
  Vec3 local = _panel->global_transform().affine_inverse().xform(world);
  if (std::fabs(local.z) > PRESS_DEPTH) return "";
  return button_at(Vec2(local.x, local.y));
}

// Cuts the ray with the panel's plane and returns the world point, but only where a button lies,
// so gaps and background do not count as a hit. A panel one metre straight ahead gives d = -1 and
// k = -1 / -1 = 1.
std::optional<Vec3> ModMenu::laser_pick(const Vec3& origin, const Vec3& dir) {
  if (!open || !_panel) return std::nullopt;
  const Transform3D t = _panel->global_transform();
  const Vec3 n = glm::normalize(t.basis.z());
  const float d = glm::dot(dir, n);
  // A ray running along the plane has no single crossing, and the division below would blow up.
  if (std::fabs(d) < 1e-6f) return std::nullopt;
  const float k = glm::dot(t.origin - origin, n) / d;
  if (k < 0.0f || k > UiLaser::RANGE) return std::nullopt;
  const Vec3 hit = origin + dir * k;
  Vec3 local = t.affine_inverse().xform(hit);
  if (button_at(Vec2(local.x, local.y)).empty()) return std::nullopt;
  return hit;
}

void ModMenu::laser_press(const Vec3& hit) {
  // Shares the cool-down with the fingertip, so laser and finger together cannot press twice
  // within PRESS_COOL.
  if (_cool > 0.0) return;
  std::string id = try_press_at(hit);
  if (id.empty()) return;
  _cool = PRESS_COOL;
  press(id);
}

// Must be called every tick with the button's state. The menu toggles on release, and only after a
// short hold: the time starts at zero on the first tick down, so three ticks of 0.1 count as 0.2,
// and a hold of TAP_MAX or more does nothing.
void ModMenu::x_input(bool down, double dt) {
  if (down) {
    if (!_x_down) _x_held = 0.0;
    else _x_held += dt;
    _x_down = true;
    return;
  }
  if (_x_down && _x_held < TAP_MAX) toggle();
  _x_down = false;
}

void ModMenu::_flat_key(int k) {
  if (!open) return;
  const auto ids = page_ids();
  // Leaves out the two arrows. On a page with four buttons the keys 5 to 8 therefore do nothing
  // rather than turn the page.
  const size_t n = ids.size() - 2;
  if (k >= 0 && k < 8 && size_t(k) < n) press(ids[size_t(k)]);
  else if (k == 8) press("PREV");
  else if (k == 9) press("NEXT");
}

void ModMenu::_fingertip(double dt) {
  if (!player || !player->vr || !_orb) return;
  Vec3 tip;
  auto* av = dynamic_cast<MonkeAvatar*>(_my_avatar());
  if (av) tip = av->index_tip(1);
  else {
    Transform3D h = player->hand_transform(1);
    // Without an avatar to give the real fingertip, a point 6 cm ahead of the right hand serves,
    // scaled with the body.
    tip = h.origin - glm::normalize(h.basis.z()) * 0.06f * player->body_scale;
  }
  _orb->set_global_position(tip);
  _orb->set_scale(Vec3(player->body_scale));
  std::string id = try_press_at(tip);
  if (id.empty()) {
    // Leaving the buttons rearms the finger. Until then a finger resting on the panel gives one
    // press, not one each tick.
    _finger_in = false;
    return;
  }
  if (_finger_in || _cool > 0.0 || _since_open < OPEN_GUARD) return;
  // Latched before press(), which may turn the page and put another button under the same finger;
  // that one then waits until the finger has left the buttons.
  _finger_in = true;
  _cool = PRESS_COOL;
  player->pulse(1, 0.4f, 0.05f);
  press(id);
}

void ModMenu::enter_tree() {
  Node3D::enter_tree();
  local = this;
  // The service reports when the relay grants or withdraws the moderator role; on a withdrawal the
  // powers others can see are taken back at once.
  if (Net* n = ModAccess::service())
    n->mod_changed.connect(this, [this](bool ok) {
      if (!ok) lose_room_powers();
    });
  set_physics_process(true);
  set_process(true);
  if (player) {
    // The player's collision mask as it was before any NOCLIP, so that exit_tree() can put it
    // back.
    _saved_mask = player->collision_mask();
    _mask_saved = true;
  }
  // The helper nodes from here on are made only if missing, so entering the tree a second time
  // does not double them.
  if (!frame_hud) {
    frame_hud = add_child(std::make_unique<FrameHud>());
    frame_hud->player = player;
  }
  if (!perf_log) {
    perf_log = add_child(std::make_unique<PerfLog>());
    perf_log->target = player;
    if (seams.dress_perf_log) seams.dress_perf_log(*perf_log);
    // "--perf-out=PATH" without a replay logs every frame of the run there from the start (a
    // replay keeps its own log at that path).
    if (auto out = Args::value("--perf-out"); out && !out->empty() && !Args::value("--replay"))
      perf_log->start(Paths::globalize(*out));
  }
  if (!_orb) {
    MeshData d;
    d.name = "FingerOrb";
    d.add_surface(PrimitiveMeshes::sphere(0.012f, 0.024f, 12, 6));
    auto o = std::make_unique<MeshInstance3D>("FingerOrb");
    o->set_mesh(Mesh::create(std::move(d)));
    o->set_material_override(flat_material(Color(0.45f, 1.0f, 0.55f, 0.9f)));
    o->set_cast_shadow(ShadowCasting::OFF);
    // Top-level, because _fingertip() places the orb in world coordinates whatever the menu's own
    // transform.
    o->set_top_level(true);
    o->set_visible(false);
    _orb = add_child(std::move(o));
  }
  if (!_confetti) {
    auto c = std::make_unique<CPUParticles3D>("Confetti");
    MeshData d;
    d.name = "ConfettiBit";
    d.add_surface(PrimitiveMeshes::quad(Vec2(0.03f, 0.02f)));
    auto m = Mesh::create(std::move(d));
    auto mat = flat_material(Color(1, 1, 1, 1));
    // Lets the colour ramp tint the bits; the white base colour leaves those tints unchanged.
    mat->vertex_color_use_as_albedo = true;
    m->set_surface_material(0, mat);
    c->set_mesh(m);
    c->set_amount(60);
    c->lifetime = 2.0f;
    c->one_shot = true;
    c->explosiveness = 0.95f;
    c->direction = Vec3(0, 1, 0);
    c->spread = 60.0f;
    c->initial_velocity_min = 2.0f;
    c->initial_velocity_max = 4.0f;
    c->gravity = Vec3(0, -3.0f, 0);
    c->scale_amount_min = 0.6f;
    c->scale_amount_max = 1.0f;
    c->color_ramp = {{0.0f, Color(1, 0.85f, 0.2f, 1)}, {0.33f, Color(1, 0.3f, 0.4f, 1)},
                     {0.66f, Color(0.3f, 0.8f, 1, 1)}, {1.0f, Color(0.5f, 1, 0.4f, 1)}};
    // Stays quiet until pop_confetti() restarts it; as a one-shot it then gives a single burst of
    // 60 bits, nearly all at once.
    c->emitting = false;
    c->set_top_level(true);
    _confetti = add_child(std::move(c));
  }
  _make_plat_pool();
  _keys = Input::add_listener(this, [this](InputEvent& ev) {
    // Key repeats, keys another listener has taken and typing in a text field are left alone, so
    // writing an M does not open the menu.
    if (ev.type != InputEvent::Type::KEY || !ev.pressed || ev.echo || ev.handled || Input::has_text_focus()) return;
    if (player && player->vr) return;
    if (ev.key == Key::M) {
      toggle();
      ev.handled = true;
      return;
    }
    if (!open) return;
    int k = -1;
    // Keys 1 to 9 become 0 to 8 and key 0 becomes 9, so 1 to 8 press the buttons, 9 goes a page
    // back and 0 a page on.
    if (ev.key >= Key::NUM_1 && ev.key <= Key::NUM_9) k = int(ev.key) - int(Key::NUM_1);
    if (ev.key == Key::NUM_0) k = 9;
    if (k < 0) return;
    _flat_key(k);
    ev.handled = true;  // the carried menu's number keys wait while the wrist menu is open
  }, Input::Pass::INPUT, -10);
}

void ModMenu::exit_tree() {
  if (_keys) Input::remove_listener(_keys);
  _keys = 0;
  UiLaser::remove(this);
  if (player) {
    // Leaving with NOCLIP on would otherwise leave the player passing through walls with no menu
    // to switch it off.
    if (noclip && _mask_saved) player->set_collision_mask(_saved_mask);
    // reach_mult is static and so outlives this menu; it is set back to 1 so that long arms do not
    // carry over.
    MonkePlayer::reach_mult = 1.0f;
  }
  if (ludicrous && seams.set_ludicrous) seams.set_ludicrous(false);
  ludicrous = false;
  // Cleared only if it still points here, as another menu may have entered the tree since and
  // taken the place.
  if (local == this) local = nullptr;
  Node3D::exit_tree();
}

void ModMenu::process(double dt) {
  for (size_t i = 0; i < _falling.size();) {
    auto& [node, age] = _falling[i];
    age += dt;
    if (age >= FALL_LIFE) {
      // node refers into the list element, so it must be used before the erase. The index then
      // stays put, because the next panel slides into this slot.
      node->queue_free();
      _falling.erase(_falling.begin() + long(i));
    } else {
      ++i;
    }
  }
}

void ModMenu::physics_process(double dt) {
  // Runs down with the menu closed too, so reopening does not find an old cool-down waiting.
  _cool = std::max(0.0, _cool - dt);
  if (player && player->vr && player->xr_origin) {
    if (auto* c = dynamic_cast<XRController3D*>(player->xr_origin->find_child("LeftHand", false)))
      x_input(c->is_button_pressed("ax_button"), dt);
  }
  if (open) {
    _since_open += dt;
    if (page >= int(pages().size())) page = 0;
    // The pose is renewed before the fingertip is tested, so the finger meets the panel where the
    // hand is in this tick.
    _place_panel();
    _fingertip(dt);
    // The raft's speed changes without a press, so this one label is renewed each tick instead of
    // waiting for refresh().
    if (auto it = _buttons.find("RAFT SPEED"); it != _buttons.end() && it->second.label)
      it->second.label->text = label_of("RAFT SPEED");
  }
  // Outside the open check, so flying, spinning and platforms go on after the menu is closed.
  apply_fly(dt);
  _spin(dt);
  _platforms_tick();
}

}  // namespace vt
