#pragma once
// The contract of group "ghost_zone": while some member answers true, a death is a ghost death.
namespace vt {

class GhostZone {
 public:
  virtual ~GhostZone() = default;
  virtual bool ghost_here() const = 0;
};

}  // namespace vt
