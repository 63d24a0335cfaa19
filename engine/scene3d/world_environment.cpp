/*
 * Hands the node's environment to the rendering server on entering the tree and on later changes,
 * and takes it back on leaving.
 */
#include "engine/scene3d/world_environment.h"

#include "engine/core/log.h"
#include "engine/render/rendering_server.h"

namespace vt {

void WorldEnvironment::set_environment(std::shared_ptr<Environment> env) {
  _env = std::move(env);
  if (is_inside_tree()) RenderingServer::get().set_environment(_env);
}

void WorldEnvironment::enter_tree() {
  RenderingServer& rs = RenderingServer::get();
  if (rs.environment() && rs.environment() != _env)
    log_warn("Render: a second WorldEnvironment replaces the first");
  rs.set_environment(_env);
}

void WorldEnvironment::exit_tree() {
  RenderingServer& rs = RenderingServer::get();
  // After a second node took over, the first one's exit must not clear the newer environment.
  if (rs.environment() == _env) rs.set_environment(nullptr);
}

}  // namespace vt
