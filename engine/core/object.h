#pragma once
// Base of every engine object: a stable id, a liveness token for weak references, and metadata.
#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

namespace vt {

using ObjectId = uint64_t;

class Object {
 public:
  Object();
  virtual ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  ObjectId object_id() const { return _id; }
  virtual std::string class_name() const { return "Object"; }
  // "<ClassName#id>", for logs.
  std::string to_string() const;
  // The live object with this id, or nullptr. Main thread only.
  static Object* from_id(ObjectId id);
  // A token that expires when this object is destroyed.
  std::weak_ptr<void> alive_token() const { return _alive; }

  // Metadata of any type (a scene file's extras: "surface", "slip", ...).
  void set_meta(const std::string& key, std::any value) { _meta[key] = std::move(value); }
  bool has_meta(const std::string& key) const { return _meta.count(key) != 0; }
  void remove_meta(const std::string& key) { _meta.erase(key); }
  // Drops every metadata entry whose key drop() names (pooled nodes shed their last user's tags).
  void remove_meta_if(const std::function<bool(const std::string& key)>& drop) {
    for (auto it = _meta.begin(); it != _meta.end();) it = drop(it->first) ? _meta.erase(it) : std::next(it);
  }
  const std::any* meta_ptr(const std::string& key) const;
  template <class T>
  T get_meta(const std::string& key, T def = T()) const {
    const std::any* a = meta_ptr(key);
    if (!a) return def;
    if (const T* v = std::any_cast<T>(a)) return *v;
    return def;
  }
  // Numeric metadata stored as any of float, double, int or bool.
  double get_meta_number(const std::string& key, double def = 0.0) const;
  bool get_meta_bool(const std::string& key, bool def = false) const;
  std::string get_meta_string(const std::string& key, const std::string& def = "") const;

 private:
  ObjectId _id;
  std::shared_ptr<char> _alive;
  std::unordered_map<std::string, std::any> _meta;
};

// A weak handle that answers valid() after its object has been freed.
template <class T>
class ObjectRef {
 public:
  ObjectRef() = default;
  ObjectRef(T* obj) { reset(obj); }  // NOLINT: implicit by design
  void reset(T* obj = nullptr) {
    _ptr = obj;
    _token = obj ? obj->alive_token() : std::weak_ptr<void>();
  }
  bool valid() const { return _ptr && !_token.expired(); }
  T* get() const { return valid() ? _ptr : nullptr; }
  T* operator->() const { return get(); }
  explicit operator bool() const { return valid(); }
  bool operator==(const ObjectRef& o) const { return get() == o.get(); }
  bool is(const T* p) const { return valid() && _ptr == p; }

 private:
  T* _ptr = nullptr;
  std::weak_ptr<void> _token;
};

// Class registry: make an object from its class name.
class ClassDB {
 public:
  using Factory = std::function<std::unique_ptr<Object>()>;
  static void add(const std::string& name, Factory f);
  static std::unique_ptr<Object> create(const std::string& name);
  static bool has(const std::string& name);
};

}  // namespace vt
