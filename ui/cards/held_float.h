#pragma once
// The item chip that follows a finger or pointer while an item is dragged between slots (icon,
// name, count), and the shared factory and animator of item icons on buttons and slots.
#include <memory>
#include <optional>
#include <string>

#include "engine/core/node3d.h"
#include "engine/math/basis.h"
#include "engine/render/mesh.h"
#include "engine/scene3d/label_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"

namespace vt {

class HeldFloat : public Node3D {
 public:
  static constexpr float FRONT = 0.035f;  // in front of the card
  static constexpr float PULL = 0.1f;     // towards the eye
  static constexpr int ON_TOP = 120;      // the chip's texts (outline one below)
  static constexpr const char* ICON_SIZE = "icon_size";

  explicit HeldFloat(std::string name = "HeldFloat") : Node3D(std::move(name)) {}
  std::string class_name() const override { return "HeldFloat"; }

  std::string id;  // the item shown, "" when none

  // A new, empty icon holder for an item mesh of size s.
  static std::unique_ptr<MeshInstance3D> icon(float s);
  // Turns and sizes an icon: k = 0 still and upright, k = 1 the enlarged, bobbing dragged icon.
  static void spin(MeshInstance3D* icon, const std::string& item, float t, int i, float k);
  // The display mesh of an item: the item models' one mesh of it (unit size, self-lit, outline-ready),
  // shared with every other place an item is shown; the grey stand-in for an id nobody knows.
  static std::shared_ptr<Mesh> item_mesh(const std::string& item);
  // The turn of an item icon at time t: its yaw (1.1 t + 0.9 i about the vertical), a tilt of 0.32
  // rad toward the viewer, then the item's own display pose. Every spinning item icon turns so.
  static Basis turn(const std::string& item, float t, int i);

  void build(float slot_size);
  // Over a point of a card; without an eye, the active camera's position.
  void place(const Basis& card_basis, const Vec3& point, std::optional<Vec3> eye = std::nullopt);
  void show_item(const std::string& item, int count);
  void drop();
  void animate(float t);

  MeshInstance3D* icon_node() const { return _icon; }
  Label3D* name_label() const { return _name; }
  Label3D* count_label() const { return _count; }

 private:
  Node3D* _inner = nullptr;
  MeshInstance3D* _icon = nullptr;
  Label3D* _name = nullptr;
  Label3D* _count = nullptr;
  float _slot = 0.1f;
};

}  // namespace vt
