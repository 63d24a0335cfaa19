/*
 * Adds a keeper node to the main scene that builds one giant and ties it to the player, the
 * network hub and the wrist menu. The build runs as a work train job when there is a train,
 * otherwise at once. Packets from the hub and questions from the menu reach the giant through
 * stored callbacks, which look it up again at each call. A per-frame pass then picks up health and
 * a menu that appear after the build.
 */
#include "startup/steps.h"

#include <memory>

#include "engine/core/log.h"
#include "game/core/train.h"
#include "main_scene.h"
#include "mod/mod_access.h"
#include "mod/mod_menu.h"
#include "net/net.h"
#include "net/replication/monke_net.h"
#include "net/replication/remote_monke.h"
#include "player/monke_player.h"
#include "world/giant/giant_monke.h"

namespace vt {

namespace {

// The giant's side of the main scene: it builds the giant and keeps what comes later wired to it
// (the combat installation's health, the wrist menu).
class GiantKeeper : public Node {
 public:
  explicit GiantKeeper(MainScene* m) : Node("GiantKeeper"), main(m) {}
  std::string class_name() const override { return "GiantKeeper"; }
  ObjectRef<MainScene> main;
  ObjectRef<GiantMonke> giant;
  ObjectRef<ModMenu> menu;

  void build() {
    MainScene* m = main.get();
    // Once a build has succeeded, another call does nothing, so the callbacks and signals below
    // are connected once.
    if (!m || giant.get()) return;
    auto made = std::make_unique<GiantMonke>();
    GiantMonke* g = made.get();
    m->add_child(std::move(made));
    // The giant joins the scene before it builds. On failure the ref stays empty, so giant_of()
    // answers null and process() returns early.
    if (!g->build()) return;
    giant.reset(g);
    ObjectRef<MainScene> ref(m);
    GiantMonke::my_uid = [] { return ModAccess::my_uid(); };
    g->local_player = [ref]() -> MonkePlayer* {
      MainScene* ms = ref.get();
      return ms ? ms->player : nullptr;
    };
    g->health = m->health;
    g->send = [](const Json& msg) {
      if (Net* n = Net::main) n->send(0, msg, true);
    };
    g->remotes = [ref] {
      std::vector<std::pair<int, Vec3>> out;
      MainScene* ms = ref.get();
      auto* hub = ms ? dynamic_cast<MonkeNet*>(ms->net) : nullptr;
      if (!hub) return out;
      // Peers whose monke is missing, not shown or hidden in the tree are left out, so the list
      // can be shorter than the room.
      for (const auto& [peer, r] : hub->remotes)
        if (r && r->shown() && r->is_visible_in_tree()) out.emplace_back(peer, r->body_point());
      return out;
    };
    ObjectRef<GiantMonke> gref(g);
    if (auto* hub = dynamic_cast<MonkeNet*>(m->net)) {
      hub->giant_join_packet = [gref] {
        GiantMonke* gm = gref.get();
        return gm ? gm->join_packet() : Json::object();
      };
      hub->giant_packet = [gref](int sender, const std::string& user, const Json& msg) -> const char* {
        GiantMonke* gm = gref.get();
        return gm ? gm->on_packet(sender, user, msg) : nullptr;
      };
      hub->giant_slam = [gref](int sender, const std::string& user, const Json& msg) -> const char* {
        GiantMonke* gm = gref.get();
        return gm ? gm->on_slam_packet(sender, user, msg) : nullptr;
      };
    }
    // A creator peer that leaves the room is forgotten, so another creator may command the giant.
    if (Net* n = Net::main) {
      n->peer_left.connect(g, [gref](int peer) {
        if (GiantMonke* gm = gref.get()) gm->peer_left(peer);
      });
      n->left_world.connect(g, [gref] {
        if (GiantMonke* gm = gref.get()) gm->peer_left(-1);
      });
    }
  }

  void enter_tree() override { set_process(true); }

  void process(double) override {
    MainScene* m = main.get();
    GiantMonke* g = giant.get();
    if (!m || !g) return;
    // The copy taken in build() may be null or outdated, because the scene's health can be set
    // later.
    if (g->health != m->health) g->health = m->health;
    ModMenu* mm = ModMenu::local;
    // The remembered menu keeps the seams from being filled every frame; a different local menu
    // gets them on the next pass.
    if (mm && mm != menu.get()) {
      menu.reset(mm);
      ObjectRef<GiantMonke> gref(g);
      mm->seams.is_creator = [] { return GiantMonke::is_creator(); };
      // Three answers: no value without a giant, otherwise true or false for its shown state.
      mm->seams.giant_shown = [gref]() -> std::optional<bool> {
        GiantMonke* gm = gref.get();
        return gm ? std::optional<bool>(gm->shown) : std::nullopt;
      };
      mm->seams.giant_peaceful = [gref]() -> std::optional<bool> {
        GiantMonke* gm = gref.get();
        return gm ? std::optional<bool>(gm->peaceful) : std::nullopt;
      };
      mm->seams.giant_request = [](bool on) { GiantMonke::request(on); };
      mm->seams.giant_slam = [](bool slam) { GiantMonke::request_slam(slam); };
    }
  }
};

}  // namespace

// Null also while the build job still waits in the train, so callers must check.
GiantMonke* giant_of(MainScene& m) {
  for (auto& c : m.children())
    if (auto* k = dynamic_cast<GiantKeeper*>(c.get())) return k->giant.get();
  return nullptr;
}

void install_giant_steps() {
  MainInstall::fill_default("giant monke", [](MainScene& m) -> Node* {
    auto* keeper = m.add_child(std::make_unique<GiantKeeper>(&m));
    // With a train the keeper is returned before the giant exists, and the job checks that the
    // keeper is still there.
    if (Train* t = Train::main) {
      ObjectRef<GiantKeeper> ref(keeper);
      t->add(keeper, [ref] {
        if (GiantKeeper* k = ref.get()) k->build();
      }, std::nullopt, 0.0, "giant monke");
    } else {
      keeper->build();
    }
    return keeper;
  });
}

}  // namespace vt
