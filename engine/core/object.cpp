#include "engine/core/object.h"

#include <atomic>
#include <mutex>

namespace vt {

namespace {
std::atomic<ObjectId> g_next_id{1};
std::mutex g_reg_mutex;
std::unordered_map<ObjectId, Object*>& registry() {
  static std::unordered_map<ObjectId, Object*> r;
  return r;
}
std::unordered_map<std::string, ClassDB::Factory>& factories() {
  static std::unordered_map<std::string, ClassDB::Factory> f;
  return f;
}
}  // namespace

Object::Object() : _id(g_next_id++), _alive(std::make_shared<char>(0)) {
  std::lock_guard<std::mutex> lock(g_reg_mutex);
  registry()[_id] = this;
}

Object::~Object() {
  _alive.reset();
  std::lock_guard<std::mutex> lock(g_reg_mutex);
  registry().erase(_id);
}

std::string Object::to_string() const { return "<" + class_name() + "#" + std::to_string(_id) + ">"; }

Object* Object::from_id(ObjectId id) {
  std::lock_guard<std::mutex> lock(g_reg_mutex);
  auto it = registry().find(id);
  return it == registry().end() ? nullptr : it->second;
}

const std::any* Object::meta_ptr(const std::string& key) const {
  auto it = _meta.find(key);
  return it == _meta.end() ? nullptr : &it->second;
}

double Object::get_meta_number(const std::string& key, double def) const {
  const std::any* a = meta_ptr(key);
  if (!a) return def;
  if (auto* f = std::any_cast<float>(a)) return *f;
  if (auto* d = std::any_cast<double>(a)) return *d;
  if (auto* i = std::any_cast<int>(a)) return *i;
  if (auto* l = std::any_cast<int64_t>(a)) return static_cast<double>(*l);
  if (auto* b = std::any_cast<bool>(a)) return *b ? 1.0 : 0.0;
  return def;
}

bool Object::get_meta_bool(const std::string& key, bool def) const {
  const std::any* a = meta_ptr(key);
  if (!a) return def;
  if (auto* b = std::any_cast<bool>(a)) return *b;
  return get_meta_number(key, def ? 1.0 : 0.0) != 0.0;
}

std::string Object::get_meta_string(const std::string& key, const std::string& def) const {
  const std::any* a = meta_ptr(key);
  if (!a) return def;
  if (auto* s = std::any_cast<std::string>(a)) return *s;
  if (auto* c = std::any_cast<const char*>(a)) return *c;
  return def;
}

void ClassDB::add(const std::string& name, Factory f) {
  std::lock_guard<std::mutex> lock(g_reg_mutex);
  factories()[name] = std::move(f);
}

std::unique_ptr<Object> ClassDB::create(const std::string& name) {
  Factory f;
  {
    std::lock_guard<std::mutex> lock(g_reg_mutex);
    auto it = factories().find(name);
    if (it == factories().end()) return nullptr;
    f = it->second;
  }
  return f();
}

bool ClassDB::has(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_reg_mutex);
  return factories().count(name) != 0;
}

}  // namespace vt
