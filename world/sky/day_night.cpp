/*
 * Turns one number, the time of day, into the colours, light and shader parameters of the shared
 * sky. The constructor builds the environment and the light; from then on the look comes from
 * _apply, which recomputes it from time, forced, storm, dungeon and dim. process repeats that on a
 * timer so the sun moves, while the setters run it at once. Inside _apply the order counts: time
 * gives the sun's height, the height gives the day, dusk and night weights, then storm and last
 * dungeon or dim alter the result.
 */
#include "world/sky/day_night.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/time.h"
#include "engine/render/environment.h"
#include "engine/render/rendering_server.h"
#include "engine/render/shader_material.h"
#include "engine/scene3d/directional_light_3d.h"
#include "engine/scene3d/world_environment.h"

namespace vt {

namespace {

// Flat at both ends; a and b must differ, since their gap is the divisor. Example:
// smoothstep(-0.05, 0.2, 0) has t = 0.2 and gives 0.104.
float smoothstep(float a, float b, float x) {
  float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

Vec3 linear(const Color& c) {
  Color l = c.srgb_to_linear();
  return Vec3(l.r, l.g, l.b);
}

// One colour of the day: its night and day values and the tint it takes at dusk.
struct DayColour {
  Color night, day, dusk;
  float dusk_weight;  // times the dusk weight
  // Dusk is laid over the night-to-day blend. A dusk_weight of 0 keeps SKY_TOP clear of its empty
  // dusk colour, and AMBIENT takes at most 0.9 * 0.6 = 0.54 of its own.
  Color at(float day_f, float dusk_w) const { return night.lerp(day, day_f).lerp(dusk, dusk_w * dusk_weight); }
};

constexpr DayColour SKY_TOP{{0.03f, 0.05f, 0.14f}, {0.25f, 0.55f, 0.95f}, {}, 0.0f};
constexpr DayColour HORIZON{{0.07f, 0.1f, 0.22f}, {0.72f, 0.87f, 0.97f}, {1.0f, 0.55f, 0.3f}, 1.0f};
constexpr DayColour AMBIENT{{0.2f, 0.25f, 0.45f}, {0.72f, 0.74f, 0.8f}, {0.7f, 0.5f, 0.5f}, 0.6f};
constexpr DayColour CLOUD_LIT{{0.22f, 0.26f, 0.4f}, {1.0f, 1.0f, 0.98f}, {1.0f, 0.74f, 0.52f}, 1.0f};
constexpr DayColour CLOUD_SHADE{{0.11f, 0.13f, 0.24f}, {0.68f, 0.78f, 0.94f}, {0.58f, 0.45f, 0.62f}, 1.0f};
constexpr DayColour LIGHT{{0.55f, 0.65f, 1.0f}, {1.0f, 0.97f, 0.88f}, {1.0f, 0.7f, 0.45f}, 1.0f};

constexpr Color STORM_TOP{0.12f, 0.15f, 0.2f};
constexpr Color STORM_HORIZON{0.3f, 0.36f, 0.4f};
constexpr Color STORM_AMBIENT{0.36f, 0.44f, 0.5f};
constexpr Color STORM_CLOUD_LIT{0.42f, 0.46f, 0.5f};
constexpr Color STORM_CLOUD_SHADE{0.18f, 0.2f, 0.24f};
constexpr Color STORM_FOG{0.32f, 0.4f, 0.44f};

// True when exactly one value sits on edge, so set_dim still applies 0.998 to 1.0, a step below
// its threshold.
bool crosses(float a, float b, float edge) { return (a == edge) != (b == edge); }

}  // namespace

DayNight::DayNight() : Node3D("DayNight") {
  add_to_group(GROUP);
  _env = Environment::create();
  _env->background = Environment::Background::SKY;
  _env->sky_radiance_size = 32;
  _env->sky_reflections = false;
  _env->ambient_from_sky = false;
  _env->ambient_energy = 1.0f;
  _env->fog_enabled = false;
  // Lamps are bright near their glass: the soft curve rolls their light off instead of clipping.
  _env->tonemap = Environment::Tonemap::SOFT;
  if (auto shader = Shader::load(SKY_SHADER)) {
    _sky = ShaderMaterial::create(shader);
    _sky->name = "sky";
    _env->sky_material = _sky;
  } else {
    // The gradient background stands in; the colours below still reach it.
    log_error(strf("DayNight: %s is missing; the sky falls back to a plain gradient", SKY_SHADER));
    _env->background = Environment::Background::SKY_GRADIENT;
  }
  _world_env = create_child<WorldEnvironment>("Environment");
  _world_env->set_environment(_env);
  _light = create_child<DirectionalLight3D>("SunMoon");
  _light->shadow_enabled = false;
}

// The remainder is taken in double, as a float cannot tell neighbouring Unix seconds apart. 300
// seconds into a cycle gives 0.25.
double DayNight::clock_time() { return std::fmod(Time::unix_time(), CYCLE) / CYCLE; }

void DayNight::enter_tree() {
  _since = 0.0;
  _apply();
  set_process(true);
}

void DayNight::process(double dt) {
  _since += dt;
  if (_since < APPLY_EVERY) return;
  _since = 0.0;
  _apply();
}

void DayNight::force(float t) {
  forced = std::isfinite(t) ? t : -1.0f;
  _apply();
}

void DayNight::set_storm(float f) {
  f = std::isfinite(f) ? std::clamp(f, 0.0f, 1.0f) : 0.0f;
  // storm holds the last applied value, so small steps add up: from 0.5, 0.504 and 0.508 are
  // skipped and 0.512 is applied. A step onto or off 0 passes whatever its size, because it
  // switches the fog.
  if (std::fabs(f - storm) < 0.01f && f != 0.0f && storm != 0.0f) return;
  if (f == storm) return;
  storm = f;
  _apply();
}

void DayNight::set_dim(float f) {
  f = std::isfinite(f) ? std::clamp(f, 0.0f, 1.0f) : 0.0f;
  if (std::fabs(f - dim) < 0.005f && !crosses(dim, f, 0.0f) && !crosses(dim, f, 1.0f)) return;
  if (f == dim) return;
  dim = f;
  _apply();
}

void DayNight::set_dungeon(bool on) {
  dungeon = on;
  _apply();
}

void DayNight::_apply() {
  auto& rs = RenderingServer::get();
  time = forced >= 0.0f ? forced : float(clock_time());
  // Shifts the cycle so that 0.25 is sunrise, 0.5 noon and 0.75 sunset.
  const float a = TAU * (time - 0.25f);
  // The constant 0.35 keeps the sun off the vertical at noon, where looking_at below could not use
  // its up axis.
  _sun = glm::normalize(Vec3(std::cos(a), std::sin(a), 0.35f));
  const float h = _sun.y;
  const float day = smoothstep(-0.05f, 0.2f, h);
  daylight = day;
  rs.global_shader_param_set("sea_light", lerpf(0.22f, 1.0f, day));
  // Peaks at 0.9 where day is 0.5 and is 0 in full day or night. At h = 0, day is 0.104, dusk
  // about 0.19 and night about 0.72.
  const float dusk = (1.0f - std::fabs(2.0f * day - 1.0f)) * 0.9f;
  const float night = 1.0f - smoothstep(0.0f, 0.3f, day);

  Color top = SKY_TOP.at(day, dusk);
  Color horizon = HORIZON.at(day, dusk);
  Color ambient = AMBIENT.at(day, dusk);
  Color cloud_lit = CLOUD_LIT.at(day, dusk);
  Color cloud_shade = CLOUD_SHADE.at(day, dusk);
  Color light_colour = LIGHT.at(day, dusk);
  // The sea sees the sky as it is before a storm, a dim or a dungeon changes it.
  rs.global_shader_param_set("sea_horizon", linear(horizon));
  rs.global_shader_param_set("sea_ambient", linear(ambient));

  // The moon stands opposite the sun, so the one light flips over at h = -0.02. The energy factor
  // 6 * |h| is down to 0.12 there, which keeps the jump faint.
  const Vec3 source = h > -0.02f ? _sun : -_sun;
  rs.global_shader_param_set("sky_sun", source);
  float energy = lerpf(0.25f, 0.75f, day) * std::clamp(6.0f * std::fabs(h), 0.0f, 1.0f);

  if (storm > 0.0f) {
    const float k = storm;
    top = top.lerp(STORM_TOP, k);
    horizon = horizon.lerp(STORM_HORIZON, k);
    ambient = ambient.lerp(STORM_AMBIENT, 0.4f * k);
    energy *= 1.0f - 0.55f * k;
    cloud_lit = cloud_lit.lerp(STORM_CLOUD_LIT, k);
    cloud_shade = cloud_shade.lerp(STORM_CLOUD_SHADE, k);
  }
  if (_sky) {
    _sky->set_param("sun_dir", _sun);
    _sky->set_param("night", night);
    _sky->set_param("top", top);
    _sky->set_param("horizon", horizon);
  }
  _env->sky_top = top;
  _env->sky_horizon = horizon;
  rs.global_shader_param_set("cloud_lit", linear(cloud_lit));
  rs.global_shader_param_set("cloud_shade", linear(cloud_shade));

  const bool fog = storm > 0.0f;
  const float fog_density = 0.0025f * storm, fog_sky = 0.25f * storm;

  float ambient_energy = 1.0f;
  // dungeon wins over dim and equals dim = 1 for ambient and light. Sky colours and storm fog stay
  // as computed above.
  if (dungeon) {
    ambient = DUNGEON_AMBIENT;
    ambient_energy = DUNGEON_AMBIENT_ENERGY;
    energy = 0.0f;
  } else if (dim > 0.0f) {
    ambient = ambient.lerp(DUNGEON_AMBIENT, dim);
    ambient_energy = lerpf(1.0f, DUNGEON_AMBIENT_ENERGY, dim);
    energy *= 1.0f - dim;
  }

  // Only what changed is written.
  if (!(_env->ambient_color == ambient)) _env->ambient_color = ambient;
  if (_env->ambient_energy != ambient_energy) _env->ambient_energy = ambient_energy;
  if (_env->fog_enabled != fog) _env->fog_enabled = fog;
  if (fog) {
    if (!(_env->fog_light_color == STORM_FOG)) _env->fog_light_color = STORM_FOG;
    if (_env->fog_density != fog_density) _env->fog_density = fog_density;
    if (_env->fog_sky_affect != fog_sky) _env->fog_sky_affect = fog_sky;
  }
  if (_light->energy != energy) _light->energy = energy;
  _light->color = light_colour;
  // Shines from the source toward the world origin, along -source.
  _light->set_transform(Transform3D(Basis::looking_at(-source, Vec3(0, 1, 0)), Vec3(0.0f)));
}

}  // namespace vt
