/*
 * Holds a shared MultiMesh and tells the base class what to draw and how much space it takes.
 */
#pragma once
// MultiMeshInstance3D: draws a MultiMesh (many copies of one mesh in one call).
#include <memory>

#include "engine/render/multimesh.h"
#include "engine/scene3d/geometry_instance_3d.h"

namespace vt {

class MultiMeshInstance3D : public GeometryInstance3D {
 public:
  explicit MultiMeshInstance3D(std::string name = "MultiMeshInstance3D") : GeometryInstance3D(std::move(name)) {}
  std::string class_name() const override { return "MultiMeshInstance3D"; }
  void set_multimesh(std::shared_ptr<MultiMesh> mm) {
    _mm = std::move(mm);
    _sync();
  }
  const std::shared_ptr<MultiMesh>& multimesh() const { return _mm; }

 protected:
  // Without a MultiMesh the base is 0 and the bounds below are a default box; set_multimesh()
  // stores first and then calls _sync(), so the new one is used.
  void _sync_base(InstanceRecord& rec) override { rec.base = _mm ? _mm->rid() : 0; }
  AABB _base_aabb() const override { return _mm ? _mm->aabb() : AABB(); }

 private:
  std::shared_ptr<MultiMesh> _mm;
};

}  // namespace vt
