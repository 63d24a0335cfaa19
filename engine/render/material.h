#pragma once
// Material: how a surface is drawn. The renderer reads the fields every frame, so code may change
// and restore them at any time. Standard and shader materials derive from it.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/render/shader_value.h"

namespace vt {

// Stencil use. MARK writes the reference wherever the material draws, also where the depth test
// fails; the READ modes draw only where the mark is (or is not).
enum class StencilMode { OFF, MARK, READ_EQUAL, READ_NOT_EQUAL };
enum class Transparency { OPAQUE, ALPHA, ALPHA_SCISSOR, ADDITIVE };
enum class CullMode { BACK, FRONT, DISABLED };

class Material : public std::enable_shared_from_this<Material> {
 public:
  enum class Kind { STANDARD, SHADER };
  virtual ~Material();
  Kind kind() const { return _kind; }
  RID rid() const { return _rid; }

  std::string name, path;
  int render_priority = 0;  // lower draws first within its pass
  std::shared_ptr<Material> next_pass;  // drawn again over the same geometry afterwards
  StencilMode stencil_mode = StencilMode::OFF;
  int stencil_reference = 1;
  // Free-form tags that game code puts on a material ("keep", "vibrant", ...).
  std::set<std::string> marks;

  // Draw state every kind of material has.
  Transparency transparency = Transparency::OPAQUE;
  CullMode cull_mode = CullMode::BACK;
  bool no_depth_test = false;
  bool depth_write_disabled = false;
  bool fog_disabled = false;

  // A boolean, integer or texture property, for hashing a material's shape (warm-up keys).
  struct Property {
    enum class Type { BOOL, INT, TEXTURE };
    std::string name;
    Type type = Type::BOOL;
    int value = 0;
    RID texture = 0;
  };
  virtual std::vector<Property> properties() const = 0;
  virtual std::shared_ptr<Material> duplicate() const = 0;
  // Whether it draws in the transparent pass.
  bool is_transparent() const { return transparency == Transparency::ALPHA || transparency == Transparency::ADDITIVE; }
  // A copy that also writes the stencil mark.
  std::shared_ptr<Material> stencil_mark_copy(int reference = 1) const;

 protected:
  explicit Material(Kind k);
  void _copy_base(const Material& o);

 private:
  Kind _kind;
  RID _rid = 0;
};

}  // namespace vt
