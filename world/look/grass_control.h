#pragma once
// GrassControl: what the graphics settings tell a grass field. The world's grass fields implement
// it; Graphics finds them under the scene by this type.
namespace vt {

class GrassControl {
 public:
  virtual ~GrassControl() = default;
  // Dense grass on or off (rebuilds only when the value changes).
  virtual void set_quality(bool dense) = 0;
  // Hides the field and stops its updates, or shows and resumes it.
  virtual void set_off(bool off) = 0;
};

}  // namespace vt
