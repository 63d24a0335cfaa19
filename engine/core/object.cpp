#include "engine/core/object.h"

#include <array>
#include <atomic>
#include <deque>
#include <mutex>

namespace vt {

namespace {
std::atomic<ObjectId> g_next_id{1};
std::mutex g_reg_mutex;

// The live objects by id. Ids only grow, so the registry is pages of slots in id order: making or
// freeing an object never moves another entry (a hash map rehashes all of them at once as it grows,
// a stall of milliseconds inside one frame's slice once the world holds a few hundred thousand
// objects), and the pages before the oldest live object are let go.
class Registry {
 public:
  void put(ObjectId id, Object* o) {
    const ObjectId p = id / PAGE;
    if (_pages.empty()) _first = p;
    if (p < _first) {  // an id taken before the first page's, registered after it (another thread)
      for (; _first > p; --_first) _pages.emplace_front();
    }
    if (p - _first >= _pages.size()) _pages.resize(size_t(p - _first + 1));
    std::unique_ptr<Page>& page = _pages[size_t(p - _first)];
    if (!page) page = std::make_unique<Page>();
    Object*& slot = page->slot[size_t(id % PAGE)];
    if (!slot) ++page->live;
    slot = o;
  }
  void drop(ObjectId id) {
    Page* page = _page(id);
    if (!page) return;
    Object*& slot = page->slot[size_t(id % PAGE)];
    if (!slot) return;
    slot = nullptr;
    // The newest page stays, as the next ids go there: one object made and freed over and over
    // must not take a page each time.
    const size_t at = size_t(id / PAGE - _first);
    if (--page->live > 0 || at + 1 == _pages.size()) return;
    _pages[at].reset();
    while (!_pages.empty() && !_pages.front()) {
      _pages.pop_front();
      ++_first;
    }
  }
  Object* get(ObjectId id) const {
    const Page* page = _page(id);
    return page ? page->slot[size_t(id % PAGE)] : nullptr;
  }

 private:
  static constexpr ObjectId PAGE = 4096;
  struct Page {
    std::array<Object*, PAGE> slot{};
    size_t live = 0;
  };
  Page* _page(ObjectId id) const {
    const ObjectId p = id / PAGE;
    if (_pages.empty() || p < _first || p - _first >= _pages.size()) return nullptr;
    return _pages[size_t(p - _first)].get();
  }
  std::deque<std::unique_ptr<Page>> _pages;  // page _first first
  ObjectId _first = 0;
};

Registry& registry() {
  static Registry r;
  return r;
}
std::unordered_map<std::string, ClassDB::Factory>& factories() {
  static std::unordered_map<std::string, ClassDB::Factory> f;
  return f;
}
}  // namespace

Object::Object() : _id(g_next_id++), _alive(std::make_shared<char>(0)) {
  std::lock_guard<std::mutex> lock(g_reg_mutex);
  registry().put(_id, this);
}

Object::~Object() {
  _alive.reset();
  std::lock_guard<std::mutex> lock(g_reg_mutex);
  registry().drop(_id);
}

std::string Object::to_string() const { return "<" + class_name() + "#" + std::to_string(_id) + ">"; }

Object* Object::from_id(ObjectId id) {
  std::lock_guard<std::mutex> lock(g_reg_mutex);
  return registry().get(id);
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
