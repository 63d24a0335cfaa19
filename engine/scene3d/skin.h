#pragma once
// Skin: how a skinned mesh's bone indices map to a skeleton's bones, by name, with the inverse bind
// transform of each. Shared between mesh instances; built by loaders or at run time.
#include <memory>
#include <string>
#include <vector>

#include "engine/math/transform3d.h"

namespace vt {

class Skin {
 public:
  struct Bind {
    std::string bone;  // the skeleton bone this mesh bone index follows
    Transform3D inverse_bind;
  };
  static std::shared_ptr<Skin> create() { return std::make_shared<Skin>(); }
  void add_bind(const std::string& bone, const Transform3D& inverse_bind) { binds.push_back({bone, inverse_bind}); }
  int bind_count() const { return int(binds.size()); }
  std::vector<Bind> binds;
};

}  // namespace vt
