// The fruit's effects: the juice burst with its stain and sound, the three pooled bite and bag
// effects, the pulses, healing, the banana boost and the warm-up that draws each effect once
// behind the loading screen.
#include <algorithm>
#include <cmath>

#include "engine/assets/image.h"
#include "engine/assets/primitive_meshes.h"
#include "engine/audio/audio_player_3d.h"
#include "engine/audio/audio_sample.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/math/rng.h"
#include "engine/physics/physics_server.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/render/texture.h"
#include "engine/scene3d/cpu_particles_3d.h"
#include "engine/scene3d/decal.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/rules/player_health.h"
#include "player/monke_player.h"
#include "world/fruit/fruit.h"

namespace vt {

namespace {

// The sound player is a child of the burst node and is freed with it, so a sound has at most this
// long to play.
constexpr double BURST_LIFE = 2.5;
constexpr double STAIN_STAY = Fruit::COME_BACK * 0.6;  // 27 s
constexpr double STAIN_FADE = 3.0;
// Metadata key on the player that holds the number of the latest boost.
constexpr const char* TOKEN = "fruit_boost_token";
constexpr const char* CUE = "FruitBoost";

// One generator for the look and pitch of effects, apart from those that lay the piles, so playing
// an effect cannot shift a pile.
Rng& fx_rng() {
  static Rng r(0xf1e5);
  return r;
}

// Makes a coarse, unlit sphere. Vertex colour serves as albedo, which lets one shared mesh take
// the colour of whichever emitter draws it. The puffs need the transparent form because their
// colour has an alpha of 0.45.
std::shared_ptr<Mesh> ball(float r, bool transparent) {
  MeshData d;
  d.add_surface(PrimitiveMeshes::sphere(r, r * 2.0f, 6, 3));
  auto m = Mesh::create(std::move(d));
  auto mat = StandardMaterial3D::create();
  mat->unshaded = true;
  mat->vertex_color_use_as_albedo = true;
  if (transparent) mat->transparency = Transparency::ALPHA;
  m->set_surface_material(0, mat);
  return m;
}

// Empty until make_shared has run, so code that hands this mesh to an emitter calls that first.
// The reference lets make_shared fill it in.
std::shared_ptr<Mesh>& drop_mesh() {
  static std::shared_ptr<Mesh> m;
  return m;
}
std::shared_ptr<Mesh>& puff_mesh() {
  static std::shared_ptr<Mesh> m;
  return m;
}

// Can be called before every effect: each part is built only when it is still missing.
void make_shared() {
  if (!drop_mesh()) drop_mesh() = ball(0.008f, false);
  if (!puff_mesh()) puff_mesh() = ball(0.02f, true);
  Fruit::splat_texture();
}

// The scene tree owns the nodes and the pool only refers to them, so each reference must be
// checked before use; a scene change can take them away.
struct Pool {
  ObjectRef<Node3D> root;
  struct Entry {
    ObjectRef<Node3D> node;
    ObjectRef<CPUParticles3D> drops, puffs;
    ObjectRef<AudioPlayer3D> sound;
  };
  std::vector<Entry> entries;
  size_t next = 0;
};
Pool& pool() {
  static Pool p;
  return p;
}

// Sets up a spray that waits: it emits nothing until restart is called. Gravity is given as a
// positive downward pull, and _fx_play fills in direction and colour for each use.
CPUParticles3D* make_spray(Node* parent, const char* name, const std::shared_ptr<Mesh>& mesh, int amount, float life, float spread,
                           float vmin, float vmax, float gravity, float smin, float smax) {
  auto* p = parent->create_child<CPUParticles3D>(name);
  p->set_mesh(mesh);
  p->set_amount(amount);
  p->lifetime = life;
  p->spread = spread;
  p->initial_velocity_min = vmin;
  p->initial_velocity_max = vmax;
  p->gravity = Vec3(0.0f, -gravity, 0.0f);
  p->scale_amount_min = smin;
  p->scale_amount_max = smax;
  p->one_shot = true;
  p->explosiveness = 0.95f;
  p->emitting = false;
  p->set_cast_shadow(ShadowCasting::OFF);
  p->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
  return p;
}

// A stain of juice that stays a while, then fades out and goes.
class FruitStain : public Decal {
 public:
  FruitStain() : Decal("FruitStain") { set_process(true); }
  std::string class_name() const override { return "FruitStain"; }
  double age = 0.0;
  float alpha = 1.0f;
  void process(double dt) override {
    age += dt;
    if (age <= STAIN_STAY) return;
    // Full strength up to 27 s, then a straight fade over 3 s: at 28.5 s f is 0.5, and at 30 s the
    // stain frees itself. The fade scales the starting alpha, not the current one, which would
    // otherwise shrink faster each frame.
    const double f = std::clamp(1.0 - (age - STAIN_STAY) / STAIN_FADE, 0.0, 1.0);
    modulate.a = alpha * float(f);
    if (f <= 0.0) {
      set_process(false);
      queue_free();
    }
  }
};

// Works only for a node already in the tree, since the timer comes from there. The node may be
// freed earlier by its parent, so the callback holds a reference that it checks and not a bare
// pointer.
void free_after(Node* n, double secs) {
  SceneTree* t = n ? n->tree() : nullptr;
  if (!t) return;
  ObjectRef<Node> ref(n);
  t->create_timer(secs)->timeout.connect(n, [ref] {
    if (Node* x = ref.get()) x->queue_free();
  });
}

}  // namespace

// Draws the splat once from a fixed seed. It is white, so the decal's modulate gives it the juice
// colour.
std::shared_ptr<Texture> Fruit::splat_texture() {
  static std::shared_ptr<Texture> tex;
  if (tex) return tex;
  constexpr int N = 64;
  Rng r(5);
  struct Blob {
    Vec2 c;
    float rad;
  };
  // One large blob with nine small ones around it. The farthest reach is 0.42 + 0.07 = 0.49 from
  // the centre, which keeps the splat inside the texture's edge at 0.5.
  std::vector<Blob> blobs{{Vec2(0.5f, 0.5f), 0.26f}};
  for (int i = 0; i < 9; ++i) {
    const float a = r.randf() * float(M_PI) * 2.0f;
    const float d = r.randf_range(0.28f, 0.42f);
    const float rad = r.randf_range(0.03f, 0.07f);
    blobs.push_back({Vec2(0.5f, 0.5f) + Vec2(std::cos(a), std::sin(a)) * d, rad});
  }
  Image img(N, N, Image::Format::RGBA8);
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      const Vec2 p((float(x) + 0.5f) / N, (float(y) + 0.5f) / N);
      float best = -1e9f;
      // Depth inside the nearest blob edge, in units of 0.02, so the rim is about 1.3 pixels soft.
      // A pixel 0.01 inside gets 0.5 and an alpha of 0.425.
      for (const Blob& b : blobs) best = std::max(best, (b.rad - glm::length(p - b.c)) / 0.02f);
      img.set_pixel(x, y, Color(1, 1, 1, 0.85f * std::clamp(best, 0.0f, 1.0f)));
    }
  tex = Texture::from_image(img);
  return tex;
}

std::shared_ptr<AudioStream> Fruit::sound(const char* path) {
  static std::map<std::string, std::shared_ptr<AudioStream>> cache;
  if (auto it = cache.find(path); it != cache.end()) return it->second;
  std::shared_ptr<AudioStream> s;
  std::string rel = path;
  if (rel.rfind("res://", 0) == 0) rel = rel.substr(6);
  const std::string real = Paths::res(rel);
  if (Paths::exists(real)) s = AudioSample::load(real);
  if (!s) {
    log_warn(strf("Fruit: %s is missing or unreadable; a pop stands in", path));
    s = pop_sound();
  }
  cache[path] = s;
  return s;
}

// Synthesises 0.12 s of sound (2646 samples at 22050 Hz): a sine that drops from 950 to 260 Hz in
// the first 60 ms while it dies away to about 1 percent.
std::shared_ptr<AudioStream> Fruit::pop_sound() {
  static std::shared_ptr<AudioStream> s;
  if (s) return s;
  constexpr int RATE = 22050;
  constexpr int COUNT = 2646;
  std::vector<int16_t> pcm(COUNT);
  double phase = 0.0;
  for (int i = 0; i < COUNT; ++i) {
    const double t = double(i) / RATE;
    const double f = t < 0.06 ? 950.0 + (260.0 - 950.0) * (t / 0.06) : 260.0;
    // Adds up the phase step by step, because the frequency changes; computing it from t and the
    // current frequency alone would give the wrong pitch during the drop.
    phase += 2.0 * M_PI * f / RATE;
    const double v = std::clamp(std::sin(phase) * std::exp(-38.0 * t) * 0.8, -1.0, 1.0);
    pcm[size_t(i)] = int16_t(v * 32000.0);
  }
  s = AudioSample::from_pcm16(std::move(pcm), RATE);
  return s;
}

// Builds a new burst under the fruit's parent, so that it can outlast the fruit; without a parent
// the fruit itself holds it. The amount scales drop count, top speed and stain size. snd must not
// be null, as it is turned into a string.
void Fruit::_juice(const Vec3& at, const Vec3& across, const Vec3& vel, float amount, const char* snd) {
  Node* holder = parent() ? parent() : this;
  make_shared();
  const Colours* c = colours(kind);
  const Color colour = c ? c->juice : Color(1, 1, 1);
  auto* node = holder->create_child<Node3D>("FruitJuice");
  node->set_global_position(at);
  // Leans both sprays along the direction of the blow and a little upward. A velocity near zero
  // cannot be normalised, so then only the upward part is left.
  const Vec3 swing = glm::length(vel) > 1e-6f ? glm::normalize(vel) * 0.4f + Vec3(0, 0.3f, 0) : Vec3(0, 0.3f, 0);
  // Two sprays leave on opposite sides of the cut, along across and against it.
  for (float side : {1.0f, -1.0f}) {
    auto* d = node->create_child<CPUParticles3D>(side > 0 ? "DropsA" : "DropsB");
    d->set_mesh(drop_mesh());
    d->set_amount(int(40.0f * amount));
    d->lifetime = 0.9f;
    d->direction = safe_normalize(across * side + swing, Vec3(0, 1, 0));
    d->spread = 55.0f;
    d->initial_velocity_min = 1.2f;
    d->initial_velocity_max = 3.5f * amount;
    d->gravity = Vec3(0, -9.8f, 0);
    d->scale_amount_min = 0.5f;
    d->scale_amount_max = 1.4f;
    d->color = colour;
    d->one_shot = true;
    d->explosiveness = 0.95f;
    d->seed = fx_rng().randi();
    d->restart();
  }
  auto* puff = node->create_child<CPUParticles3D>("Puff");
  puff->set_mesh(puff_mesh());
  puff->set_amount(int(12.0f * amount));
  puff->lifetime = 0.35f;
  puff->direction = Vec3(0, 1, 0);
  puff->spread = 180.0f;
  puff->initial_velocity_min = 0.3f;
  puff->initial_velocity_max = 0.9f;
  puff->gravity = Vec3(0.0f);
  puff->scale_amount_min = 1.0f;
  puff->scale_amount_max = 2.0f;
  puff->color = Color(colour.r, colour.g, colour.b, 0.45f);
  puff->one_shot = true;
  puff->explosiveness = 0.95f;
  puff->restart();
  // The stain on the ground below, when there is ground within 3 m.
  if (PhysicsServer* ps = PhysicsServer::get()) {
    RayQuery q;
    // The ray starts 0.1 above the burst so that ground right at the burst point is still hit from
    // above.
    q.from = at + Vec3(0, 0.1f, 0);
    q.to = at - Vec3(0, 3.0f, 0);
    q.mask = WORLD_MASK;
    RayResult r;
    if (ps->ray(q, r) && r.hit) {
      // Attached to the holder and not to the burst node, which is freed after 2.5 s while the
      // stain stays for 30.
      auto* stain = holder->add_child(std::make_unique<FruitStain>());
      const float s = SIZE * (3.0f + amount) * fx_rng().randf_range(0.9f, 1.3f);
      stain->size = Vec3(s, 0.3f, s);
      stain->texture_albedo = splat_texture();
      stain->modulate = colour;
      stain->alpha = colour.a;
      stain->cull_mask = WORLD_LAYER;
      stain->set_global_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), fx_rng().randf() * float(M_PI) * 2.0f), r.point));
    }
  }
  auto* player = node->create_child<AudioPlayer3D>("Sound");
  player->set_stream(sound(snd));
  const bool burst = std::string(snd) == SMASH_SOUND;
  player->set_unit_size(burst ? 6.0f : 3.0f);
  if (burst) {
    player->set_volume_db(14.0f);
    player->set_max_db(24.0f);
  }
  // Bigger bursts sound deeper: an amount of 4 halves the pitch, 0.25 doubles it. The lower bound
  // prevents a division by zero.
  player->set_pitch_scale(fx_rng().randf_range(0.85f, 1.2f) / std::sqrt(std::max(amount, 0.01f)));
  player->play();
  free_after(node, BURST_LIFE);
}

// Keeps the present pool while its root is in the tree. Otherwise, as after a scene change, it
// drops the old references and builds a new set under parent.
void Fruit::_fx_pool(Node* parent) {
  Pool& p = pool();
  if (Node3D* r = p.root.get(); r && r->is_inside_tree()) return;
  if (!parent) return;
  make_shared();
  p.entries.clear();
  p.next = 0;
  auto* root = parent->create_child<Node3D>("FruitFx");
  p.root = root;
  for (int i = 0; i < FX_POOL; ++i) {
    auto* e = root->create_child<Node3D>("Fx" + std::to_string(i));
    Pool::Entry en;
    en.node = e;
    en.drops = make_spray(e, "Drops", drop_mesh(), 24, 0.7f, 45.0f, 0.8f, 2.2f, 9.8f, 0.5f, 1.2f);
    en.puffs = make_spray(e, "Puffs", puff_mesh(), 8, 0.3f, 180.0f, 0.2f, 0.6f, 0.0f, 0.8f, 1.6f);
    auto* s = e->create_child<AudioPlayer3D>("Sound");
    s->set_unit_size(4.0f);
    s->set_max_db(24.0f);
    en.sound = s;
    p.entries.push_back(en);
  }
}

// Takes the slots in turn without asking whether one is still busy, so when effects follow quickly
// the oldest is cut short. Before _fx_pool has run it does nothing.
void Fruit::_fx_play(const Vec3& at, const Vec3& dir, const Color& colour, const std::shared_ptr<AudioStream>& snd, float volume_db,
                     float pitch, bool juice) {
  Pool& p = pool();
  if (p.entries.empty()) return;
  Pool::Entry& e = p.entries[p.next];
  p.next = (p.next + 1) % p.entries.size();
  Node3D* n = e.node.get();
  if (!n) return;
  n->set_global_position(at);
  // Without juice just the sound plays, at the new position.
  if (juice) {
    if (CPUParticles3D* d = e.drops.get()) {
      d->direction = safe_normalize(dir, Vec3(0, 1, 0));
      d->color = colour;
      d->restart();
    }
    if (CPUParticles3D* f = e.puffs.get()) {
      f->color = Color(colour.r, colour.g, colour.b, 0.45f);
      f->restart();
    }
  }
  if (AudioPlayer3D* s = e.sound.get()) {
    s->set_stream(snd);
    s->set_volume_db(volume_db);
    s->set_pitch_scale(pitch);
    s->play();
  }
}

void Fruit::_buzz(int hand, float amplitude, float seconds) const {
  MonkePlayer* p = player.get();
  if (hand < 0 || hand > 1 || !p || !p->vr) return;
  p->pulse(hand, amplitude, seconds);
}

// Uses the first PlayerHealth in the group. The result is true only if hp went up, so a caller can
// tell a heal that had no effect.
bool Fruit::heal(SceneTree* tree, int n, MonkePlayer* p) {
  PlayerHealth* h = nullptr;
  if (tree)
    for (Node* c : tree->nodes_in_group("player_health"))
      if ((h = dynamic_cast<PlayerHealth*>(c))) break;
  (void)p;  // the rig carries no health of its own: only the health node heals
  if (!h) return false;
  const int before = h->hp;
  h->heal(n);
  return h->hp > before;
}

int Fruit::boost_token(const MonkePlayer* p) { return p ? int(p->get_meta_number(TOKEN, 0.0)) : 0; }

bool Fruit::boosted(const MonkePlayer* p) { return p && p->tuning.has_extra(BOOST_EXTRA); }

// A boost taken during another one does not stack; it starts the time again. Each call gets a new
// token, and a timer ends the boost only if its token is still the latest. With 10 s boosts at 0 s
// and 4 s, the timer at 10 s holds token 1, finds 2 and does nothing; the one at 14 s ends it.
void Fruit::boost(MonkePlayer* p, double secs) {
  if (!p) return;
  if (!boosted(p)) {
    // The boost is one named part of the rig's movement tuning: the wrist menu's own changes stay
    // its own, and ending the boost takes off only this part.
    p->tuning.set_extra(BOOST_EXTRA, MoveTuning::Extra{BOOST_JUMP, BOOST_SPEED});
    p->retune();
  }
  const int token = boost_token(p) + 1;
  p->set_meta(TOKEN, double(token));
  // The cue stays on the player after the first boost and is found again by name, so later boosts
  // just switch it on.
  CPUParticles3D* cue = dynamic_cast<CPUParticles3D*>(p->get_node(CUE));
  if (!cue) {
    make_shared();
    cue = p->create_child<CPUParticles3D>(CUE);
    cue->set_mesh(drop_mesh());
    cue->set_amount(10);
    cue->lifetime = 1.2f;
    cue->spread = 180.0f;
    cue->initial_velocity_min = 0.05f;
    cue->initial_velocity_max = 0.2f;
    cue->gravity = Vec3(0, 0.4f, 0);
    cue->scale_amount_min = 0.4f;
    cue->scale_amount_max = 0.8f;
    cue->one_shot = false;
    cue->explosiveness = 0.0f;
    cue->emission_shape = CPUParticles3D::EmissionShape::SPHERE;
    cue->emission_sphere_radius = 0.45f;
    cue->color = Color(1.0f, 0.85f, 0.3f);
    cue->set_position(Vec3(0, 1.0f, 0));
    cue->set_cast_shadow(ShadowCasting::OFF);
    cue->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
  }
  cue->emitting = true;
  SceneTree* t = p->tree();
  if (!t) return;
  ObjectRef<MonkePlayer> ref(p);
  // Game time: the timer waits while the game is paused.
  t->create_timer(secs, false)->timeout.connect(p, [ref, token] {
    MonkePlayer* q = ref.get();
    if (q && boost_token(q) == token) end_boost(q);
  });
}

// Leaves the token alone. If the boost is ended early, its timer still fires but returns at this
// check, and a newer boost has a different token.
void Fruit::end_boost(MonkePlayer* p) {
  if (!boosted(p)) return;
  p->tuning.clear_extra(BOOST_EXTRA);
  p->retune();
  if (auto* cue = dynamic_cast<CPUParticles3D*>(p->get_node(CUE))) cue->emitting = false;
}

// Puts the particle meshes and a decal in the scene so small and faint that they hardly show, yet
// are there to be drawn. After 3 s the node is hidden, not freed.
void Fruit::prewarm(Node* parent, const Vec3& at) {
  if (!parent) return;
  make_shared();
  auto* n = parent->create_child<Node3D>("FruitPrewarm");
  n->set_global_position(at - Vec3(0, 0.5f, 0));
  for (const auto& m : {drop_mesh(), puff_mesh()}) {
    auto* mi = n->create_child<MeshInstance3D>("Warm");
    mi->set_mesh(m);
    mi->set_scale(Vec3(0.01f));
  }
  auto* d = n->create_child<Decal>("WarmStain");
  d->size = Vec3(0.05f, 0.3f, 0.05f);
  d->texture_albedo = splat_texture();
  d->modulate = Color(1, 1, 1, 0.01f);
  d->cull_mask = WORLD_LAYER;
  if (SceneTree* t = n->tree()) {
    ObjectRef<Node3D> ref(n);
    t->create_timer(3.0)->timeout.connect(n, [ref] {
      if (Node3D* x = ref.get()) x->set_visible(false);
    });
  }
}

void Fruit::prewarm_into(Node3D* holder, Node* pool_parent) {
  make_shared();
  // Comes before the holder check, so the pool and the pop sound are prepared even when holder is
  // null.
  _fx_pool(pool_parent);
  pop_sound();
  if (!holder) return;
  int i = 0;
  for (const auto& m : {drop_mesh(), puff_mesh()}) {
    auto* p = holder->create_child<CPUParticles3D>(i == 0 ? "WarmDrops" : "WarmPuffs");
    p->set_mesh(m);
    p->set_amount(6);
    p->lifetime = 0.5f;
    p->spread = 180.0f;
    p->initial_velocity_min = 0.0f;
    p->initial_velocity_max = 0.05f;
    p->gravity = Vec3(0.0f);
    // Keeps the particles in the holder's space, so they move along with it.
    p->local_coords = true;
    p->color = Color(1, 0.8f, 0.3f, 0.5f);
    p->set_position(Vec3(i == 0 ? -0.2f : -0.1f, 0, 0));
    ++i;
  }
  auto* nut = holder->create_child<MeshInstance3D>("WarmNut");
  nut->set_mesh(nut_mesh());
  nut->set_scale(Vec3(NUT_SIZE));
}

}  // namespace vt
