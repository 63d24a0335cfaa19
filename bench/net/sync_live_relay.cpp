// The reference relay of the busy-disk benchmark: the relay started as the program starts one, but
// publishing "live.json" the way it used to, written and synced to disk on the relay's own thread
// every LIVE_EVERY seconds. The benchmark runs it beside the program's relay in the same run, so the
// two are measured beside the same busy disk.
#include <memory>
#include <string>

#include "engine/core/args.h"
#include "engine/core/atomic_file.h"
#include "engine/core/json.h"
#include "engine/core/node.h"
#include "engine/core/scene_tree.h"
#include "game/core/settings.h"
#include "game/core/train.h"
#include "net/backend.h"
#include "net/game_server.h"

namespace {

// Takes the relay's publishing over and does it on the relay's thread, as a work-train job of the
// relay's lane, with the whole synced write inside the job.
class SyncLive : public vt::Node {
 public:
  explicit SyncLive(vt::GameServer* s) : vt::Node("SyncLive"), _server(s) {}
  void enter_tree() override { set_process(true); }
  void process(double dt) override {
    if (_path.empty()) {
      _path = _server->live_path;
      _server->live_path.clear();  // the relay itself no longer publishes
      if (_path.empty()) return;
    }
    _left -= dt;
    if (_left > 0.0 || !vt::Train::main) return;
    _left = vt::GameServer::LIVE_EVERY;
    vt::GameServer* s = _server;
    std::string path = _path;
    vt::Train::main->add(
        this, [s, path] { vt::AtomicFile::write(path, vt::json_text(s->live_state())); }, std::nullopt, 0.0,
        "server live.json", "net", std::string("server_live"));
  }

 private:
  vt::GameServer* _server;
  std::string _path;
  double _left = vt::GameServer::LIVE_EVERY;
};

}  // namespace

int main(int argc, char** argv) {
  vt::Args::init(argc, argv);  // "--server --port=N", as the benchmark starts the program's relay
  vt::SceneTree tree;
  tree.set_has_display(false);
  vt::Train::install(tree);
  vt::Settings::install(tree);
  vt::Backend::install(tree);
  auto server = std::make_unique<vt::GameServer>();
  server->set_name("GameServer");
  server->port = vt::GameServer::port_arg();
  vt::GameServer* s = tree.root()->add_child(std::move(server));
  tree.root()->add_child(std::make_unique<SyncLive>(s));
  int code = tree.run();
  vt::AtomicFile::flush();
  return code;
}
