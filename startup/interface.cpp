#include "startup/steps.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/args.h"
#include "engine/core/log.h"
#include "engine/core/object.h"
#include "engine/core/text.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/rigid_body_3d.h"
#include "engine/physics/shape_3d.h"
#include "engine/render/rendering_server.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/xr/xr_controller_3d.h"
#include "engine/xr/xr_origin_3d.h"
#include "game/rules/inventory.h"
#include "game/rules/item_table.h"
#include "game/save/save_game.h"
#include "main_scene.h"
#include "mod/mod_menu.h"
#include "mod/wrist_install.h"
#include "net/replication/monke_net.h"
#include "net/replication/shared_drops.h"
#include "net/net.h"
#include "player/carried_ui.h"
#include "world/look/outline.h"
#include "player/hand_stilts.h"
#include "player/monke_avatar.h"
#include "player/monke_player.h"
#include "ui/cards/held_float.h"
#include "ui/cards/invite_toast.h"
#include "ui/menu/install.h"
#include "ui/menu/monke_ui.h"
#include "ui/menu/three_menu.h"

namespace vt {

namespace {

// Lets the platforms that carry the rig carry the open menu with it.
class MenuCarrier : public Node, public CarriedUi {
 public:
  explicit MenuCarrier(ThreeMenu* m) : Node("MenuCarrier"), _menu(m) {}
  void enter_tree() override { CarriedUi::join(this); }
  void carry_follow(const Transform3D& d) override {
    if (ThreeMenu* m = _menu.get()) m->carry_follow(d);
  }

 private:
  ObjectRef<ThreeMenu> _menu;
};

// Keeps the interface's tray (what a full bag could not take) in the save file under "tray", and
// saves when it changes, so a gift that waits there survives a quit or a crash.
class TrayKeeper : public Node {
 public:
  static constexpr const char* KEY = "tray";
  static constexpr const char* LENT_KEY = "hand_fruit";
  explicit TrayKeeper(MonkeUi* ui) : Node("TrayKeeper"), _ui(ui) {}

  void enter_tree() override {
    ObjectRef<MonkeUi> ui = _ui;
    SaveGame::register_section(KEY, SaveSection{
        [ui](const Json& v) {
          MonkeUi* u = ui.get();
          if (!u || !v.is_array()) return;
          for (const Json& e : v) {
            const std::string id = e.is_object() ? jstr(e, "id") : "";
            const int64_t n = e.is_object() && e.contains("n") && e["n"].is_number_integer() ? e["n"].get<int64_t>() : 0;
            if (id.empty() || n <= 0 || (id != Inventory::COIN && !ItemTable::has(id))) {
              log_warn(strf("Main: a tray entry of the save was not an item and a count; dropped (%s)",
                            text_cut(json_text(e), 60).c_str()));
              continue;
            }
            u->pending.emplace_back(id, n);
          }
        },
        [ui]() -> Json {
          Json out = Json::array();
          if (MonkeUi* u = ui.get())
            for (const auto& [id, n] : u->pending) out.push_back(Json{{"id", id}, {"n", n}});
          return out;
        },
        nullptr, nullptr, [](const Json& v) -> std::string { return v.is_array() ? "" : "is not a list"; },
        "the tray starts empty"});
    // Fruit laid out of the bag and not yet done with are in the file only: the running game has
    // them in the world, the next start hands them back to the bag (as the table's hand does).
    SaveGame::register_section(LENT_KEY, SaveSection{
        [ui](const Json& v) {
          if (!v.is_array()) return;
          std::vector<ItemPair> back;
          for (const Json& e : v) {
            const std::string id = e.is_object() ? jstr(e, "id") : "";
            const int64_t n = e.is_object() && e.contains("n") && e["n"].is_number_integer() ? e["n"].get<int64_t>() : 0;
            if (id.empty() || n <= 0 || n > Inventory::MAX_STACK || !ItemTable::has(id)) {
              log_warn(strf("Main: a laid-out fruit of the save was not an item and a count; dropped (%s)",
                            text_cut(json_text(e), 60).c_str()));
              continue;
            }
            back.emplace_back(id, n);
          }
          if (back.empty()) return;
          SaveGame::after_bag_restored([ui, back] {
            if (MonkeUi* u = ui.get())
              for (const auto& [id, n] : back) u->give(id, n);
          });
        },
        [] {
          Json out = Json::array();
          for (const std::string& kind : lent_now()) out.push_back(Json{{"id", kind}, {"n", 1}});
          return out;
        },
        nullptr, nullptr,
        [](const Json& v) -> std::string {
          if (!v.is_array()) return "is not a list";
          for (const Json& e : v) {
            const int64_t n = e.is_object() ? json_whole(jget(e, "n"), JsonReals::whole).value_or(0) : 0;
            if (!e.is_object() || !jget(e, "id").is_string() || n <= 0 || n > Inventory::MAX_STACK)
              return "holds an entry that is not a fruit and a count";
          }
          return "";
        },
        "no fruit was laid out"});
    if (MonkeUi* u = _ui.get()) _seen.assign(u->pending.begin(), u->pending.end());
    set_process(true);
  }
  void exit_tree() override {
    SaveGame::unregister_section(KEY);
    SaveGame::unregister_section(LENT_KEY);
  }
  void process(double) override {
    MonkeUi* u = _ui.get();
    if (!u) return;
    // Any change of an id, a count or the order is a change to save; the tray is a few entries.
    std::vector<std::string> lent = lent_now();
    if (std::equal(u->pending.begin(), u->pending.end(), _seen.begin(), _seen.end()) && lent == _lent_seen) return;
    _seen.assign(u->pending.begin(), u->pending.end());
    _lent_seen = std::move(lent);
    if (SaveGame::owns) SaveGame::request_save();
  }

 private:
  static std::vector<std::string> lent_now() { return LentFruit::out ? LentFruit::out() : std::vector<std::string>{}; }
  ObjectRef<MonkeUi> _ui;
  std::vector<ItemPair> _seen;  // the tray as last seen
  std::vector<std::string> _lent_seen;  // the fruit laid out as last seen
};

XRController3D* controller_of(MonkePlayer* p, int hand) {
  if (!p || !p->xr_origin) return nullptr;
  const char* want = hand == 0 ? "left_hand" : "right_hand";
  for (auto& c : p->xr_origin->children())
    if (auto* x = dynamic_cast<XRController3D*>(c.get()); x && x->tracker_name() == want) return x;
  return nullptr;
}

UiRig rig_for(MainScene& m) {
  ObjectRef<MonkePlayer> pr(m.player);
  ObjectRef<MonkeAvatar> ar(m.avatar);
  UiRig r;
  r.vr = [pr] { MonkePlayer* p = pr.get(); return p && p->vr; };
  r.head = [pr] { MonkePlayer* p = pr.get(); return p ? p->head_transform() : Transform3D(Basis(), Vec3(0, 1.6f, 0)); };
  r.body_scale = [pr] { MonkePlayer* p = pr.get(); return p ? double(p->body_scale) : 1.0; };
  r.fingertips = [pr, ar]() -> std::optional<std::array<Vec3, 2>> {
    // The avatar's index tips where it has a skeleton, else the rig's hand points.
    if (MonkeAvatar* a = ar.get(); a && a->skeleton) return std::array<Vec3, 2>{a->index_tip(0), a->index_tip(1)};
    MonkePlayer* p = pr.get();
    if (!p) return std::nullopt;
    return std::array<Vec3, 2>{p->hand_transform(0).origin, p->hand_transform(1).origin};
  };
  r.controller = [pr](int h) -> std::optional<Transform3D> {
    XRController3D* c = controller_of(pr.get(), h);
    if (!c || !c->has_tracking_data()) return std::nullopt;
    return c->global_transform();
  };
  r.trigger = [pr](int h) { XRController3D* c = controller_of(pr.get(), h); return c ? c->get_float("trigger") : 0.0f; };
  r.grip = [pr](int h) { MonkePlayer* p = pr.get(); return p && h >= 0 && h < 2 && p->grip[size_t(h)]; };
  r.right_stick = [pr] { XRController3D* c = controller_of(pr.get(), 1); return c ? c->get_vector2("primary") : Vec2(0.0f); };
  r.right_stick_click = [pr] { XRController3D* c = controller_of(pr.get(), 1); return c && c->is_button_pressed("primary_click"); };
  r.left_upper_button = [pr] { XRController3D* c = controller_of(pr.get(), 0); return c && c->is_button_pressed("by_button"); };
  r.pulse = [pr](int h, double amp, double secs) {
    if (MonkePlayer* p = pr.get()) p->pulse(h, float(amp), float(secs));
  };
  r.set_turn_blocked = [pr](bool on) {
    if (MonkePlayer* p = pr.get()) p->turn_blocked = on;
  };
  r.camera = [pr]() -> Camera3D* { MonkePlayer* p = pr.get(); return p ? p->flat_cam : nullptr; };
  // The rig's step holds the pitch within its limits.
  r.turn_pitch = [pr](float a) {
    if (MonkePlayer* p = pr.get(); p && std::isfinite(a)) p->look_pitch += a;
  };
  r.view_size = [] {
    const Vec2i s = RenderingServer::get().root_size();
    return s.x > 0 && s.y > 0 ? Vec2(float(s.x), float(s.y)) : Vec2(1280.0f, 720.0f);
  };
  return r;
}

// The connection service as the friends and servers pages use it; every slot asks the service
// that exists when it is called.
UiNet net_for() {
  UiNet u;
  u.peers = [] {
    std::vector<UiNet::Peer> out;
    if (Net* n = Net::main)
      for (int id : n->peers()) {
        auto it = n->peers_info.find(id);
        if (it == n->peers_info.end()) continue;
        out.push_back({jstr(it->second, "user"), jstr(it->second, "name")});
      }
    return out;
  };
  u.presence_room = [](const std::string& id) {
    Net* n = Net::main;
    return n && n->presence.is_object() && n->presence.contains(id) ? jstr(n->presence[id], "room") : std::string();
  };
  u.status = [] { return Net::main ? Net::main->status : std::string("NOT CONNECTED"); };
  u.link = [] { return Net::main ? Net::main->link : std::string(); };
  u.room = [] { return Net::main ? Net::main->room : std::string(); };
  u.in_world = [] { return Net::main && Net::main->in_world(); };
  u.join_public = [](std::optional<std::pair<std::string, int>> server) {
    Net* n = Net::main;
    if (!n) return;
    if (server) n->preferred_server = Json{{"host", server->first}, {"port", server->second}};
    n->join_public();
  };
  u.leave_world = [] {
    if (Net* n = Net::main) n->leave_world();
  };
  u.join_friend = [](const std::string& id) {
    if (Net* n = Net::main) n->join_friend(id);
  };
  u.invite = [](const std::string& id) {
    if (Net* n = Net::main) n->invite(id);
  };
  u.sync_friends = [] {
    if (Net* n = Net::main) n->sync_friends();
  };
  u.refresh_presence = [](std::function<void()> done) {
    Net* n = Net::main;
    if (!n) {
      if (done) done();
      return;
    }
    n->refresh_presence().then([done](const Json&) {
      if (done) done();
    });
  };
  u.list_servers = [](std::function<void(Json)> done) {
    Net* n = Net::main;
    if (!n) {
      if (done) done(Json::array());
      return;
    }
    n->list_servers().then([done](const Json& j) {
      if (done) done(j);
    });
  };
  return u;
}

// The interface root under the main scene, wired to the rig, the save and the connection service.
Node* install_ui(MainScene& m) {
  UiInstall with;
  with.rig = rig_for(m);
  // The save game owns the bag the interface shows: the bag it restores at the end of the start-up
  // is this one, and every change of it is saved.
  with.world.save_bound = [] { return SaveGame::owns; };
  with.world.request_save = [] { SaveGame::request_save(); };
  // The interface straps the stilts on and off; the rig, the avatar and the room follow the worn
  // state (MainScene::worn).
  with.world.stilts_worn = [] { return HandStilts::worn; };
  with.world.set_stilts_worn = [](bool on) { HandStilts::worn = on; };
  with.net = net_for();
  MonkeUi* ui = install_interface(&m, std::move(with));
  if (!ui) return nullptr;
  ui->inventory->changed.connect(ui, [] {
    if (SaveGame::owns && SaveGame::bag()) SaveGame::request_save();
  });
  if (ui->menu) m.add_child(std::make_unique<MenuCarrier>(ui->menu));
  m.add_child(std::make_unique<TrayKeeper>(ui));
  ObjectRef<MonkeUi> ur(ui);
  if (ui->invite) {
    ui->invite->invite_room = [](const std::string& uid) -> std::optional<std::string> {
      Net* n = Net::main;
      if (!n || !n->invites.is_object() || !n->invites.contains(uid)) return std::nullopt;
      return jstr(n->invites[uid], "room");
    };
    ui->invite->accept_invite = [](const std::string& uid) {
      if (Net* n = Net::main) n->accept_invite(uid);
    };
    ui->invite->decline_invite = [](const std::string& uid) {
      if (Net* n = Net::main) n->decline_invite(uid);
    };
  }
  if (Net* n = Net::main) {
    n->presence_changed.connect(ui, [ur] {
      if (MonkeUi* u = ur.get(); u && u->menu) u->menu->on_presence_changed();
    });
    n->invite_sent.connect(ui, [ur](const std::string& id, bool ok) {
      if (MonkeUi* u = ur.get(); u && u->menu) u->menu->on_invite_sent(id, ok);
    });
    n->invite_declined.connect(ui, [ur](const std::string& id, const std::string& name) {
      if (MonkeUi* u = ur.get(); u && u->menu) u->menu->on_invite_declined(id, name);
    });
    n->invited.connect(ui, [ur](const std::string& uid, const std::string& name) {
      if (MonkeUi* u = ur.get(); u && u->invite) u->invite->show_invite(uid, name);
    });
  }
  ui->unlocked.connect(ui, [](const std::vector<std::string>& ids) {
    log_info(strf("Main: %d new item%s in the bag", int(ids.size()), ids.size() == 1 ? "" : "s"));
  });
  return ui;
}

}  // namespace

void install_interface_step() {
  MainInstall::fill_default("ui", [](MainScene& m) -> Node* {
    // A run without a window (--headless) has nobody to see or touch the interface; the save then
    // keeps the bag it holds as it was read.
    if (Args::headless_flag()) return nullptr;
    return install_ui(m);
  });
  // Every player has the wrist menu: it also holds the movement tuning that potions, gloves and the
  // moderators' toggles share.
  MainInstall::fill_default("wrist menu", [](MainScene& m) -> Node* {
    return install_wrist_menu(&m, dynamic_cast<MonkeNet*>(m.net), m.player, m.interface_root());
  });
}

}  // namespace vt
