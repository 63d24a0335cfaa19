/*
 * Builds a standing mirror whose picture comes from an off-screen camera placed at the eye's
 * mirror image behind the glass. install() attaches the node to the site, places it and queues
 * four builds. process() does nothing until the view, its camera and the twin exist. Each frame it
 * copies the player's worn pieces to the twin and asks wants() whether the head looks at the
 * glass. While it does, process() aims the camera with aim_for() and copies the avatar's pose to
 * the twin. Render layers keep the real body out of the reflection and the twin out of the
 * player's cameras.
 */
#include "world/stump/stump_mirror.h"

#include <cmath>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/camera3d.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/render/texture.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/skeleton_3d.h"
#include "engine/scene3d/sub_viewport.h"
#include "game/avatar/armour_look.h"
#include "game/core/settings.h"
#include "game/core/train.h"
#include "game/rules/stump.h"
#include "net/replication/bug_beetle.h"
#include "net/replication/monke_net.h"
#include "player/monke_avatar.h"
#include "player/monke_player.h"

namespace vt {

namespace {

constexpr float T = 0.05f;  // rail thickness
constexpr float HALF_W = 0.25f, HALF_H = 0.375f;
// The top edge of the upper rail above the floor: 0.52 + 0.375 + 0.05 = 0.945 m. Posts, knobs,
// crest and collision box are measured from it.
constexpr float TOP = StumpMirror::GLASS_Y + HALF_H + T;

std::shared_ptr<StandardMaterial3D> wood(Color c) {
  auto m = StandardMaterial3D::create();
  m->albedo_color = c;
  m->specular_disabled = true;
  m->roughness = 1.0f;
  if (Paths::exists(StumpSite::WOOD_TEX)) {
    m->albedo_texture = Texture::load(StumpSite::WOOD_TEX);
    m->texture_filter = TextureFilter::NEAREST_MIPMAP;
    m->triplanar = true;
    m->uv_scale = Vec3(2.0f);
  }
  return m;
}

MeshInstance3D* part(Node3D* parent, const std::string& name, MeshArrays arrays, const Vec3& at,
                     std::shared_ptr<Material> mat) {
  auto* mi = parent->create_child<MeshInstance3D>(name);
  MeshData d;
  d.add_surface(std::move(arrays));
  auto mesh = Mesh::create(std::move(d));
  mesh->set_surface_material(0, std::move(mat));
  mi->set_mesh(mesh);
  mi->set_position(at);
  mi->set_cast_shadow(ShadowCasting::OFF);
  return mi;
}

// Sets the whole mask rather than adding a bit, so the meshes leave the world's layer. It reaches
// the nodes that exist now; meshes added later need another call.
void on_layer(Node* root, uint32_t layers) {
  root->walk([layers](Node* n) {
    if (auto* g = dynamic_cast<GeometryInstance3D*>(n)) {
      g->set_layer_mask(layers);
      g->set_cast_shadow(ShadowCasting::OFF);
    }
  });
}

}  // namespace

StumpMirror::~StumpMirror() = default;

// Returns nullptr without a site. The site owns the mirror, and the returned pointer is a plain
// one.
StumpMirror* StumpMirror::install(StumpSite* site, MonkePlayer* player, MonkeAvatar* avatar, MonkeNet* net) {
  if (!site) return nullptr;
  auto made = std::make_unique<StumpMirror>();
  made->site = site;
  made->player = player;
  made->avatar = avatar;
  made->net = net;
  StumpMirror* m = site->add_child(std::move(made));
  m->place();
  m->set_process(true);
  // A queued build may run after the mirror is gone, so each job holds a weak reference and does
  // nothing once that is empty.
  ObjectRef<StumpMirror> ref(m);
  const std::pair<const char*, void (StumpMirror::*)()> jobs[] = {{"mirror_frame", &StumpMirror::build_frame},
                                                                   {"mirror_view", &StumpMirror::build_view},
                                                                   {"mirror_twin", &StumpMirror::build_twin},
                                                                   {"mirror_beetle", &StumpMirror::build_beetle}};
  for (const auto& [name, fn] : jobs) {
    auto run = [ref, fn = fn] {
      if (StumpMirror* s = ref.get()) (s->*fn)();
    };
    if (Train* t = Train::main)
      t->add(m, run, std::nullopt, 0.0, name);
    else
      run();
  }
  return m;
}

// Seen from the stump's axis the mirror stands along (sin a, 0, cos a). The extra half turn points
// its local +z, the glass side, back at the axis. The radius is read anew here, so calling this
// after the stump changes size moves the mirror along with it.
void StumpMirror::place() {
  if (!site) return;
  const float a = ANGLE * 3.14159265f / 180.0f;
  const Vec3 d(std::sin(a), 0.0f, std::cos(a));
  // Its back to the bark, the glass towards the stump's axis.
  set_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), a + 3.14159265f),
                            d * float(OUT * Stump::radius()) + Vec3(0.0f, site->floor_y(), 0.0f)));
}

// The centre is transformed before the basis is orthonormalized: a scale on the parents still
// moves the glass, while distances measured in this frame stay in metres.
Transform3D StumpMirror::_glass_xf() const {
  Transform3D g = global_transform();
  g.origin = g.xform(Vec3(0.0f, GLASS_Y, 0.0f));
  g.basis = g.basis.orthonormalized();
  return g;
}

// In the glass's frame +z is the room, so a head behind the glass or closer than 0.12 m fails the
// first test. The gaze is the head's -z axis. Its dot product with the direction to the glass
// centre must exceed 0.25, which admits about 75 degrees to each side.
bool StumpMirror::wants(const Transform3D& h) const {
  const Transform3D g = _glass_xf();
  const Vec3 e = g.affine_inverse().xform(h.origin);
  if (e.z < FRONT || glm::length(e) > NEAR) return false;
  const Vec3 to = g.origin - h.origin;
  if (glm::length(to) < 1e-5f) return false;
  const Vec3 gaze = -glm::normalize(h.basis.z());
  return glm::dot(gaze, glm::normalize(to)) > FACING;
}

// For an eye at (0.2, 0.1, 1.5) before the glass the camera stands at (0.2, 0.1, -1.5) with its
// near plane 1.5 m away. The size is 0.75 / 1.5 = 0.5 and the offset (0.133, -0.067). The half
// turn reverses the camera's x axis, which is why e.x keeps its sign and e.y does not.
StumpMirror::Aim StumpMirror::aim_for(const Vec3& eye) const {
  const Transform3D g = _glass_xf();
  const Vec3 e = g.affine_inverse().xform(eye);
  Aim a;
  // Behind the glass at the eye's image, turned to look through the glass into the room.
  a.xf = Transform3D(g.basis * Basis::from_axis_angle(Vec3(0, 1, 0), 3.14159265f), g.xform(Vec3(e.x, e.y, -e.z)));
  // The glass fills the near plane, which lies in the glass: what stands behind it is cut away.
  // The engine's frustum is given at one metre, so the glass's size and offset are divided by
  // its distance.
  const float d = std::max(e.z, 0.05f);
  // The near plane has to stay equal to the divisor used for size and offset, or the picture no
  // longer fits the edges of the glass.
  a.near = d;
  a.size = GLASS.y / d;
  a.offset = Vec2(e.x, -e.y) / d;
  return a;
}

bool StumpMirror::beetle_on() const { return net && net->bug_hunter; }

std::optional<Transform3D> StumpMirror::_head() const {
  if (head) return head();
  if (player) return player->head_transform();
  return std::nullopt;
}

// ------------------------------------------------------------------ builds

void StumpMirror::build_frame() {
  auto dark = wood(Color(0.36f, 0.22f, 0.13f, 1.0f));
  auto light = wood(Color(0.55f, 0.36f, 0.22f, 1.0f));
  auto brass = StandardMaterial3D::create();
  brass->albedo_color = Color(0.95f, 0.72f, 0.3f, 1.0f);
  brass->metallic = 0.8f;
  brass->roughness = 0.3f;
  for (float s : {-1.0f, 1.0f}) {
    const float x = s * (HALF_W + T * 0.5f);
    part(this, s < 0 ? "PostL" : "PostR", PrimitiveMeshes::box(Vec3(T, TOP + 0.02f, 1.2f * T)), Vec3(x, (TOP + 0.02f) * 0.5f, 0), light);
    part(this, s < 0 ? "FootL" : "FootR", PrimitiveMeshes::box(Vec3(1.6f * T, 0.04f, 0.26f)), Vec3(x, 0.02f, 0), dark);
    part(this, s < 0 ? "KnobL" : "KnobR", PrimitiveMeshes::sphere(0.035f, 0.07f, 10, 6), Vec3(x, TOP + 0.04f, 0), brass);
    for (float v : {-1.0f, 1.0f})
      part(this, "Corner", PrimitiveMeshes::box(Vec3(0.05f, 0.05f, 0.01f)),
           Vec3(s * (HALF_W - 0.02f), GLASS_Y + v * (HALF_H - 0.02f), 0.62f * T), brass);
  }
  for (float y : {GLASS_Y - HALF_H - T * 0.5f, GLASS_Y + HALF_H + T * 0.5f})
    part(this, "Rail", PrimitiveMeshes::box(Vec3(GLASS.x + 2 * T, T, 1.2f * T)), Vec3(0, y, 0), light);
  part(this, "Crest", PrimitiveMeshes::box(Vec3(0.55f * GLASS.x, 0.07f, T)), Vec3(0, TOP + 0.035f, 0), dark);
  part(this, "CrestKnob", PrimitiveMeshes::sphere(0.04f, 0.08f, 10, 6), Vec3(0, TOP + 0.09f, 0), brass);
  // The board's front face lies at z = -0.015, 2 cm behind the glass pane at 0.005, so the two do
  // not flicker against each other.
  part(this, "Back", PrimitiveMeshes::box(Vec3(GLASS.x, GLASS.y, 0.01f)), Vec3(0, GLASS_Y, -0.02f), dark);
  auto* body = create_child<StaticBody3D>("MirrorBody");
  body->set_collision_layer(1);
  body->set_meta("surface", std::string("wood"));
  // One box covers posts, rails and glass for collision, 0.6 by 1.045 by 0.08 m, and a second,
  // flat one covers the feet.
  const Vec3 big(GLASS.x + 0.1f, TOP + 0.1f, 0.08f);
  body->create_child<CollisionShape3D>("Frame", Shape3D::box(big))->set_position(Vec3(0, big.y * 0.5f, 0));
  body->create_child<CollisionShape3D>("Foot", Shape3D::box(Vec3(GLASS.x + 0.15f, 0.04f, 0.26f)))->set_position(Vec3(0, 0.02f, 0));
}

void StumpMirror::build_view() {
  if (_view) return;
  auto v = std::make_unique<SubViewport>("MirrorView", RES);
  v->update_mode = UpdateMode::DISABLED;
  v->msaa = 0;
  v->effects_enabled = false;
  _view = add_child(std::move(v));
  auto cam = std::make_unique<Camera3D>("MirrorCam");
  // Top level, because process() gives the camera a world transform that must not be combined with
  // the mirror's own. The near plane and frustum size set here last until the first aimed frame.
  cam->set_top_level(true);
  cam->frustum_size = GLASS.y;
  cam->near = 0.3f;
  cam->far = FAR;
  // The mask holds neither GLASS_LAYER nor SELF_LAYER: the camera looks out through the glass from
  // behind, and the real body would otherwise be drawn on top of the twin.
  cam->cull_mask = VIEW_MASK;
  _cam = _view->add_child(std::move(cam));
  _view->set_camera(_cam);
  auto glass = StandardMaterial3D::create();
  glass->unshaded = true;
  glass->albedo_color = TINT;
  glass->albedo_texture = _view->texture();
  // Shown flipped left to right, as a mirror shows it.
  glass->uv_scale = Vec3(-1.0f, 1.0f, 1.0f);
  glass->uv_offset = Vec3(1.0f, 0.0f, 0.0f);
  glass->marks.insert("keep");
  _glass = part(this, "Glass", PrimitiveMeshes::quad(GLASS), Vec3(0, GLASS_Y, 0.005f), glass);
  _glass->set_layer_mask(GLASS_LAYER);
  // Until the view has drawn its first picture its texture is blank, which would show as a white
  // pane: the glass stays hidden and the dark back board shows through.
  _glass->set_visible(false);
  _self_layer();
  // The player never sees the twin directly.
  if (player && player->flat_cam) player->flat_cam->cull_mask &= ~MIRROR_LAYER;
  // The tree's current camera may differ from flat_cam, so it loses the twin's layer as well. The
  // mirror's own camera is skipped, since it must keep that layer.
  if (SceneTree* t = tree())
    if (Camera3D* c = t->root()->camera(); c && c != _cam) c->cull_mask &= ~MIRROR_LAYER;
}

void StumpMirror::build_twin() {
  if (_twin) return;
  auto made = MonkeAvatar::create();
  if (!made) return;
  made->set_name("MirrorTwin");
  made->set_top_level(true);
  made->remove_from_group("monke_avatar");
  made->set_visible(false);
  on_layer(made.get(), MIRROR_LAYER);
  _twin = add_child(std::move(made));
  // Leaves the group a second time in case entering the tree joined it again. StumpSite::tick()
  // takes the members of this group, apart from the player's own avatar, for other avatars and
  // would count the twin among them.
  _twin->remove_from_group("monke_avatar");
}

void StumpMirror::build_beetle() {
  if (_beetle) return;
  auto b = std::make_unique<BugBeetle>();
  b->set_name("MirrorBeetle");
  b->set_top_level(true);
  b->set_visible(false);
  _beetle = add_child(std::move(b));
  // The layers are set after the node has joined the tree, so that shapes made on entering are
  // covered too.
  on_layer(_beetle, MIRROR_LAYER);
}

// Everything of the own avatar hung on its skeleton (the body, the armour and the worn pieces)
// leaves the world's layer for the self layer: the player's cameras see it, the mirror does not.
void StumpMirror::_self_layer() {
  if (!avatar || !avatar->skeleton) return;
  avatar->skeleton->walk([](Node* n) {
    if (auto* g = dynamic_cast<GeometryInstance3D*>(n)) g->set_layer_mask((g->layer_mask() & ~1u) | SELF_LAYER);
  });
}

// Copies from the outside in: world transform, model, skeleton, then the bones. Bones are matched
// by index, so both skeletons must share their bone order; the smaller count bounds the loop.
void StumpMirror::_pose_twin() {
  if (!_twin || !avatar) return;
  _twin->set_global_transform(avatar->global_transform());
  if (_twin->model && avatar->model) _twin->model->set_transform(avatar->model->transform());
  if (!_twin->skeleton || !avatar->skeleton) return;
  _twin->skeleton->set_transform(avatar->skeleton->transform());
  const int n = std::min(_twin->skeleton->bone_count(), avatar->skeleton->bone_count());
  const int headb = _twin->head_bone();
  for (int b = 0; b < n; ++b) {
    _twin->skeleton->set_bone_pose_position(b, avatar->skeleton->bone_pose_position(b));
    Quat q = avatar->skeleton->bone_pose_rotation(b);
    // The head's rotation goes through an orthonormal basis, so a quaternion that is not of unit
    // length does not stretch the twin's head.
    if (b == headb) q = Basis(q).orthonormalized().get_quaternion();
    _twin->skeleton->set_bone_pose_rotation(b, q);
    _twin->skeleton->set_bone_pose_scale(b, avatar->skeleton->bone_pose_scale(b));
  }
}

void StumpMirror::process(double dt) {
  if (!_view || !_twin || !_cam) return;
  // The view draws while the mirror is active, so the pane first appears after the player's first
  // look into it.
  if (_glass && !_glass->visible() && _view->frames_drawn() > 0) _glass->set_visible(true);
  const std::optional<Transform3D> h = _head();
  if (!h) return;
  // Dress the twin as the player is dressed.
  if (avatar && avatar->armour != _twin->armour) {
    // Changing armour creates new meshes outside the mirror's layers. The twin is moved to its
    // layer again, and the player's own pieces back to the self layer.
    _twin->set_armour(avatar->armour);
    on_layer(_twin, MIRROR_LAYER);
    _self_layer();
  }
  if (avatar && avatar->cosmetics != _twin->cosmetics) {
    _twin->set_cosmetics(Json(avatar->cosmetics));
    on_layer(_twin, MIRROR_LAYER);
  }
  const bool on = is_visible_in_tree() && wants(*h);
  // View, twin and fur change on the switch between active and inactive, not each frame. The self
  // layer is applied again here to catch pieces put on since the last time.
  if (on != _active) {
    _active = on;
    _view->update_mode = on ? UpdateMode::ALWAYS : UpdateMode::DISABLED;
    _twin->set_visible(on);
    if (on) {
      _self_layer();
      if (Settings* s = Settings::get()) _twin->set_fur(Settings::fur_color(s->fur));
    }
  }
  const bool bug = on && beetle_on();
  if (_beetle) {
    _beetle->set_visible(bug);
    if (bug) _beetle->set_tier(net ? Json(net->bug_tier) : Json(1));
  }
  if (!on) return;
  const Aim a = aim_for(h->origin);
  _cam->set_global_transform(a.xf);
  _cam->near = a.near;
  _cam->frustum_size = a.size;
  _cam->frustum_offset = a.offset;
  _pose_twin();
  if (bug && _twin->skeleton && _twin->head_bone() >= 0) {
    const Transform3D head_xf = h->orthonormalized();
    const std::string helmet = avatar && avatar->armour.count("helmet") ? avatar->armour.at("helmet") : std::string();
    // The distance passed on runs from the reflected camera to the head, which is twice the head's
    // distance from the glass: 1.5 m in front gives 3 m. The helmet's shape replaces the default
    // one when a helmet is worn.
    _beetle->crawl(head_xf, avatar ? avatar->body_scale : 1.0f, dt, glm::length(a.xf.origin - head_xf.origin),
                   helmet.empty() ? ArmourLook::Shape() : ArmourLook::beetle_shape(helmet));
  }
  ++_renders;
}

}  // namespace vt
