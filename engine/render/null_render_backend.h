#pragma once
// NullRenderBackend: headless drawing. The server still culls and counts; nothing is drawn.
#include "engine/render/render_backend.h"

namespace vt {

class NullRenderBackend : public RenderBackend {
 public:
  const char* name() const override { return "null"; }
  bool is_null() const override { return true; }
  void draw_view(RenderingServer&, const FrameView&) override {}
};

}  // namespace vt
