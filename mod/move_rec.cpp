/*
 * Records a VR player's rig tick by tick into a binary file and reads such files back. A file is a
 * fixed header, a JSON text describing the session, then frames of equal size with no gaps. start
 * writes the header and switches on the physics tick; each tick encodes one frame into a buffer
 * that reaches the disk about once a second, and stop writes the rest and closes. encode and
 * decode must agree on every byte offset, and so must the small put and get helpers, so a change
 * to one side needs its twin changed and a new VERSION.
 */
#include "mod/move_rec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "engine/core/bytes.h"
#include "engine/core/log.h"
#include "engine/core/os.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/core/time.h"
#include "engine/xr/xr_camera_3d.h"
#include "engine/xr/xr_controller_3d.h"
#include "engine/xr/xr_origin_3d.h"
#include "game/core/settings.h"
#include "game/save/save_game.h"
#include "player/monke_player.h"

namespace vt {

// The position in this list is the bit number in MoveHand::buttons: grip_click, at index 8, is
// 0x100. Reordering would change what recorded bits mean; the 16-bit field has room for three more
// at the end.
const std::array<const char*, 13> MoveRec::BUTTONS{
    "ax_button",     "ax_touch",   "by_button",       "by_touch",        "primary_click",   "primary_touch",
    "trigger_touch", "trigger_click", "grip_click", "menu_button", "secondary_click", "secondary_touch",
    "thumbrest_touch"};

namespace {

constexpr char MAGIC[4] = {'V', 'T', 'M', 'V'};

// Bytes are laid down low one first whatever the machine's own order, so 0x1234 becomes 34 12, and
// p needs no alignment.
void put_u16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v & 0xFF);
  p[1] = uint8_t(v >> 8);
}
void put_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t((v >> (8 * i)) & 0xFF);
}
void put_f32(uint8_t* p, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  put_u32(p, v);
}
void put_f16(uint8_t* p, float f) { put_u16(p, half_from_float(f)); }
uint16_t get_u16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t get_u32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
float get_f32(const uint8_t* p) {
  uint32_t v = get_u32(p);
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}
float get_f16(const uint8_t* p) { return half_to_float(get_u16(p)); }

// Halves away from zero, then into the field's range.
long nearest(double x) { return std::lround(x); }
uint8_t to_byte(float v) {
  // NaN and infinity become 0 first, because rounding them to an integer has no defined result. As
  // an example, 0.5 gives 127.5, stored as 128 and read back as about 0.502.
  if (!std::isfinite(v)) v = 0.0f;
  return uint8_t(std::clamp(nearest(double(v) * 255.0), 0L, 255L));
}
int16_t to_axis(float v) {
  if (!std::isfinite(v)) v = 0.0f;
  // The range is symmetric, leaving out -32768, so that a full push either way reads back as
  // exactly -1 or 1.
  return int16_t(std::clamp(nearest(double(v) * 32767.0), -32767L, 32767L));
}

// Takes 20 bytes: three full floats for the position and four halves for the rotation, in the
// order x, y, z, w. A scale in the basis is not kept.
void put_xf(uint8_t* p, const Transform3D& t) {
  put_f32(p, t.origin.x);
  put_f32(p + 4, t.origin.y);
  put_f32(p + 8, t.origin.z);
  Quat q = t.basis.get_quaternion();
  put_f16(p + 12, q.x);
  put_f16(p + 14, q.y);
  put_f16(p + 16, q.z);
  put_f16(p + 18, q.w);
}
Transform3D get_xf(const uint8_t* p) {
  Transform3D t;
  t.origin = Vec3(get_f32(p), get_f32(p + 4), get_f32(p + 8));
  Quat q(get_f16(p + 18), get_f16(p + 12), get_f16(p + 14), get_f16(p + 16));  // w, x, y, z
  const float len2 = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
  // Half precision leaves the quaternion slightly off unit length, hence the normalizing. One that
  // is zero or not finite is skipped and the basis keeps its default.
  if (std::isfinite(len2) && len2 > 1e-8f) t.basis = Basis(glm::normalize(q));
  return t;
}

void put_hand(uint8_t* p, const MoveHand& h) {
  put_u16(p, h.buttons);
  p[2] = to_byte(h.grip);
  p[3] = to_byte(h.trigger);
  // The cast to unsigned keeps the bit pattern of a negative value; get_hand casts back through
  // int16_t to regain the sign.
  put_u16(p + 4, uint16_t(to_axis(h.stick.x)));
  put_u16(p + 6, uint16_t(to_axis(h.stick.y)));
}
MoveHand get_hand(const uint8_t* p) {
  MoveHand h;
  h.buttons = get_u16(p);
  h.grip = float(p[2]) / 255.0f;
  h.trigger = float(p[3]) / 255.0f;
  h.stick = Vec2(float(int16_t(get_u16(p + 4))) / 32767.0f, float(int16_t(get_u16(p + 6))) / 32767.0f);
  return h;
}

std::string local_stamp(const char* fmt) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // The text and its end mark must fit in 64 bytes; the two formats used in this file give 19
  // characters.
  char buf[64];
  std::strftime(buf, sizeof buf, fmt, &tm);
  return buf;
}

}  // namespace

MoveRec::MoveRec(std::string name) : Node(std::move(name)) {
  set_physics_process_priority(-10000);  // before the rig moves
  set_process_mode(ProcessMode::Always);
  set_physics_process(false);
}

MoveRec::~MoveRec() {
  // Stopping here writes out the ticks still in the buffer.
  if (running()) stop();
}

XRCamera3D* MoveRec::head_camera(const MonkePlayer& rig) {
  if (!rig.vr || !rig.xr_origin) return nullptr;
  for (auto& c : rig.xr_origin->children())
    if (auto* cam = dynamic_cast<XRCamera3D*>(c.get())) return cam;
  return nullptr;
}

// Hand 0 is left and 1 is right. Looks among the origin's direct children and gives null in flat
// mode or for another index.
XRController3D* MoveRec::controller(const MonkePlayer& rig, int hand) {
  if (!rig.vr || !rig.xr_origin || hand < 0 || hand > 1) return nullptr;
  const char* want = hand == 0 ? "left_hand" : "right_hand";
  for (auto& c : rig.xr_origin->children())
    if (auto* ctl = dynamic_cast<XRController3D*>(c.get()))
      if (ctl->tracker_name() == want) return ctl;
  return nullptr;
}

MoveHand MoveRec::read_hand(const XRController3D* c) {
  MoveHand h;
  // A missing controller reads as a hand at rest, with no buttons and all axes at their defaults.
  if (!c) return h;
  for (size_t k = 0; k < BUTTONS.size(); ++k)
    if (c->is_button_pressed(BUTTONS[k])) h.buttons = uint16_t(h.buttons | (1u << k));
  h.grip = c->get_float("grip");
  h.trigger = c->get_float("trigger");
  h.stick = c->get_vector2("primary");
  return h;
}

// The fields follow each other without padding and the last ends at byte 122, so FRAME_BYTES must
// cover that. Velocity is stored in halves, the body position in full floats.
std::array<uint8_t, MoveRec::FRAME_BYTES> MoveRec::encode(const MoveFrame& f) {
  std::array<uint8_t, FRAME_BYTES> b{};
  uint8_t* p = b.data();
  put_u32(p + 0, f.frame);
  put_f32(p + 4, f.t);
  put_xf(p + 8, f.origin);
  put_f32(p + 28, f.body.x);
  put_f32(p + 32, f.body.y);
  put_f32(p + 36, f.body.z);
  put_f16(p + 40, f.vel.x);
  put_f16(p + 42, f.vel.y);
  put_f16(p + 44, f.vel.z);
  put_xf(p + 46, f.head);
  put_xf(p + 66, f.hands[0]);
  put_xf(p + 86, f.hands[1]);
  put_hand(p + 106, f.hand[0]);
  put_hand(p + 114, f.hand[1]);
  return b;
}

std::array<uint8_t, MoveRec::FRAME_BYTES> MoveRec::encode(uint32_t frame, float seconds, MonkePlayer& rig) {
  MoveFrame f;
  f.frame = frame;
  f.t = seconds;
  if (rig.xr_origin) f.origin = rig.xr_origin->global_transform();
  f.body = rig.global_position();
  f.vel = rig.velocity;
  // Head and hands are stored relative to the rig's origin, while the origin itself is global; a
  // world pose is the origin times the local one.
  if (XRCamera3D* cam = head_camera(rig)) f.head = cam->transform();
  for (int i = 0; i < 2; ++i) {
    XRController3D* c = controller(rig, i);
    if (c) f.hands[size_t(i)] = c->transform();
    f.hand[size_t(i)] = read_hand(c);
  }
  return encode(f);
}

// The caller must see to it that a whole frame lies at offset; frame i of a MoveFile starts at i *
// FRAME_BYTES in its data.
MoveFrame MoveRec::decode(const uint8_t* bytes, size_t offset) {
  const uint8_t* p = bytes + offset;
  MoveFrame f;
  f.frame = get_u32(p);
  f.t = get_f32(p + 4);
  f.origin = get_xf(p + 8);
  f.body = Vec3(get_f32(p + 28), get_f32(p + 32), get_f32(p + 36));
  f.vel = Vec3(get_f16(p + 40), get_f16(p + 42), get_f16(p + 44));
  f.head = get_xf(p + 46);
  f.hands[0] = get_xf(p + 66);
  f.hands[1] = get_xf(p + 86);
  f.hand[0] = get_hand(p + 106);
  f.hand[1] = get_hand(p + 114);
  return f;
}

// The JSON length sits at byte 8 and the text has no end mark, so the first frame begins at
// HEADER_BYTES plus that length.
std::vector<uint8_t> MoveRec::header(const Json& meta) {
  const std::string text = json_text(meta);
  std::vector<uint8_t> out(HEADER_BYTES + text.size());
  std::memcpy(out.data(), MAGIC, 4);
  put_u32(out.data() + 4, VERSION);
  put_u32(out.data() + 8, uint32_t(text.size()));
  std::memcpy(out.data() + HEADER_BYTES, text.data(), text.size());
  return out;
}

// The checks run from the outside in, each making the next read possible: size before magic and
// version, the JSON's length before its text. On failure, why (if given) receives a phrase to
// follow the file's name.
std::optional<MoveFile> MoveRec::read_file(const std::string& path, std::string* why) {
  auto say = [why](const char* w) -> std::optional<MoveFile> {
    if (why) *why = w;
    return std::nullopt;
  };
  if (Paths::is_dir(Paths::globalize(path))) return say("is a folder");
  auto bytes = Paths::read_bytes(Paths::globalize(path));
  if (!bytes) return say("cannot be opened");
  const std::vector<uint8_t>& b = *bytes;
  if (b.size() < HEADER_BYTES) return say("is shorter than its header");
  if (std::memcmp(b.data(), MAGIC, 4) != 0) return say("does not begin with VTMV");
  const uint32_t version = get_u32(b.data() + 4);
  if (version != VERSION) return say(version > VERSION ? "is of a newer version" : "is of an unknown version");
  // Held in 64 bits so that a huge length from a damaged file cannot wrap around in the sum below
  // and pass the check.
  const uint64_t n = get_u32(b.data() + 8);
  if (HEADER_BYTES + n > b.size()) return say("has its metadata cut off");
  auto meta = json_try_parse(std::string_view(reinterpret_cast<const char*>(b.data() + HEADER_BYTES), size_t(n)));
  if (!meta || !meta->is_object()) return say("has metadata that is not a JSON object");
  MoveFile f;
  f.meta = std::move(*meta);
  f.data.assign(b.begin() + long(HEADER_BYTES + n), b.end());
  // Whole division leaves out a last frame that was cut short: data of two and a half frames
  // counts as 2.
  f.count = f.data.size() / FRAME_BYTES;
  return f;
}

std::string MoveRec::fresh_path() {
  const std::string stem = "moves_" + local_stamp("%Y-%m-%d_%H-%M-%S");
  std::string p = Paths::user(stem + ".bin");
  // Two recordings begun in the same second get different names, the second one ending in _2.
  for (int k = 2; Paths::exists(p) && k < 10000; ++k) p = Paths::user(stem + "_" + std::to_string(k) + ".bin");
  return p;
}

Json MoveRec::meta_of(MonkePlayer& rig) {
  Json m = Json::object();
  // Used when the rig is in no scene tree.
  int tps = 90;
  if (SceneTree* t = rig.tree()) tps = t->physics_ticks_per_second();
  m["tps"] = tps;
  m["body_scale"] = rig.body_scale;
  Json s = Json::object();
  if (Settings* st = Settings::get()) {
    s["turn_mode"] = st->turn_mode;
    s["turn_speed"] = st->turn_speed;
    s["arm_length"] = st->arm_length;
  }
  m["settings"] = s;
  Json save = SaveGame::snapshot();
  m["save"] = save.is_object() ? save : Json::object();
  m["platform"] = Os::name();
  m["started"] = local_stamp("%Y-%m-%dT%H:%M:%S");
  m["frame_bytes"] = FRAME_BYTES;
  Json names = Json::array();
  for (const char* b : BUTTONS) names.push_back(b);
  m["buttons"] = names;
  return m;
}

// Refuses while a recording runs, in flat mode, or unless the head and both controllers are found,
// all before the file is created, so a refusal leaves nothing on disk. An existing file at a given
// path is emptied.
bool MoveRec::start(const std::string& path) {
  MonkePlayer* rig = player.get();
  if (running() || !rig || !rig->vr || !rig->xr_origin || !head_camera(*rig) || !controller(*rig, 0) ||
      !controller(*rig, 1))
    return false;
  const std::string p = path.empty() ? fresh_path() : Paths::globalize(path);
  const std::vector<uint8_t> head = header(meta_of(*rig));
  _file.open(p, std::ios::binary | std::ios::trunc);
  if (!_file.is_open()) {
    log_error("REC MOVES: cannot create " + p);
    return false;
  }
  _file.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
  // Puts the header on its way to disk at once, so a recording that ends abruptly still has its
  // metadata.
  _file.flush();
  _path = p;
  _buffer.clear();
  _frames = 0;
  _flush_t = 0.0;
  _start_us = Time::ticks_usec();
  set_physics_process(true);
  return true;
}

void MoveRec::physics_process(double dt) {
  if (!running()) return;
  MonkePlayer* rig = player.get();
  // Without a player the tick is skipped and the frame number stands still, but the file stays
  // open.
  if (!rig) return;
  // Time comes from the clock and not from summing dt, so a hitch shows as a larger step between
  // two frames.
  const float secs = float(double(Time::ticks_usec() - _start_us) / 1e6);
  const auto frame = encode(_frames, secs, *rig);
  _buffer.insert(_buffer.end(), frame.begin(), frame.end());
  ++_frames;
  _flush_t += dt;
  // Gathering a second of ticks spares a disk write in each; at 90 ticks a second, about 90 frames
  // go out together. A crash loses roughly that much.
  if (_flush_t >= 1.0) {
    _flush_t = 0.0;
    _flush();
  }
}

void MoveRec::_flush() {
  if (!_file.is_open() || _buffer.empty()) return;
  _file.write(reinterpret_cast<const char*>(_buffer.data()), std::streamsize(_buffer.size()));
  _file.flush();
  _buffer.clear();
}

void MoveRec::stop() {
  set_physics_process(false);
  // A second call ends here, so the message is printed once per recording.
  if (!_file.is_open()) return;
  _flush();
  _file.close();
  // The recorder's one word on where its recording went.
  print(strf("REC MOVES: %d ticks -> %s", int(_frames), _path.c_str()));
}

void MoveRec::exit_tree() {
  // Ends the recording when the node leaves the scene, as no more ticks will come to fill it.
  if (running()) stop();
  Node::exit_tree();
}

}  // namespace vt
