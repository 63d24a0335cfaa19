/*
 * Collects one cheap example of each shader and vertex format in use and draws it as a tiny ghost
 * in front of the camera. process drives the sequence: wait for the world, restyle it, then queue
 * _scan_step, _scan_rest and _make_ghosts, each of which queues the next. _offer gathers mesh
 * candidates in _best, while labels and particles wait in _texts; both end up in _todo, from which
 * the ghosts are made. The set of shader keys already met is shared by the whole process. Nodes
 * are held by reference across jobs, because they may be freed between two of them.
 */
#include "world/look/prewarm.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/camera3d.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/math/rng.h"
#include "engine/render/rendering_server.h"
#include "engine/render/shader_material.h"
#include "engine/scene3d/cpu_particles_3d.h"
#include "engine/scene3d/label_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/multi_mesh_instance_3d.h"
#include "engine/scene3d/omni_light_3d.h"
#include "world/look/art_style.h"
#include "game/rules/item_table.h"
#include "world/look/outline.h"
#include "world/look/prewarm_source.h"
#include "game/core/train.h"

namespace vt {

// Space to tilde, the 95 printable ASCII characters, so one ghost label asks for the whole basic
// glyph set.
const std::string Prewarm::GLYPHS = [] {
  std::string s;
  for (char c = ' '; c <= '~'; ++c) s += c;
  return s;
}();

const std::vector<std::string> Prewarm::SHADER_DIRS = {"world", "enemies", "player", "sword", "ui", "game", "mod", "net"};

namespace {

// The source pointer guards against address reuse: a new material allocated where a dead one stood
// must not inherit its key.
struct KeyEntry {
  std::weak_ptr<const Material> source;
  uint64_t key;
};

// Lives outside any node, so materials can be registered before a Prewarm exists and the warmed
// keys outlast the one that found them.
struct ClassState {
  std::map<uint64_t, std::string> warmed;
  std::vector<std::weak_ptr<Material>> extra;
  std::unordered_map<const Material*, KeyEntry> keys;
  std::set<std::string> met_paths;  // shader files already met on world materials
};
ClassState& cs() {
  static ClassState s;
  return s;
}

// Takes the running hash and returns it extended, so calls can be chained over several values; the
// order of the calls changes the result.
uint64_t fnv(uint64_t h, const std::string& s) {
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}
// Feeds in all eight bytes, lowest first, so the result does not depend on the machine's byte
// order.
uint64_t fnv_int(uint64_t h, int64_t v) {
  for (int i = 0; i < 8; ++i) {
    h ^= uint64_t(v >> (i * 8)) & 0xff;
    h *= 1099511628211ULL;
  }
  return h;
}

const char* material_class(const Material* m) {
  return m->kind() == Material::Kind::STANDARD ? "StandardMaterial3D" : "ShaderMaterial";
}

// The longest side of a mesh's box, never under a millimetre.
float longest_side(const Mesh& m) {
  // The floor keeps the callers' division by this value finite for an empty or flat mesh.
  AABB b = m.aabb();
  return std::max({b.size.x, b.size.y, b.size.z, 0.001f});
}

// Spans -1 to 1 on each axis in the ghost's own space. It replaces the mesh's box, which may lie
// far from the ghost's origin.
const AABB NEVER_CULLED(Vec3(-1.0f), Vec3(2.0f));

// Copies what decides how the text is drawn, but not the transform or visibility ranges; callers
// set the position and may then replace the text.
void copy_label(const Label3D& s, Label3D& d) {
  d.text = s.text;
  d.font_path = s.font_path;
  d.font_size = s.font_size;
  d.pixel_size = s.pixel_size;
  d.outline_size = s.outline_size;
  d.outline_modulate = s.outline_modulate;
  d.modulate_color = s.modulate_color;
  d.billboard = s.billboard;
  d.no_depth_test = s.no_depth_test;
  d.shaded = s.shaded;
  d.double_sided = s.double_sided;
  d.alpha_cut = s.alpha_cut;
  d.fixed_size = s.fixed_size;
  d.render_priority = s.render_priority;
  d.outline_render_priority = s.outline_render_priority;
  d.horizontal_alignment = s.horizontal_alignment;
  d.vertical_alignment = s.vertical_alignment;
  d.width = s.width;
  d.autowrap = s.autowrap;
  d.set_material_override(s.material_override());
  d.set_cast_shadow(s.cast_shadow());
}

void copy_particles(const CPUParticles3D& s, CPUParticles3D& d) {
  d.set_amount(s.amount());
  d.lifetime = s.lifetime;
  d.explosiveness = s.explosiveness;
  d.speed_scale = s.speed_scale;
  d.local_coords = s.local_coords;
  d.seed = s.seed;
  d.emission_shape = s.emission_shape;
  d.emission_sphere_radius = s.emission_sphere_radius;
  d.emission_box_extents = s.emission_box_extents;
  d.direction = s.direction;
  d.spread = s.spread;
  d.flatness = s.flatness;
  d.initial_velocity_min = s.initial_velocity_min;
  d.initial_velocity_max = s.initial_velocity_max;
  d.gravity = s.gravity;
  d.damping_min = s.damping_min;
  d.damping_max = s.damping_max;
  d.angular_velocity_min = s.angular_velocity_min;
  d.angular_velocity_max = s.angular_velocity_max;
  d.scale_amount_min = s.scale_amount_min;
  d.scale_amount_max = s.scale_amount_max;
  d.color_ramp = s.color_ramp;
  d.color = s.color;
  d.set_mesh(s.mesh());
  d.set_material_override(s.material_override());
  d.set_cast_shadow(s.cast_shadow());
}

// Shows a copy whatever distance rules the source had.
void clear_ranges(GeometryInstance3D& g) {
  // An end of 0 means no distance limit. Top-level is cleared because the copy must follow the
  // Prewarm node, and through it the camera.
  g.set_visibility_range(0, 0, 0, 0, VisibilityFade::DISABLED);
  g.set_visibility_parent(nullptr);
  g.set_top_level(false);
  g.set_visible(true);
}

// Text, colours, pixel size and alignment are left out, so labels that differ only in those share
// one ghost.
std::string label_style(const Label3D& l) {
  return strf("%s|%d|%d|%d|%d|%d|%d|%d|%d|%d", l.font_path.c_str(), l.font_size, l.outline_size, int(l.no_depth_test),
              int(l.shaded), int(l.double_sided), int(l.alpha_cut), int(l.billboard), int(l.fixed_size),
              l.render_priority);
}

}  // namespace

const std::map<uint64_t, std::string>& Prewarm::warmed() { return cs().warmed; }

void Prewarm::reset() { cs() = ClassState{}; }

// Shader materials are identified by their shader alone, so different parameter values give the
// same key. Other materials are hashed over their properties. With cache set, a key stays as first
// computed even if the material's properties change later; pass false to hash afresh.
uint64_t Prewarm::shader_id(const Material* m, bool cache) {
  if (!m) return 0;
  if (m->kind() == Material::Kind::SHADER) {
    const auto* sm = static_cast<const ShaderMaterial*>(m);
    return sm->shader ? sm->shader->rid() : 0;
  }
  auto& keys = cs().keys;
  if (cache) {
    auto it = keys.find(m);
    if (it != keys.end() && it->second.source.lock().get() == m) return it->second.key;
  }
  uint64_t h = fnv(1469598103934665603ULL, material_class(m));
  for (const Material::Property& p : m->properties()) {
    // Render priority affects draw order, not the shader, so it must not split otherwise equal
    // materials.
    if (p.type == Material::Property::Type::INT && p.name == "render_priority") continue;
    h = fnv(h, p.name);
    // Only the presence of a texture counts. Two materials that differ just in their image hash
    // alike.
    if (p.type == Material::Property::Type::TEXTURE) h = fnv_int(h, p.texture != 0 || p.value != 0 ? 1 : 0);
    else h = fnv_int(h, p.value);
  }
  // Sets the lowest bit because 0 is reserved for "no shader"; a hash of 8 becomes 9, at the cost
  // of merging it with a true 9.
  h |= 1;
  if (cache) {
    std::weak_ptr<const Material> w = m->weak_from_this();
    // A material not owned by a shared_ptr has an expired reference here. It is left uncached,
    // since its address could not be checked later.
    if (!w.expired()) keys[m] = {w, h};
  }
  return h;
}

// A repeated registration returns early. Only a weak reference is kept, in the list and in the
// job, so registering does not prolong the material's life.
void Prewarm::register_material(const std::shared_ptr<Material>& m) {
  if (!m) return;
  auto& extra = cs().extra;
  for (const auto& w : extra)
    if (w.lock() == m) return;
  extra.push_back(m);
  std::weak_ptr<Material> w = m;
  auto job = [w] {
    if (auto x = w.lock())
      RenderingServer::get().warm_up(x.get(), MESH_FORMAT_POSITION | MESH_FORMAT_NORMAL | MESH_FORMAT_UV);
  };
  if (Train::main) Train::main->add(job, std::nullopt, -1.0, "material warm");
  else job();
}

Prewarm* Prewarm::start(Node* main, Camera3D* cam) {
  if (!cam) {
    log_warn("Prewarm: no camera; the shader warm-up does not run");
    return nullptr;
  }
  auto p = std::make_unique<Prewarm>();
  // Must be set before add_child, because enter_tree reads _main as soon as the node joins the
  // tree.
  p->_main.reset(main);
  p->set_position(Vec3(0, 0, -AHEAD));
  return cam->add_child(std::move(p));
}

Prewarm::Prewarm() : Node3D("Prewarm") { set_process(true); }

// Without a train the work runs at once inside the caller, so the whole chain from scan to ghosts
// completes within one process call.
void Prewarm::_queue(const std::string& word, std::function<void()> fn) {
  if (Train::main) Train::main->add(this, std::move(fn), std::nullopt, -1.0, "prewarm " + word);
  else fn();
}

// Carries over the source's materials, overlay and per-surface overrides. The scale only ever
// shrinks: with a side of 0.12, a 1.2 m mesh is drawn at 0.1, while a 0.05 m mesh keeps its size.
MeshInstance3D* Prewarm::_ghost_of(MeshInstance3D* src, const Vec3& at, float side) {
  if (!src || !src->mesh()) return nullptr;
  auto* g = create_child<MeshInstance3D>("Ghost");
  g->set_mesh(src->mesh());
  g->set_material_override(src->material_override());
  g->set_material_overlay(src->material_overlay());
  for (int s = 0; s < src->mesh()->surface_count(); ++s)
    if (auto m = src->surface_override_material(s)) g->set_surface_override_material(s, m);
  g->set_scale(Vec3(std::min(1.0f, side / longest_side(*src->mesh()))));
  g->set_cast_shadow(src->cast_shadow());
  g->set_custom_aabb(NEVER_CULLED);
  g->set_position(at);
  return g;
}

// Sets up the extras that the main scene hands over directly. They are not counted in _drawn, so
// they do not use up the ghost limit.
void Prewarm::enter_tree() {
  Node* main = _main.get();
  auto* src = dynamic_cast<PrewarmSource*>(main);
  if (!src) return;
  if (Node* sword = src->prewarm_sword()) {
    // Advances only when a ghost was really made, so nodes without a mesh leave no gaps; the third
    // ghost stands at x = -0.25 + 0.16 = -0.09.
    int i = 0;
    sword->walk([&](Node* n) {
      if (auto* mi = dynamic_cast<MeshInstance3D*>(n))
        if (_ghost_of(mi, Vec3(-0.25f + 0.08f * float(i), 0.12f, 0.0f), 0.12f)) ++i;
    });
  }
  if (MeshInstance3D* shards = src->prewarm_vase_shards())
    if (auto* g = _ghost_of(shards, Vec3(0.15f, -0.1f, 0.0f), 0.12f)) g->set_instance_shader_parameter("t", 0.05f);
  if (Label3D* label = src->prewarm_old_man_label()) {
    auto* copy = create_child<Label3D>("OldManText");
    copy_label(*label, *copy);
    clear_ranges(*copy);
    copy->text = src->prewarm_old_man_text();
    copy->set_position(Vec3(0.0f, -0.15f, 0.0f));
  }
  // A child of this node, so whatever the fruit code puts in the holder goes when the warm-up
  // frees itself; the pools go under main and stay.
  auto* holder = create_child<Node3D>("FruitHolder");
  holder->set_position(Vec3(0.0f, -0.05f, 0.0f));
  src->prewarm_fruit(holder, main);
  // Every item's model is built now, on the train, so its cached mesh is there for the scan. The
  // item files load first and the builds queue behind their file jobs, so no build reads a file on
  // the main thread.
  src->prewarm_item_files();
  // The jobs may run after the main scene has gone, so each one looks it up again through this
  // reference.
  ObjectRef<Node> mref(main);
  for (const ItemRow& row : ItemTable::ITEMS()) {
    std::string id = row.id;
    if (Train::main)
      Train::main->add(this, [mref, id] {
        if (auto* s = dynamic_cast<PrewarmSource*>(mref.get())) s->prewarm_item_model(id);
      }, std::nullopt, ITEM_PRIO, "prewarm item model");
  }
}

// An idle train matters as much as the built islands: jobs still queued could add nodes that the
// scan would miss.
bool Prewarm::_ready() const {
  if (auto* src = dynamic_cast<PrewarmSource*>(_main.get()))
    if (!src->far_loaded() || !src->full_built()) return false;
  return !Train::main || !Train::main->busy();
}

// Passes through three phases: waiting and restyling until _scan_started, then idling while the
// train works through the scan and ghost jobs, then counting down the drawn frames before freeing
// the node.
void Prewarm::process(double) {
  Node* main = _main.get();
  if (!_scan_started) {
    if (!_ready()) return;
    if (!main) {
      // With the main scene gone there is nothing to restyle, but registered materials and shader
      // files are still warmed.
      _art_step = 2;
    } else if (_art_step == 0) {
      // Set before the call, so that a callback firing inside restyle_sliced is not overwritten
      // and the restyle starts only once.
      _art_step = 1;
      ObjectRef<Prewarm> self(this);
      ArtStyle::restyle_sliced(main, [self] {
        if (Prewarm* p = self.get()) p->_art_step = 2;
      });
    }
    if (_art_step != 2) return;
    _scan_started = true;
    if (main) _stack.emplace_back(main);
    _queue("scan", [this] { _scan_step(); });
    return;
  }
  // Frames are counted only while the train is idle, so the countdown cannot run out before the
  // queued ghosts exist.
  if (Train::main && Train::main->busy()) return;
  if (_frames_left <= 0) {
    print(strf("[load] prewarm: %d looks ghosted, %d shaders met", _drawn, int(warmed().size())));
    queue_free();
    return;
  }
  // Of the eight frames, those entered with 8 to 5 left are unlit and those with 4 to 1 left are
  // lit, covering shader variants with and without a local light.
  if (_frames_left == LIT && !_light) {
    _light = create_child<OmniLight3D>("PrewarmLight");
    _light->range = 1.5f;
    _light->energy = 0.3f;
    _light->shadow_enabled = false;
    _light->set_position(Vec3(0.0f, 0.0f, 0.3f));
  }
  --_frames_left;
}

// Records the key of each pass, then keeps the mesh with the fewest vertices for each combination
// of first-pass shader, surface format and overlay use.
void Prewarm::_offer(const std::shared_ptr<Mesh>& mesh, int surface, const std::shared_ptr<Material>& m, bool overlay,
                     ShadowCasting shadow, const std::string& where) {
  if (!m) return;
  uint64_t first = 0;
  int guard = 0;
  // The limit of eight passes ends the walk even if the next_pass links form a loop.
  for (const Material* x = m.get(); x && guard < 8; x = x->next_pass.get(), ++guard) {
    uint64_t k = shader_id(x);
    if (k == 0) break;
    // emplace keeps an existing entry, so the place noted is the first one met.
    cs().warmed.emplace(k, where);
    if (x->kind() == Material::Kind::SHADER) {
      const auto* sm = static_cast<const ShaderMaterial*>(x);
      if (sm->shader && !sm->shader->path().empty()) cs().met_paths.insert(sm->shader->path());
    }
    if (x == m.get()) first = k;
  }
  if (first == 0 || !mesh || surface < 0 || surface >= mesh->surface_count()) return;
  int format = int(mesh->surface_format(surface));
  std::string key = strf("%llu/%d/%d", (unsigned long long)first, format, int(overlay));
  size_t verts = mesh->surface_arrays(surface).vertex_count();
  auto it = _best.find(key);
  // On a tie the earlier mesh stays. With 300 vertices stored, a mesh of 1200 is ignored and one
  // of 80 takes over.
  if (it != _best.end() && it->second.verts <= verts) return;
  _best[key] = Candidate{verts, mesh, m, overlay, shadow};
}

// Visits up to 600 nodes per job to keep each frame short. An explicit stack lets the walk stop
// and resume where recursion could not.
void Prewarm::_scan_step() {
  for (int k = 0; k < SLICE && !_stack.empty(); ++k) {
    ObjectRef<Node> ref = _stack.back();
    _stack.pop_back();
    Node* n = ref.get();
    // Skipping this node keeps its own ghosts out of the scan, as its children are never pushed.
    if (!n || n == this) continue;
    for (const auto& c : n->children()) _stack.emplace_back(c.get());
    if (dynamic_cast<Label3D*>(n) || dynamic_cast<CPUParticles3D*>(n)) {
      _texts.emplace_back(n);
      continue;
    }
    auto* g = dynamic_cast<GeometryInstance3D*>(n);
    if (!g) continue;
    auto* mi = dynamic_cast<MeshInstance3D*>(g);
    auto* mmi = dynamic_cast<MultiMeshInstance3D*>(g);
    std::shared_ptr<Mesh> mesh = mi ? mi->mesh() : (mmi && mmi->multimesh() ? mmi->multimesh()->mesh() : nullptr);
    if (!mesh) continue;
    size_t total = 0;
    for (int s = 0; s < mesh->surface_count(); ++s) total += mesh->surface_arrays(s).vertex_count();
    // Such a mesh is passed over before its materials are recorded, so a shader file used only
    // there is still picked up by _scan_rest.
    if (total > size_t(MAX_VERTS)) continue;
    for (int s = 0; s < mesh->surface_count(); ++s) {
      std::shared_ptr<Material> mat = g->material_override();
      if (!mat) mat = mi ? mi->active_material(s) : mesh->surface_material(s);
      _offer(mesh, s, mat, false, g->cast_shadow(), n->name());
      if (g->material_overlay()) _offer(mesh, s, g->material_overlay(), true, ShadowCasting::OFF, n->name());
    }
  }
  if (!_stack.empty()) _queue("scan", [this] { _scan_step(); });
  else _queue("scan rest", [this] { _scan_rest(); });
}

// Runs after the whole tree was walked, because it skips shader files whose path or key the walk
// has already recorded.
void Prewarm::_scan_rest() {
  if (auto* src = dynamic_cast<PrewarmSource*>(_main.get())) {
    for (const auto& [id, mesh] : src->prewarm_item_cache()) {
      if (!mesh) continue;
      for (int s = 0; s < mesh->surface_count(); ++s) {
        _offer(mesh, s, mesh->surface_material(s), false, ShadowCasting::OFF, "item " + id);
        // Offered for every item surface, but _best keeps just one per vertex format, so the list
        // does not grow with the number of items.
        _offer(mesh, s, Outline::base(), true, ShadowCasting::OFF, "item outline");
      }
    }
  }
  if (!_quad) {
    MeshData q;
    q.name = "prewarm_quad";
    q.add_surface(PrimitiveMeshes::quad(Vec2(0.05f, 0.05f)));
    _quad = Mesh::create(std::move(q));
  }
  for (const auto& w : cs().extra)
    if (auto m = w.lock()) _offer(_quad, 0, m, false, ShadowCasting::ON, "registered");

  std::set<std::string> seen;
  for (const std::string& root : Paths::res_roots()) {
    for (const std::string& dir : SHADER_DIRS) {
      std::string base = Paths::join(root, dir);
      if (!Paths::is_dir(base)) continue;
      for (const std::string& rel : Paths::list_files(base, true)) {
        if (rel.size() < 5 || rel.compare(rel.size() - 5, 5, ".glsl") != 0) continue;
        std::string path = dir + "/" + rel;
        // The same relative path can exist under several resource roots; it is handled once.
        if (!seen.insert(path).second) continue;
        auto sh = Shader::load("res://" + path);
        if (!sh || sh->is_2d() || cs().met_paths.count(sh->path())) continue;
        if (cs().warmed.count(sh->rid())) continue;
        _offer(_quad, 0, ShaderMaterial::create(sh), false, ShadowCasting::ON, path);
      }
    }
  }

  // Mesh candidates go in first and texts after. _make_ghosts takes from the back, so texts and
  // particles are drawn before the ghost limit can cut anything off.
  for (auto& [key, c] : _best) _todo.push_back(Todo{ObjectRef<Node>(), c});

  for (const auto& ref : _texts) {
    Node* n = ref.get();
    if (!n) continue;
    if (auto* l = dynamic_cast<Label3D*>(n)) {
      if (_labels >= MAX_LABELS) continue;
      std::string style = label_style(*l);
      if (std::find(_label_styles.begin(), _label_styles.end(), style) != _label_styles.end()) continue;
      _label_styles.push_back(style);
      ++_labels;
      _todo.push_back(Todo{ref, {}});
    } else if (auto* p = dynamic_cast<CPUParticles3D*>(n)) {
      _todo.push_back(Todo{ref, {}});
      // Only notes the particle materials as met; the ghost made from the emitter itself does the
      // drawing.
      auto note = [](const Material* m) {
        if (uint64_t k = shader_id(m)) cs().warmed.emplace(k, "particles");
      };
      note(p->material_override().get());
      if (p->mesh())
        for (int s = 0; s < p->mesh()->surface_count(); ++s) note(p->mesh()->surface_material(s).get());
    }
  }
  _queue("ghosts", [this] { _make_ghosts(); });
}

// Makes up to 40 ghosts per job and queues itself again while work remains. Once _drawn reaches
// 900, the rest of _todo is not drawn.
void Prewarm::_make_ghosts() {
  static Rng rng(0x9e3779b9ULL);
  for (int made = 0; made < BATCH && !_todo.empty() && _drawn < MAX_GHOSTS;) {
    Todo t = std::move(_todo.back());
    _todo.pop_back();
    Vec3 at(rng.randf_range(-0.2f, 0.2f), rng.randf_range(-0.2f, 0.2f), 0.0f);
    if (t.cand.mesh) {
      auto* g = create_child<MeshInstance3D>("Ghost");
      g->set_mesh(t.cand.mesh);
      // An overlay candidate is drawn over the mesh's own materials, as in play, rather than in
      // place of them.
      if (t.cand.overlay) g->set_material_overlay(t.cand.material);
      else g->set_material_override(t.cand.material);
      g->set_cast_shadow(t.cand.shadow);
      g->set_custom_aabb(NEVER_CULLED);
      g->set_scale(Vec3(std::min(1.0f, 0.1f / longest_side(*t.cand.mesh))));
      g->set_position(at);
    } else {
      Node* n = t.node.get();
      // The node was freed since the scan. Skipping it counts towards neither the batch nor the
      // total.
      if (!n) continue;
      if (auto* l = dynamic_cast<Label3D*>(n)) {
        auto* c = create_child<Label3D>("GhostText");
        copy_label(*l, *c);
        clear_ranges(*c);
        c->text = GLYPHS;
        c->set_scale(Vec3(0.1f));
        c->set_position(at);
      } else if (auto* p = dynamic_cast<CPUParticles3D*>(n)) {
        auto* c = create_child<CPUParticles3D>("GhostParticles");
        copy_particles(*p, *c);
        clear_ranges(*c);
        // A one-shot effect could end before the counted frames begin, so the copy emits without
        // stopping.
        c->one_shot = false;
        c->emitting = true;
        c->set_scale(Vec3(0.1f));
        c->set_position(at);
      } else {
        continue;
      }
    }
    ++made;
    ++_drawn;
  }
  if (!_todo.empty() && _drawn < MAX_GHOSTS) _queue("ghosts", [this] { _make_ghosts(); });
}

}  // namespace vt
