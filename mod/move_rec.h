#pragma once
// MoveRec: records what a VR player's body and controllers do, one frame per physics tick, into a
// compact movement file ("moves_<date>_<time>.bin" in the user folder), so that MoveReplay can feed
// the same tracking and buttons back through the rig later. It also owns the file format:
//
//   "VTMV", u32 version 1, u32 n, n bytes of JSON metadata, then 122-byte frames to the end.
//
// A frame: u32 frame number, f32 seconds, the tracking origin's world transform, the body position
// (3 x f32), the velocity (3 x f16), the head and both controllers relative to the origin, and a
// hand block per hand (button bits, grip, trigger, stick). A transform is 3 x f32 and a quaternion
// of 4 x f16. Everything little-endian.
#include <array>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/json.h"
#include "engine/core/node.h"
#include "engine/core/object.h"
#include "engine/math/transform3d.h"

namespace vt {

class MonkePlayer;
class XRCamera3D;
class XRController3D;

struct MoveHand {
  uint16_t buttons = 0;  // bit k: MoveRec::BUTTONS[k] pressed
  float grip = 0.0f, trigger = 0.0f;
  Vec2 stick{0.0f};
};

struct MoveFrame {
  uint32_t frame = 0;
  float t = 0.0f;
  Transform3D origin;  // the tracking origin in the world
  Vec3 body{0.0f};
  Vec3 vel{0.0f};
  Transform3D head;                  // relative to the origin
  std::array<Transform3D, 2> hands;  // left, right; relative to the origin
  std::array<MoveHand, 2> hand;
};

struct MoveFile {
  Json meta;
  std::vector<uint8_t> data;  // every byte after the metadata
  size_t count = 0;           // whole frames in data
};

class MoveRec : public Node {
 public:
  static constexpr uint32_t VERSION = 1;
  static constexpr size_t FRAME_BYTES = 122;
  static constexpr size_t HEADER_BYTES = 12;
  static const std::array<const char*, 13> BUTTONS;

  explicit MoveRec(std::string name = "MoveRec");
  ~MoveRec() override;
  std::string class_name() const override { return "MoveRec"; }

  ObjectRef<MonkePlayer> player;

  // Begins a recording; an empty path is a new "moves_%s.bin" in the user folder. False while one
  // runs, without a VR rig (origin, head, two controllers), or when the file cannot be made.
  bool start(const std::string& path = "");
  void stop();
  bool running() const { return _file.is_open(); }
  const std::string& path() const { return _path; }
  uint32_t frames() const { return _frames; }

  // "moves_<local date>_<hh-mm-ss>.bin" in the user folder; when that file exists (two recordings
  // in one second) a suffix "_2", "_3", ... keeps the first.
  static std::string fresh_path();
  // The metadata a recording of this rig starts with.
  static Json meta_of(MonkePlayer& rig);

  static std::array<uint8_t, FRAME_BYTES> encode(const MoveFrame& f);
  static std::array<uint8_t, FRAME_BYTES> encode(uint32_t frame, float seconds, MonkePlayer& rig);
  // The frame at offset; the caller makes sure FRAME_BYTES are there.
  static MoveFrame decode(const uint8_t* bytes, size_t offset = 0);
  // The whole file, or none (why says what was wrong) when it cannot be read, is shorter than its
  // header, lacks the magic, has another version or its metadata is not a JSON object.
  static std::optional<MoveFile> read_file(const std::string& path, std::string* why = nullptr);
  // The header and metadata bytes of a file.
  static std::vector<uint8_t> header(const Json& meta);

  // The rig's tracked nodes (null when the rig is not in VR or lacks them).
  static XRCamera3D* head_camera(const MonkePlayer& rig);
  static XRController3D* controller(const MonkePlayer& rig, int hand);
  // Hand inputs as a block, and back.
  static MoveHand read_hand(const XRController3D* c);

  void physics_process(double dt) override;
  void exit_tree() override;

 private:
  void _flush();
  std::string _path;
  std::ofstream _file;
  std::vector<uint8_t> _buffer;
  uint32_t _frames = 0;
  uint64_t _start_us = 0;
  double _flush_t = 0.0;
};

}  // namespace vt
