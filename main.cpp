// The vantorra program: the game, the spectator, or the headless relay server.
#include "engine/core/args.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"

int main(int argc, char** argv) {
  vt::Args::init(argc, argv);
  vt::SceneTree tree;
  tree.set_has_display(false);
  vt::print("vantorra: nothing to run yet");
  return 0;
}
