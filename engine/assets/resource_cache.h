#pragma once
// Loaded resources by path (res://, user:// or a file path), each loaded once and shared.
// Models (.glb, .gltf) load as SceneDesc, .obj as MeshData, .png/.jpg/.jpeg as Image.
// Background loads run on the worker pool; the main thread polls their status and then gets
// the resource from the cache as if it had loaded it itself.
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "engine/assets/image.h"
#include "engine/assets/mesh_arrays.h"
#include "engine/assets/scene_desc.h"
#include "engine/core/worker_pool.h"

namespace vt {

class ResourceCache {
 public:
  enum class Status { NONE, LOADING, LOADED, FAILED };

  static ResourceCache& get();
  explicit ResourceCache(WorkerPool* pool = nullptr);  // null: the shared pool
  ~ResourceCache();

  // Synchronous: the cached resource, or loaded now. Null (and a log line) when it cannot load
  // or the path holds another kind of resource.
  std::shared_ptr<const SceneDesc> scene(const std::string& path);
  std::shared_ptr<const MeshData> obj_mesh(const std::string& path);
  std::shared_ptr<const Image> image(const std::string& path);

  // Starts a background load; false for an unknown kind. Loading an already cached path is a no-op.
  bool request(const std::string& path);
  // Polls a background load and moves a finished one into the cache.
  Status status(const std::string& path);
  // Blocks until a requested load has finished (for start-up stages that must have it).
  Status wait(const std::string& path);

 private:
  struct Entry {
    std::shared_ptr<const SceneDesc> scene;
    std::shared_ptr<const MeshData> mesh;
    std::shared_ptr<const Image> image;
    bool failed = false;
  };
  struct Pending {
    WorkerPool::TaskId task = 0;
    std::shared_ptr<Entry> result;
  };
  static std::string _key(const std::string& path);
  static Entry _load(const std::string& path, const std::string& real);
  const Entry* _get(const std::string& path);

  WorkerPool* _pool;
  mutable std::mutex _m;
  std::unordered_map<std::string, Entry> _cache;
  std::unordered_map<std::string, Pending> _pending;
};

}  // namespace vt
