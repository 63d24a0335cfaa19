#include "startup/steps.h"

#include "engine/core/scene_tree.h"
#include "engine/input/input.h"
#include "game/core/settings.h"
#include "game/rules/inventory.h"
#include "game/rules/player_health.h"
#include "game/save/save_game.h"
#include "game/save/web_profile.h"
#include "main_scene.h"
#include "net/replication/monke_net.h"
#include "net/replication/shared_drops.h"
#include "player/flat_walk.h"
#include "player/hit_sounds.h"
#include "player/join_drop.h"
#include "player/monke_player.h"
#include "ui/cards/panel_3d.h"
#include "ui/menu/monke_ui.h"
#include "world/trees/palm_gen.h"

namespace vt {

namespace {
constexpr const char* POOL_STAGE = "town chest, market, smith, raft";
constexpr const char* HEALTH_STAGE = "potions, combat, voyage net";
constexpr float PALM_REACH = 1.5f;  // trunk and low fronds, at palm size 1
// A card counts as read at the desk within this distance of the eye and this cosine of the view.
constexpr float READ_RANGE = 4.0f;
constexpr float READ_CONE = 0.77f;
}  // namespace

void install_monke_net_step() {
  MainInstall::fill_default("monke net", [](MainScene& m) -> Node* {
    auto made = std::make_unique<MonkeNet>();
    MonkeNet* hub = made.get();
    hub->player = m.player;
    hub->tap_sounds = dynamic_cast<HitSounds*>(m.get_node("OtherTaps"));
    ObjectRef<MainScene> worn_from(&m);
    hub->worn_source = [worn_from] {
      MainScene* ms = worn_from.get();
      return ms ? ms->worn() : WornState{};
    };
    hub->web_profile = [] { return WebProfile::profile(); };
    if (Settings* st = Settings::get()) hub->my_fur = Settings::valid_fur(Json(st->fur));
    // The hub's palms by planting order, which is the order every player plants them in. Their
    // chopping and plucking come with the choppable trees; until then a palm only gives its place.
    if (SceneTree* t = m.tree())
      for (Node* n : t->nodes_in_group("chop_trees"))
        if (auto* palm = dynamic_cast<PalmTree*>(n)) {
          NetTree tree;
          tree.at = palm->global_position();
          tree.size = PALM_REACH * palm->size;
          hub->trees.push_back(std::move(tree));
        }
    m.add_child(std::move(made));
    ObjectRef<MonkeNet> ref(hub);
    ObjectRef<MainScene> scene_ref(&m);
    // The idle rule: nobody is idle before play, and working the view, the desk or the menu (keys,
    // buttons, the mouse) is activity even when the rig's points stay put.
    hub->at_play = [scene_ref] {
      MainScene* ms = scene_ref.get();
      if (!ms || !ms->ready_done) return false;
      return !ms->join_drop || ms->join_drop->state == JoinDrop::State::DONE;
    };
    auto inputs = std::make_shared<uint64_t>(0);
    Input::add_listener(hub, [inputs](InputEvent& ev) {
      using T = InputEvent::Type;
      const bool used = ((ev.type == T::KEY || ev.type == T::MOUSE_BUTTON) && ev.pressed) ||
                        (ev.type == T::MOUSE_MOTION && ev.relative != Vec2(0.0f)) || ev.type == T::MOUSE_WHEEL;
      if (used) ++*inputs;
    });
    hub->input_count = [inputs] { return *inputs; };
    // A desk player reading moves neither head nor hands: the menu open, typing, or a card shown
    // before the view within reading distance.
    hub->reading = [scene_ref] {
      MainScene* ms = scene_ref.get();
      MonkePlayer* p = ms ? ms->player : nullptr;
      SceneTree* t = ms ? ms->tree() : nullptr;
      if (!p || p->vr || !t) return false;
      if (Input::has_text_focus()) return true;
      if (auto* w = dynamic_cast<FlatWalk*>(ms->get_node("FlatWalk")); w && w->menu_is_open()) return true;
      const Transform3D eye = p->head_transform();
      const Vec3 look = safe_normalize(-eye.basis.z(), Vec3(0, 0, -1));
      for (Node* n : t->nodes_in_group(Panel3D::CARDS)) {
        auto* card = dynamic_cast<Node3D*>(n);
        if (!card || !card->is_visible_in_tree()) continue;
        const Vec3 d = card->global_position() - eye.origin;
        const float l = glm::length(d);
        if (l <= READ_RANGE && (l < 1e-3f || glm::dot(d / l, look) >= READ_CONE)) return true;
      }
      return false;
    };
    // Arrivals come down apart from the players already here.
    if (m.join_drop)
      m.join_drop->present = [ref] {
        MonkeNet* h = ref.get();
        return h ? h->heads_here_before() : std::vector<Vec3>{};
      };
    if (m.join_drop) {
      ObjectRef<JoinDrop> drop(m.join_drop);
      hub->entered_at_play.connect(hub, [drop] {
        if (JoinDrop* d = drop.get()) d->entered_again();
      });
    }
    if (m.player)
      m.player->hand_hit.connect(hub, [ref](int hand, Vec3 at, float speed) {
        if (MonkeNet* h = ref.get()) h->send_tap(hand, at, speed);
      });
    if (Settings* st = Settings::get())
      st->changed.connect(hub, [ref] {
        MonkeNet* h = ref.get();
        Settings* now = Settings::get();
        if (h && now && Settings::valid_fur(Json(now->fur)) != h->my_fur) h->send_fur(Json(now->fur));
      });
    ObjectRef<MainScene> mr(&m);
    m.stage_done.connect(hub, [ref, mr](const std::string& stage) {
      MonkeNet* h = ref.get();
      MainScene* ms = mr.get();
      if (!h || !ms) return;
      if (stage == POOL_STAGE) h->build_pool();
      if (stage == HEALTH_STAGE && ms->health && !h->health) h->watch_health(ms->health);
      if (stage == MainScene::PLAYABLE && h->drops) {
        // Won items go to the bag the save game restored, and what it cannot take to the tray.
        if (!h->drops->bag) h->drops->set_bag(SaveGame::bag());
        if (MonkeUi* ui = ms->interface_root(); ui && !h->drops->tray) {
          ObjectRef<MonkeUi> ur(ui);
          h->drops->tray = [ur](const std::string& id, int64_t n) {
            MonkeUi* u = ur.get();
            if (!u) return false;
            u->give(id, n);
            return true;
          };
        }
      }
    });
    return hub;
  });
}

}  // namespace vt
