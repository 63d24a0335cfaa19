/*
 * Plays a tap where a hand struck, with sample, pitch and volume chosen by the surface there.
 * on_hit and remote_hit both ask map for the surface kind and pass it to _play, which gets the
 * sample from stream_for. Local hands have a cooldown and, given two players, one each; remote
 * taps take the players in turn. Loaded samples, failed ones included, stay in _streams under
 * their sound key.
 */
#include "player/hit_sounds.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/time.h"

namespace vt {

const std::vector<std::pair<std::string, std::string>> HitSounds::STREAMS = {
    {"grass", "assets/sfx/grass_step.wav"},
    {"sand", "assets/sfx/sand_step.wav"},
    {"wood", "assets/sfx/wood_step.wav"},
};

// Rock shares the cobble file but keeps its own key, which lets pitch_of lower it.
const std::vector<std::pair<std::string, std::string>> HitSounds::LATER = {
    {"metal", "assets/sfx/metal_step.wav"},
    {"cobble", "assets/sfx/cobble_step.wav"},
    {"rock", "assets/sfx/cobble_step.wav"},
};

std::string HitSounds::sound_key(const std::string& surface) {
  static const std::unordered_map<std::string, std::string> SOUND_FOR = {
      {"grass", "grass"},   {"dirt", "grass"},   {"leaves", "grass"}, {"sand", "sand"},    {"snow", "sand"},
      {"rock", "rock"},     {"wood", "wood"},    {"plastic", "wood"}, {"metal", "metal"},  {"cobble", "cobble"},
      {"path", "cobble"},   {"stone", "cobble"}, {"roof", "cobble"},  {"bone", "cobble"},  {"ice", "cobble"},
  };
  auto it = SOUND_FOR.find(surface);
  return it == SOUND_FOR.end() ? "grass" : it->second;
}

float HitSounds::pitch_of(const std::string& key) { return key == "rock" ? 0.78f : 1.0f; }

float HitSounds::volume_for(const std::string& surface, float speed) {
  // A NaN would pass through the clamp into the volume; as 0 it counts as the slowest tap, about
  // -14 + 6 = -8 dB.
  if (!std::isfinite(speed)) speed = 0.0f;
  // Full volume from 3 m/s up, 14 dB lower below 0.6 m/s. The wood bonus belongs to the kind
  // "wood" itself, not to kinds that share its sample.
  float db = 20.0f * std::log10(std::clamp(speed / 3.0f, 0.2f, 1.0f)) + BOOST_DB;
  if (surface == "wood") db += WOOD_EXTRA_DB;
  // Wood at 3 m/s would reach 0 + 6 + 3 = 9 dB and is held at 6; at 1.5 m/s it gets about -6 + 6 +
  // 3 = 3 dB.
  return std::min(db, MAX_DB);
}

HitSounds::HitSounds(int count, std::string data_root, std::string name)
    : Node(std::move(name)), _root(std::move(data_root)), _rng(Time::ticks_usec() ^ uint64_t(Time::unix_time() * 1e6)) {
  // At least one player must exist, since on_hit clamps its index to count() - 1 and remote_hit
  // divides by the count.
  count = std::max(count, 1);
  for (int i = 0; i < count; ++i) {
    auto* p = create_child<AudioPlayer3D>("Tap" + std::to_string(i));
    p->set_top_level(true);  // placed at each tap in world space, not following the node
    p->set_unit_size(UNIT);
    p->set_max_db(MAX_DB);
    p->set_max_distance(RANGE);
    _players.push_back(p);
  }
  // Sand has to be among these, as stream_for falls back on it.
  for (const auto& [key, rel] : STREAMS) _streams[key] = _load(rel, false);
}

HitSounds::Stream HitSounds::_load(const std::string& rel, bool quiet_when_missing) {
  std::string path = _root.size() >= 3 && _root.compare(_root.size() - 3, 3, "://") == 0 ? _root + rel : Paths::join(_root, rel);
  if (quiet_when_missing && !Paths::exists(path)) return nullptr;
  // The loader logs why a file could not be read.
  return AudioSample::load(path);
}

HitSounds::Stream HitSounds::stream_for(const std::string& surface) {
  std::string key = sound_key(surface);
  auto it = _streams.find(key);
  if (it != _streams.end()) return it->second;
  Stream s;
  for (const auto& [k, rel] : LATER) {
    if (k != key) continue;
    s = _load(rel, true);
    if (!s) {
      log_info(strf("HitSounds: no usable %s for \"%s\" taps; the sand sound stands in", rel.c_str(), key.c_str()));
      s = _streams["sand"];
    }
    break;
  }
  _streams[key] = s;  // loaded once, remembered (a missing stand-in stays silent rather than retrying)
  return s;
}

void HitSounds::on_hit(int hand, const Vec3& at, float speed) {
  if (hand < 0 || hand > 1) return;
  double now = Time::ticks_sec();
  // A refused tap does not extend the wait: of taps at 0, 0.05 and 0.09 s, the first and third
  // pass.
  if (now < _next_allowed[hand]) return;
  _next_allowed[hand] = now + COOLDOWN;  // whether or not a sound follows
  if (!map || !is_finite(at)) return;
  std::string surface = map(at);
  if (surface.empty()) return;
  // With a single player both hands share it.
  _play(std::min(hand, count() - 1), surface, at, speed);
}

void HitSounds::remote_hit(const Vec3& at, float speed) {
  if (!map || _players.empty()) return;
  if (!is_finite(at)) {
    log_warn("HitSounds: a remote tap at a non-finite point was ignored");
    return;
  }
  std::string surface = map(at);
  if (surface.empty()) return;
  // Stepping before use makes three players go 1, 2, 0, so each is reused only after all the
  // others.
  _rr = (_rr + 1) % count();
  _play(_rr, surface, at, speed);
}

void HitSounds::_play(int index, const std::string& surface, const Vec3& at, float speed) {
  Stream s = stream_for(surface);
  if (!s) return;
  AudioPlayer3D* p = _players[size_t(index)];
  p->set_stream(s);
  p->set_global_position(at);
  p->set_volume_db(volume_for(surface, speed));
  // Up to 5% random variation keeps repeated taps from sounding identical; rock ends up between
  // about 0.74 and 0.82.
  p->set_pitch_scale(pitch_of(sound_key(surface)) * _rng.randf_range(0.95f, 1.05f));
  p->play();
}

}  // namespace vt
