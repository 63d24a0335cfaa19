/*
 * Builds the wrist menu, fills its callback seams and hooks up the movement replay's performance
 * log, then hands the menu to the node tree, which owns it from there. The callbacks run after
 * this function has returned, so those that reach the interface, the player or the recorder look
 * them up through an ObjectRef at each call. The menu and the replay log are dressed by the same
 * function and therefore read the same render and physics counters.
 */
#include "mod/wrist_install.h"

#include "engine/core/log.h"
#include "engine/core/object.h"
#include "engine/physics/physics_server.h"
#include "engine/render/rendering_server.h"
#include "game/core/perf_log.h"
#include "game/rules/inventory.h"
#include "mod/mod_menu.h"
#include "mod/move_rec.h"
#include "mod/move_replay.h"
#include "net/replication/monke_net.h"
#include "player/monke_player.h"
#include "ui/menu/monke_ui.h"

namespace vt {

ModMenu* install_wrist_menu(Node* parent, MonkeNet* hub, MonkePlayer* player, MonkeUi* ui) {
  auto made = std::make_unique<ModMenu>();
  made->net = hub;
  made->player = player;
  if (ui) {
    // When the reference no longer yields an interface, a gift does nothing and a count reads 0.
    ObjectRef<MonkeUi> ref(ui);
    // Every gift goes through the interface root: what the bag has no room for waits in the tray.
    made->seams.give = [ref](const std::string& id, int64_t n) {
      if (MonkeUi* u = ref.get()) u->give(id, n);
    };
    made->seams.count = [ref](const std::string& id) -> int64_t {
      MonkeUi* u = ref.get();
      // Items still waiting count as owned: 3 in the bag and 2 pending give 5.
      return u ? u->inventory->count(id) + u->pending_count(id) : 0;
    };
  }
  made->seams.dress_perf_log = [](PerfLog& log) {
    log.counters = [] {
      const RenderStats& s = RenderingServer::get().frame_stats();
      PerfLog::Counters c;
      c.draw_calls = s.draw_calls;
      c.objects = s.objects;
      c.cpu_ms = s.cpu_ms;
      c.gpu_ms = s.gpu_ms;
      if (RenderingServer::get().pass_timing()) {
        // Entries are joined by '|' as name:milliseconds, such as a:0.50|b:1.25, and the clock
        // suffix follows a ';'.
        for (int k = 0; k < RENDER_PASSES; ++k)
          c.passes += strf("%s%s:%.2f", k ? "|" : "", render_pass_name(RenderPass(k)), s.pass_ms[k]);
        c.passes += s.pass_gpu ? ";pass_clock=gpu" : ";pass_clock=cpu";
      }
      if (PhysicsServer* ps = PhysicsServer::get()) {
        c.physics_ms = ps->stepped_ms;
        // Cleared on reading, so the next sample does not include this one's time again.
        ps->stepped_ms = 0.0;
      }
      return c;
    };
    log.measure = [](bool on) { RenderingServer::get().set_pass_timing(on); };
  };
  // REC MOVES records the rig; neither it nor PERF LOG starts while a movement replay runs, and the
  // replay keeps its own performance log, counted like the menu's.
  ModMenu* menu = made.get();
  // The recorder is made on first use. Sharing this reference lets rec_moves_on see the recorder
  // that rec_moves stores later.
  auto rec = std::make_shared<ObjectRef<MoveRec>>();
  made->seams.replay_active = [] { return MoveReplay::active; };
  made->seams.rec_moves_on = [rec] { return rec->get() && rec->get()->running(); };
  made->seams.rec_moves = [rec, menu, who = ObjectRef<MonkePlayer>(player)](bool on) {
    MoveRec* r = rec->get();
    // Switching off succeeds even when no recorder was ever made; switching on returns what
    // start() reports.
    if (!on) {
      if (r) r->stop();
      return true;
    }
    if (!r) {
      auto m = std::make_unique<MoveRec>();
      m->player = who;
      r = menu->add_child(std::move(m));
      rec->reset(r);
    }
    return r->start();
  };
  // The slot is static, so it keeps its own copy of the dressing function and does not depend on
  // the menu staying alive.
  MoveReplay::perf_log.make = [dress = made->seams.dress_perf_log](Node* parent, Node3D* target) -> Node* {
    auto log = std::make_unique<PerfLog>("ReplayPerfLog");
    log->target = target;
    if (dress) dress(*log);
    return parent->add_child(std::move(log));
  };
  MoveReplay::perf_log.start = [](Node* l, const std::string& path) {
    // The slots pass plain nodes. A null or a node of another type fails the cast and yields false
    // here, and 0 in rows.
    auto* log = dynamic_cast<PerfLog*>(l);
    return log && log->start(path);
  };
  MoveReplay::perf_log.stop = [](Node* l) {
    if (auto* log = dynamic_cast<PerfLog*>(l)) log->stop();
  };
  MoveReplay::perf_log.running = [](Node* l) {
    auto* log = dynamic_cast<PerfLog*>(l);
    return log && log->running();
  };
  MoveReplay::perf_log.rows = [](Node* l) {
    auto* log = dynamic_cast<PerfLog*>(l);
    return log ? log->rows : 0;
  };
  if (hub) hub->plat_mesh = [] { return ModMenu::plat_shape_mesh(); };
  Node* under = hub ? static_cast<Node*>(hub) : parent;
  // With neither hub nor parent nobody takes the menu: it is destroyed on return and the caller
  // gets null.
  return under ? under->add_child(std::move(made)) : nullptr;
}

}  // namespace vt
