#include "world/look/graphics.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "engine/core/camera3d.h"
#include "engine/core/node.h"
#include "engine/core/viewport.h"
#include "engine/render/rendering_server.h"
#include "engine/scene3d/directional_light_3d.h"
#include "engine/scene3d/world_environment.h"
#include "engine/xr/xr_server.h"
#include "world/look/art_style.h"
#include "world/look/grass_control.h"
#include "world/look/outline.h"
#include "game/core/settings.h"

namespace vt {

const std::map<std::string, float> Graphics::VIEW_MULT = {{"NEAR", 0.3f}, {"NORMAL", 1.0f}, {"FAR", 2.0f}};
std::function<void()> Graphics::lod_refresh;
Json Graphics::_last = Json::object();
ObjectId Graphics::_root = 0;
bool Graphics::_hooked = false;

namespace {

// What an environment's glow switch and a camera's far distance were before the settings first
// changed them: every later setting starts again from the object's own value.
template <class T, class V>
V& own_value(std::vector<std::pair<ObjectRef<T>, V>>& seen, T* obj, V now) {
  std::erase_if(seen, [](const auto& e) { return !e.first.valid(); });
  for (auto& e : seen)
    if (e.first.is(obj)) return e.second;
  seen.emplace_back(ObjectRef<T>(obj), now);
  return seen.back().second;
}
std::vector<std::pair<ObjectRef<WorldEnvironment>, bool>> g_own_glow;
std::vector<std::pair<ObjectRef<Camera3D>, float>> g_own_far;

}  // namespace

Graphics::Costs Graphics::costs(const std::string& preset, bool software) {
  Costs c;
  if (software) {
    // Every pixel is shaded on the CPU: a sharper shadow map or a larger glow picture costs whole
    // milliseconds there.
    c.shadow_size = 1024;
    c.shadow_splits = 2;
    c.glow_scale = 0.25f;
    c.window_scale = SOFTWARE_WINDOW_SCALE;
    c.window_cheap = true;
    return c;
  }
  c.msaa = preset == "HIGH" ? 4 : 0;
  return c;
}

bool Graphics::_changed(const std::string& block, const Json& value) {
  if (_last.contains(block) && _last[block] == value) return false;
  _last[block] = value;
  return true;
}

double Graphics::eye_height(Node* root) {
  Viewport* vp = root ? root->viewport() : nullptr;
  if (!vp) return 1080.0;
  XRServer* xr = XRServer::get();
  bool in_xr = xr && xr->is_initialized();
  double h = in_xr ? double(xr->render_target_size().y) : double(vp->height);
  if (h < 200.0) h = in_xr ? 1920.0 : std::max(double(vp->height), 720.0);
  return h;
}

void Graphics::apply(Node* root) {
  Settings* s = Settings::get();
  if (!s || !root) return;
  bool high = s->gfx_preset == "HIGH";
  if (root->object_id() != _root) {
    _last = Json::object();
    _root = root->object_id();
  }

  double eye = eye_height(root);
  XRServer* xr = XRServer::get();
  if (!_hooked && root->viewport() && xr && xr->is_initialized()) {
    // The headset's render size is only known once its session runs: size the outlines again then.
    _hooked = true;
    ObjectRef<Node> ref(root);
    xr->session_began.connect_oneshot([ref] {
      if (Node* r = ref.get()) Graphics::apply(r);
    });
  }

  Outline::configure(s->outlines, s->outline_px, eye);

  // The passes' costs: 4x multisampling on the high preset (the renderer has no screen-space
  // anti-aliasing and draws its shadows unfiltered), the shadow map and the glow's size; a software
  // renderer gets its own, cheaper preset.
  RenderingServer& rs = RenderingServer::get();
  const Costs c = costs(s->gfx_preset, rs.software_renderer());
  if (RenderTargetRecord* rt = rs.render_target_get(rs.root_target())) {
    rt->msaa = c.msaa;
    rt->shadow_size = c.shadow_size;
    rt->shadow_splits_max = c.shadow_splits;
    rt->glow_scale = c.glow_scale;
    if (rs.backend_kind() == BackendKind::WINDOW) {
      rt->render_scale = c.window_scale;
      rt->cheap_shading = c.window_cheap;
    }
  }

  if (_changed("light", s->shadows)) {
    root->walk([&](Node* n) {
      auto* l = dynamic_cast<DirectionalLight3D*>(n);
      if (!l) return;
      l->shadow_enabled = s->shadows;
      if (s->shadows) {
        l->shadow_max_distance = SHADOW_FAR;
        l->shadow_splits = 4;
      }
    });
  }

  if (_changed("env", high)) {
    root->walk([&](Node* n) {
      auto* we = dynamic_cast<WorldEnvironment*>(n);
      if (!we || !we->environment()) return;
      Environment& e = *we->environment();
      const bool own = own_value(g_own_glow, we, e.glow_enabled);
      e.glow_enabled = high || own;
      if (high) {
        e.glow_intensity = 0.7f;
        e.glow_strength = 1.1f;
        e.glow_bloom = 0.18f;
        e.glow_hdr_threshold = 0.85f;
        e.glow_blend = Environment::GlowBlend::SOFT_LIGHT;
        const float levels[7] = {0, 0, 1, 1, 1, 1, 0};
        std::copy(levels, levels + 7, e.glow_levels);
      }
    });
  }

  if (_changed("view", s->view)) {
    auto it = VIEW_MULT.find(s->view);
    float mult = it == VIEW_MULT.end() ? 1.0f : it->second;
    root->walk([&](Node* n) {
      auto* cam = dynamic_cast<Camera3D*>(n);
      if (!cam) return;
      cam->far = own_value(g_own_far, cam, cam->far) * mult;
    });
  }

  root->walk([&](Node* n) {
    if (auto* g = dynamic_cast<GrassControl*>(n)) {
      g->set_quality(s->grass == "DENSE");
      g->set_off(s->grass == "OFF");
    }
  });

  bool want_art = ArtStyle::wanted();
  if (_changed("art", want_art)) ArtStyle::apply(root, want_art);

  if (_changed("lod", Json::array({s->view, s->grass})) && lod_refresh) lod_refresh();
}

void Graphics::reset() {
  _last = Json::object();
  _root = 0;
  _hooked = false;
  g_own_glow.clear();
  g_own_far.clear();
}

}  // namespace vt
