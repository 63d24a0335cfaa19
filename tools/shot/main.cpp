// vantorra-shot <resource> <out.png> [--camera NAME | --eye X,Y,Z --at X,Y,Z] [--size WxH]
// vantorra-shot --sheet <out.png> [--each] [--columns N] [--size WxH] <resource>...
// Renders a model or scene resource (res:// path or file) offscreen in the flat look, with a sun at
// about 40 degrees, to a PNG. Without a camera it frames the whole model in a three-quarter view.
// --sheet makes a contact sheet instead: one framed cell per resource, captioned with its file
// name, or with --each one cell per piece of each resource (the children of its top node),
// captioned with the piece's name; --size is then the size of a cell.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/paths.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/model_scene.h"
#include "tools/shot/sheet.h"
#include "tools/shot/shot.h"

namespace {
bool parse_vec(const char* s, vt::Vec3& v) { return std::sscanf(s, "%f,%f,%f", &v.x, &v.y, &v.z) == 3; }

bool save(const vt::Image& img, const std::string& out) {
  std::string dir = out.substr(0, out.find_last_of('/') == std::string::npos ? 0 : out.find_last_of('/'));
  if (!dir.empty()) vt::Paths::make_dirs(dir);
  if (img.empty() || !img.save_png(out)) {
    std::fprintf(stderr, "shot: writing %s failed\n", out.c_str());
    return false;
  }
  return true;
}

std::string stem(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string s = slash == std::string::npos ? path : path.substr(slash + 1);
  return s.substr(0, s.find_last_of('.'));
}

// The pieces of a model: the children of its top node, passing down through lone wrappers.
std::vector<vt::Node*> pieces_of(vt::Node* top) {
  while (top->child_count() == 1 && !dynamic_cast<vt::MeshInstance3D*>(top->get_child(0))) top = top->get_child(0);
  std::vector<vt::Node*> out;
  for (const auto& c : top->children()) out.push_back(c.get());
  return out;
}

int sheet(const std::vector<std::string>& resources, const std::string& out, bool each, int columns, vt::Vec2i size) {
  vt::Shot shot;
  if (!shot.begin(size)) return 1;
  vt::Sheet sheet(size, columns);
  for (const std::string& res : resources) {
    auto model = vt::ModelScene::load(res);
    if (!model) {
      std::fprintf(stderr, "shot: %s does not load\n", res.c_str());
      return 1;
    }
    if (!each) {
      shot.add(std::move(model));
      shot.frame_all();
      sheet.add(shot.render(), stem(res));
      shot.clear();
      continue;
    }
    for (vt::Node* piece : pieces_of(model.get())) {
      if (!dynamic_cast<vt::Node3D*>(piece)) continue;
      std::string name = piece->name();
      shot.add(std::unique_ptr<vt::Node3D>(static_cast<vt::Node3D*>(piece->parent()->remove_child(piece).release())));
      shot.frame_all();
      sheet.add(shot.render(), name);
      shot.clear();
    }
  }
  return save(sheet.image(), out) ? 0 : 1;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: %s <resource> <out.png> [--camera NAME | --eye X,Y,Z --at X,Y,Z] [--size WxH]\n"
                 "       %s --sheet <out.png> [--each] [--columns N] [--size WxH] <resource>...\n",
                 argv[0], argv[0]);
    return 2;
  }
  std::string sheet_out, camera;
  std::vector<std::string> positional;
  vt::Vec3 eye(0), at(0);
  bool have_eye = false, have_at = false, each = false, have_size = false;
  int columns = 6;
  vt::Vec2i size(512, 512);
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : "";
    if (a.rfind("--", 0) != 0) positional.push_back(a);
    else if (a == "--camera" && i + 1 < argc) camera = v, ++i;
    else if (a == "--eye" && parse_vec(v, eye)) have_eye = true, ++i;
    else if (a == "--at" && parse_vec(v, at)) have_at = true, ++i;
    else if (a == "--size" && std::sscanf(v, "%dx%d", &size.x, &size.y) == 2) have_size = true, ++i;
    else if (a == "--sheet" && i + 1 < argc) sheet_out = v, ++i;
    else if (a == "--each") each = true;
    else if (a == "--columns" && std::sscanf(v, "%d", &columns) == 1 && columns > 0) ++i;
    else {
      std::fprintf(stderr, "shot: cannot read the option %s\n", a.c_str());
      return 2;
    }
  }
  if (!sheet_out.empty()) {
    if (positional.empty()) {
      std::fprintf(stderr, "shot: --sheet needs at least one resource\n");
      return 2;
    }
    return sheet(positional, sheet_out, each, columns, have_size ? size : vt::Vec2i(192, 192));
  }
  if (positional.size() != 2) {
    std::fprintf(stderr, "shot: give one resource and one picture path\n");
    return 2;
  }
  const std::string& res = positional[0];
  vt::Shot shot;
  if (!shot.begin(size)) return 1;
  auto model = vt::ModelScene::load(res);
  if (!model) {
    std::fprintf(stderr, "shot: %s does not load\n", res.c_str());
    return 1;
  }
  shot.add(std::move(model));
  if (!camera.empty()) {
    if (!shot.use_named_camera(camera)) {
      std::fprintf(stderr, "shot: %s has no node named %s\n", res.c_str(), camera.c_str());
      return 1;
    }
  } else if (have_eye && have_at) {
    shot.look(eye, at);
  } else {
    shot.frame_all();
  }
  return save(shot.render(), positional[1]) ? 0 : 1;
}
