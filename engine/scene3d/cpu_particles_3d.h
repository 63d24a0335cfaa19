#pragma once
// CPUParticles3D: particles simulated on the CPU each frame and drawn as one instanced mesh.
// Emission from a point, a sphere or a box; direction with spread and flatness; a speed range,
// gravity, damping, spin, a scale range and a colour ramp over each particle's life. The simulation
// may run at a fixed rate of its own, and the particles are drawn in slot or in age order.
#include <memory>
#include <utility>
#include <vector>

#include "engine/math/rng.h"
#include "engine/render/rendering_server.h"
#include "engine/render/multimesh.h"
#include "engine/scene3d/geometry_instance_3d.h"

namespace vt {

class CPUParticles3D : public GeometryInstance3D {
 public:
  enum class EmissionShape { POINT, SPHERE, BOX, RING };
  // INDEX draws the particles by their slot; LIFETIME the oldest first, so the youngest lie on top.
  enum class DrawOrder { INDEX, LIFETIME };

  explicit CPUParticles3D(std::string name = "CPUParticles3D");
  std::string class_name() const override { return "CPUParticles3D"; }

  void set_amount(int n);  // 1..100000; restarts
  int amount() const { return int(_particles.size()); }
  float lifetime = 1.0f;
  bool one_shot = false;
  float explosiveness = 0.0f;  // 0 spreads births over the lifetime, 1 bursts them at once
  float randomness = 0.0f;           // 0..1: jitters each birth within its share of the cycle
  float lifetime_randomness = 0.0f;  // 0..1: each particle lives up to this share less
  float speed_scale = 1.0f;
  bool local_coords = false;  // false: particles stay where they were born in the world
  bool emitting = true;
  uint32_t seed = 1;
  // Simulation ticks a second: the particles move and are redrawn only when a tick falls due, the
  // frames' time banked between ticks (a small effect costs less, and moves at that rate on any
  // display); 0 steps with every frame.
  int fixed_fps = 0;
  DrawOrder draw_order = DrawOrder::INDEX;

  EmissionShape emission_shape = EmissionShape::POINT;
  float emission_sphere_radius = 1.0f;
  Vec3 emission_box_extents{1.0f};  // half sizes
  // A ring round the emitter's y axis: births between the inner and outer radius, within half the
  // height above and below.
  float emission_ring_radius = 1.0f, emission_ring_inner_radius = 0.0f, emission_ring_height = 0.0f;

  Vec3 direction{1, 0, 0};
  float spread = 45.0f;     // degrees
  float flatness = 0.0f;    // 1 keeps directions in the x-z plane of the emitter
  float initial_velocity_min = 0.0f, initial_velocity_max = 0.0f;
  Vec3 gravity{0, -9.8f, 0};
  float damping_min = 0.0f, damping_max = 0.0f;
  float angular_velocity_min = 0.0f, angular_velocity_max = 0.0f;  // degrees per second, about z
  float scale_amount_min = 1.0f, scale_amount_max = 1.0f;
  // Size over life: (offset 0..1, factor), sorted by offset, multiplying each particle's scale;
  // empty keeps the size.
  std::vector<std::pair<float, float>> scale_curve;
  // Each particle starts at a random turn about z (for spinning shards), else at none.
  bool random_angle = false;
  // Each particle's y axis follows its motion (streaks), else the emitter's frame.
  bool align_to_velocity = false;
  // Colour over life: (offset 0..1, colour), sorted by offset; empty means white.
  std::vector<std::pair<float, Color>> color_ramp;
  Color color{1, 1, 1, 1};

  void set_mesh(std::shared_ptr<Mesh> m);
  const std::shared_ptr<Mesh>& mesh() const { return _mesh; }
  const std::shared_ptr<MultiMesh>& multimesh() const { return _mm; }

  void restart();
  int alive_count() const;
  // Advances the simulation by a frame's time (process calls it with the frame's delta): at once,
  // or by the fixed ticks that fall due within it.
  void step(double dt);
  void process(double dt) override { step(dt); }
  // Emitted once a one-shot run has no live particles left.
  Signal<> finished;

  struct Particle {
    bool alive = false;
    bool fresh = false;  // born during the step now running
    float age = 0, life = 1;
    Vec3 pos{0}, vel{0};
    float angle = 0, spin = 0, damping = 0, scale = 1;
    Transform3D emit_xf;  // the emitter's transform at birth (world space particles)
  };
  const std::vector<Particle>& particles() const { return _particles; }

 protected:
  void _sync_base(InstanceRecord& rec) override;

 private:
  void _advance(double dt);
  void _spawn(Particle& p, float age);
  Color _ramp(float t) const;
  float _size(float t) const;
  void _write_instances();
  std::vector<Particle> _particles;
  std::vector<float> _birth_phase;
  std::vector<const Particle*> _order;  // the live particles in drawing order  // when in the cycle each particle is born (0..1)
  std::shared_ptr<Mesh> _mesh;
  std::shared_ptr<MultiMesh> _mm;
  Rng _rng;
  double _time = 0.0, _prev_time = 0.0;
  double _banked = 0.0;  // frame time not yet simulated at the fixed rate
  int _cycle = 0;
  bool _finished_sent = false;
};

}  // namespace vt
