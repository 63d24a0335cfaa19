/*
 * Fills callback slots on ItemModels, ItemHooks and GearLook with lambdas that capture nothing, so
 * they depend on no object's lifetime and a repeated install simply overwrites them.
 */
#include "sword/gear_install.h"

#include "engine/render/mesh.h"
#include "engine/render/shader_material.h"
#include "game/avatar/gear_look.h"
#include "game/rules/item_hooks.h"
#include "player/hand_stilts.h"
#include "sword/gear_models.h"
#include "sword/gem_swords.h"
#include "sword/monke_bow.h"
#include "ui/item_models.h"

namespace vt {

void install_gear_models() {
  GearModels::prefetch();
  ItemGearSlot slot;
  slot.has = [](const std::string& id) { return GearModels::has(id); };
  slot.kind = [](const std::string& id) { return GearModels::kind(id); };
  slot.mesh = [](const std::string& id) { return GearModels::mesh(id); };
  slot.source_path = [](const std::string& id) { return GearModels::source_path(id); };
  slot.ids = [] { return GearModels::ids(); };
  slot.bow_look = [] { return MonkeBow::look("bow"); };
  slot.stilts_icon = [] { return HandStilts::icon_mesh(); };
  // Null tells the caller that the material is not a gem one; gem materials are all answered with
  // the one icon material.
  slot.gem_icon_material = [](const Material* m) -> std::shared_ptr<Material> {
    if (!GemSwords::is_gem_material(m)) return nullptr;
    return GemSwords::icon_material();
  };
  ItemModels::gear = std::move(slot);
  ItemHooks::gear_kind = [](const std::string& id) { return GearModels::kind(id); };
  // What the avatar wears (armour, stilts, the cosmetics' gold) takes the weapons' materials.
  GearLook::material = [](const std::string& theme) { return GearModels::_material(theme); };
  // Goes from theme to class to path; at() cannot throw while texture_class returns only keys of
  // TEX.
  GearLook::texture = [](const std::string& theme) {
    return GearModels::texture(GearModels::TEX.at(GearModels::texture_class(theme)));
  };
}

// GearModels' caches stay filled; GearModels::reset clears those.
void uninstall_gear_models() {
  ItemModels::gear = ItemGearSlot();
  ItemHooks::gear_kind = nullptr;
  GearLook::material = nullptr;
  GearLook::texture = nullptr;
}

}  // namespace vt
