/*
 * Converts glTF values to JSON and back by recursing through arrays and objects, building a fresh
 * tree each way.
 */
#include "engine/assets/gltf_common.h"

namespace vt {

Json gltf_value_to_json(const tinygltf::Value& v) {
  switch (v.Type()) {
    case tinygltf::NULL_TYPE: return Json();
    case tinygltf::BOOL_TYPE: return Json(v.Get<bool>());
    case tinygltf::INT_TYPE: return Json(v.Get<int>());
    case tinygltf::REAL_TYPE: return Json(v.Get<double>());
    case tinygltf::STRING_TYPE: return Json(v.Get<std::string>());
    case tinygltf::ARRAY_TYPE: {
      Json arr = Json::array();
      for (size_t i = 0; i < v.ArrayLen(); ++i) arr.push_back(gltf_value_to_json(v.Get(int(i))));
      return arr;
    }
    case tinygltf::OBJECT_TYPE: {
      Json obj = Json::object();
      for (const std::string& k : v.Keys()) obj[k] = gltf_value_to_json(v.Get(k));
      return obj;
    }
    // Kinds without a JSON counterpart here, such as binary data, become null, so they do not
    // survive a round trip.
    default: return Json();
  }
}

tinygltf::Value json_to_gltf_value(const Json& j) {
  if (j.is_boolean()) return tinygltf::Value(j.get<bool>());
  // A glTF integer is a 32-bit int, so larger whole numbers fall through to the real branch:
  // 3000000000 is stored as a double. This test must precede the general number test, or every
  // integer would turn into a real.
  if (j.is_number_integer())
    if (auto w = json_whole(j); w && *w >= INT32_MIN && *w <= INT32_MAX) return tinygltf::Value(int(*w));
  if (j.is_number()) return tinygltf::Value(j.get<double>());
  if (j.is_string()) return tinygltf::Value(j.get<std::string>());
  if (j.is_array()) {
    tinygltf::Value::Array arr;
    for (const Json& e : j) arr.push_back(json_to_gltf_value(e));
    return tinygltf::Value(std::move(arr));
  }
  if (j.is_object()) {
    tinygltf::Value::Object obj;
    for (auto it = j.begin(); it != j.end(); ++it) obj[it.key()] = json_to_gltf_value(it.value());
    return tinygltf::Value(std::move(obj));
  }
  // Null and whatever matched no branch become an empty value, which reads back as null.
  return tinygltf::Value();
}

}  // namespace vt
