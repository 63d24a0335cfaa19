// vantorra-shot <resource> <out.png> [--camera NAME | --eye X,Y,Z --at X,Y,Z] [--size WxH]
// Renders a model or scene resource (res:// path or file) offscreen in the flat look, with a sun at
// about 40 degrees, to a PNG. Without a camera it frames the whole model in a three-quarter view.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/core/paths.h"
#include "engine/scene3d/model_scene.h"
#include "tools/shot/shot.h"

namespace {
bool parse_vec(const char* s, vt::Vec3& v) { return std::sscanf(s, "%f,%f,%f", &v.x, &v.y, &v.z) == 3; }
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <resource> <out.png> [--camera NAME | --eye X,Y,Z --at X,Y,Z] [--size WxH]\n", argv[0]);
    return 2;
  }
  std::string res = argv[1], out = argv[2], camera;
  vt::Vec3 eye(0), at(0);
  bool have_eye = false, have_at = false;
  vt::Vec2i size(512, 512);
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : "";
    if (a == "--camera" && i + 1 < argc) camera = v, ++i;
    else if (a == "--eye" && parse_vec(v, eye)) have_eye = true, ++i;
    else if (a == "--at" && parse_vec(v, at)) have_at = true, ++i;
    else if (a == "--size" && std::sscanf(v, "%dx%d", &size.x, &size.y) == 2) ++i;
    else {
      std::fprintf(stderr, "shot: cannot read the option %s\n", a.c_str());
      return 2;
    }
  }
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
  vt::Image img = shot.render();
  std::string dir = out.substr(0, out.find_last_of('/') == std::string::npos ? 0 : out.find_last_of('/'));
  if (!dir.empty()) vt::Paths::make_dirs(dir);
  if (img.empty() || !img.save_png(out)) {
    std::fprintf(stderr, "shot: writing %s failed\n", out.c_str());
    return 1;
  }
  return 0;
}
