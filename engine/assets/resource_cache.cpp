/*
 * Maps paths to loaded resources, either reading them on the calling thread or collecting what a
 * worker has read. A background load sits in _pending until status() or wait() moves its result
 * into _cache, which is where the getters look. Failures are cached like successes, so a path that
 * failed is not tried again. _m guards both maps and is not recursive, so no method may call
 * status() or wait() while holding it.
 */
#include "engine/assets/resource_cache.h"

#include "engine/assets/file_util.h"
#include "engine/assets/gltf_loader.h"
#include "engine/assets/obj_loader.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"

namespace vt {

ResourceCache& ResourceCache::get() {
  static ResourceCache cache;
  return cache;
}

ResourceCache::ResourceCache(WorkerPool* pool) : _pool(pool) {}

// Background loads capture only their own result and paths, never the cache, so an unfinished one
// may outlive it (the shared pool can even be gone first at exit).
ResourceCache::~ResourceCache() = default;

std::string ResourceCache::_key(const std::string& path) { return path; }

// The kind and the stored name come from path, while real is used just for reading. It is static
// and touches no member, so a worker can run it without the cache.
ResourceCache::Entry ResourceCache::_load(const std::string& path, const std::string& real) {
  Entry e;
  std::string ext = file_extension(path);
  if (ext == "glb" || ext == "gltf") {
    auto s = std::make_shared<SceneDesc>();
    if (GltfLoader::load(real, *s)) {
      s->path = path;
      for (MeshData& m : s->meshes) m.path = path;
      e.scene = s;
    }
  } else if (ext == "obj") {
    auto m = std::make_shared<MeshData>();
    if (ObjLoader::load(real, *m)) {
      m->path = path;
      e.mesh = m;
    }
  } else if (ext == "png" || ext == "jpg" || ext == "jpeg") {
    auto i = std::make_shared<Image>();
    if (i->load(real)) {
      i->path = path;
      e.image = i;
    }
  } else {
    log_warn(strf("Assets: %s: unknown resource kind", path.c_str()));
  }
  e.failed = !e.scene && !e.mesh && !e.image;
  return e;
}

const ResourceCache::Entry* ResourceCache::_get(const std::string& path) {
  std::string key = _key(path);
  {
    std::lock_guard<std::mutex> lock(_m);
    auto it = _cache.find(key);
    if (it != _cache.end()) return &it->second;
  }
  // status() has a side effect that matters here: if the load has just finished, it moves the
  // result into _cache, and the second lookup finds it. Without this step a pending file would be
  // read twice.
  if (status(path) == Status::LOADING) wait(path);
  {
    std::lock_guard<std::mutex> lock(_m);
    auto it = _cache.find(key);
    if (it != _cache.end()) return &it->second;
  }
  // The file is read without the lock, so a slow load does not hold up other calls. The returned
  // pointer stays valid as the map grows, because unordered_map does not move its elements when it
  // rehashes.
  Entry e = _load(path, Paths::globalize(path));
  std::lock_guard<std::mutex> lock(_m);
  return &(_cache[key] = std::move(e));
}

std::shared_ptr<const SceneDesc> ResourceCache::scene(const std::string& path) {
  const Entry* e = _get(path);
  return e ? e->scene : nullptr;
}

std::shared_ptr<const MeshData> ResourceCache::obj_mesh(const std::string& path) {
  const Entry* e = _get(path);
  return e ? e->mesh : nullptr;
}

std::shared_ptr<const Image> ResourceCache::image(const std::string& path) {
  const Entry* e = _get(path);
  return e ? e->image : nullptr;
}

bool ResourceCache::request(const std::string& path) {
  std::string ext = file_extension(path);
  if (ext != "glb" && ext != "gltf" && ext != "obj" && ext != "png" && ext != "jpg" && ext != "jpeg") {
    log_warn(strf("Assets: %s: unknown resource kind", path.c_str()));
    return false;
  }
  std::string key = _key(path);
  std::lock_guard<std::mutex> lock(_m);
  // True means known, not loaded: a cached failure also ends here, and only status() tells them
  // apart.
  if (_cache.count(key) || _pending.count(key)) return true;
  // Resolve res:// on this thread; the worker only reads files.
  std::string real = Paths::globalize(path);
  auto result = std::make_shared<Entry>();
  WorkerPool& pool = _pool ? *_pool : WorkerPool::get();
  WorkerPool::TaskId id = pool.add_task(
      [result, real, path] {
        *result = _load(path, real);
      },
      "load " + path);
  _pending[key] = Pending{id, result};
  return true;
}

ResourceCache::Status ResourceCache::status(const std::string& path) {
  std::string key = _key(path);
  std::lock_guard<std::mutex> lock(_m);
  auto c = _cache.find(key);
  if (c != _cache.end()) return c->second.failed ? Status::FAILED : Status::LOADED;
  auto it = _pending.find(key);
  if (it == _pending.end()) return Status::NONE;
  WorkerPool& pool = _pool ? *_pool : WorkerPool::get();
  // The worker writes to the shared Entry until its task is done, so the result must not be
  // touched before this check.
  if (!pool.is_done(it->second.task)) return Status::LOADING;
  pool.wait(it->second.task);
  Entry e = std::move(*it->second.result);
  _pending.erase(it);
  bool failed = e.failed;
  _cache[key] = std::move(e);
  return failed ? Status::FAILED : Status::LOADED;
}

ResourceCache::Status ResourceCache::wait(const std::string& path) {
  WorkerPool::TaskId id = 0;
  {
    // Copies the id and lets go of the lock before blocking. The entry is looked up again
    // afterwards, because another call may have moved it into _cache in the meantime.
    std::lock_guard<std::mutex> lock(_m);
    auto it = _pending.find(_key(path));
    if (it != _pending.end()) id = it->second.task;
  }
  if (id) (_pool ? *_pool : WorkerPool::get()).wait(id);
  // The wait released the task; collect its result directly.
  std::lock_guard<std::mutex> lock(_m);
  std::string key = _key(path);
  auto it = _pending.find(key);
  if (it != _pending.end()) {
    Entry e = std::move(*it->second.result);
    _pending.erase(it);
    _cache[key] = std::move(e);
  }
  auto c = _cache.find(key);
  if (c == _cache.end()) return Status::NONE;
  return c->second.failed ? Status::FAILED : Status::LOADED;
}

}  // namespace vt
