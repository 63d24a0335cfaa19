#pragma once
// PrewarmSource: what the shader warm-up asks of the main scene. The main scene implements it;
// a scene without it counts as ready and offers no extras (sword, vase, old man's label, fruit,
// item models).
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vt {

class Label3D;
class Mesh;
class MeshInstance3D;
class Node;
class Node3D;

class PrewarmSource {
 public:
  virtual ~PrewarmSource() = default;
  // The far islands are loaded / every kingdom island is built whole.
  virtual bool far_loaded() const { return true; }
  virtual bool full_built() const { return true; }
  // The player's sword (its mesh instances are ghosted), or null.
  virtual Node* prewarm_sword() const { return nullptr; }
  // The first hub vase's shard mesh instance, or null.
  virtual MeshInstance3D* prewarm_vase_shards() const { return nullptr; }
  // The old man's label and the lines to show on its copy, or null.
  virtual Label3D* prewarm_old_man_label() const { return nullptr; }
  virtual std::string prewarm_old_man_text() const { return ""; }
  // Lets the fruit effects warm themselves into holder, with pool_parent holding their pools.
  virtual void prewarm_fruit(Node3D* holder, Node* pool_parent) {}
  // Starts the item models' file loads on the work train (their warm-up), before any build is queued.
  virtual void prewarm_item_files() {}
  // Builds (or finds) the item model of an id, through the item models' cache.
  virtual void prewarm_item_model(const std::string& id) {}
  // Every cached item model: id and mesh.
  virtual std::vector<std::pair<std::string, std::shared_ptr<Mesh>>> prewarm_item_cache() const { return {}; }
};

}  // namespace vt
