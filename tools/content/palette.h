#pragma once
// The one palette every generator paints from (sRGB hex, as the look brief names them).
#include <cstdint>

#include "engine/math/color.h"

namespace vt::content {

constexpr Color hex(uint32_t rgb) {
  return Color(float((rgb >> 16) & 0xff) / 255.0f, float((rgb >> 8) & 0xff) / 255.0f, float(rgb & 0xff) / 255.0f, 1.0f);
}

namespace palette {
// ground
constexpr Color SAND = hex(0xe9d8a6), GRASS = hex(0x7fb24a), GRASS_DARK = hex(0x5f9a3a), PATH = hex(0xc9b08a);
constexpr Color ROCK = hex(0x8d8a83), ROCK_DARK = hex(0x6f6b64), CLIFF = hex(0x9a8f80);
// water
constexpr Color SHALLOW = hex(0x5cc6c9), DEEP = hex(0x1e6f8f), FOAM = hex(0xf2f6f2);
// wood
constexpr Color WOOD_LIGHT = hex(0xc8955c), WOOD_DARK = hex(0x7a4e2d), WOOD_WEATHERED = hex(0xa08f78);
// foliage
constexpr Color FROND = hex(0x4f9a3c), BROADLEAF = hex(0x3f8a3a), PINE = hex(0x2f6b45), DEAD = hex(0x8a7a66);
// the monke: fur is white so that the fur colour tints it; skin and eyes keep their own colour
constexpr Color FUR = hex(0xffffff), SKIN = hex(0xd9a77c), EYES = hex(0x2b1d14);
// metals
constexpr Color IRON = hex(0x8c9199), GOLD = hex(0xe2b33c), COPPER = hex(0xc27a4b);
// anchors fixed elsewhere
constexpr Color HAZE = hex(0xb8d6ee), ROOF = hex(0x8a3632), WALL = hex(0xead9bc);
// accents for small props (cloth, food, signal colours)
constexpr Color BLACK_CLOTH = hex(0x2a2a2e), SIGNAL_ORANGE = hex(0xf07a22), WHITE = hex(0xf4f1ea);
constexpr Color CRUST = hex(0xd9a25a), BERRY = hex(0x9b2d3a), MEAT = hex(0xa5602f), BONE = hex(0xeee3cc);
constexpr Color PLASTIC_DARK = hex(0x3a3d46), PLASTIC_RED = hex(0xc8423a), LENS = hex(0x23303a);
// hex kit: team colours of banners and trims, window glass, thatch and water
constexpr Color TEAM_BLUE = hex(0x3f6fc4), TEAM_RED = hex(0xc2413a), TEAM_GREEN = hex(0x4e9a45), TEAM_YELLOW = hex(0xe6b83a);
constexpr Color GLASS = hex(0x7fb8d8), THATCH = hex(0xd8b45e), WATER = hex(0x4fa6c8), CANVAS = hex(0xe8dcc0);
constexpr Color SNOW = hex(0xf3f6f8), CHARCOAL = hex(0x3b3532), WHEAT = hex(0xe0c060), BURLAP = hex(0xc4a77a);
// items: the raft's parts, fruit and bananas, palm bark and the item stone
constexpr Color RAFT_TANK = hex(0xf0c02a), RAFT_MOTOR = hex(0x9ea3ab), RAFT_CAP = hex(0x1f1f22);
constexpr Color LIME_PEEL = hex(0x74c83a), ORANGE_PEEL = hex(0xf28c1c), FRUIT_FLESH = hex(0xf8c466);
constexpr Color BANANA_PEEL = hex(0xf2d23c), BANANA_TIP = hex(0x5a4322), BANANA_FLESH = hex(0xf6efc8);
constexpr Color BARK_LIGHT = hex(0xa07d58), BARK_DARK = hex(0x5e4530), STONE_LIGHT = hex(0xa49e94), STONE_DARK = hex(0x625d56);
// harbour kit and props
constexpr Color SAILCLOTH = CANVAS, CANVAS_RED = hex(0xc4473c), STRAW = hex(0xd8b45a), CLAY = hex(0xd9b48f);
constexpr Color SHINGLE = hex(0x5e6f86), ROPE = hex(0xbfa06a), BANANA = BANANA_PEEL, COBBLE = hex(0xa39c90);
constexpr Color KERB = hex(0xc9c1b2), TERRACOTTA = hex(0xc9744f), LAMP = hex(0xfff0a8), FLAG_BLUE = hex(0x3f76c4);
constexpr Color FLOAT_ORANGE = hex(0xf08a2c), IRON_DARK = hex(0x4a4d54), RUG_TEAL = hex(0x3a9a8e);
// lights: the lantern's iron frame, its glowing glass and cable; the torch's ember wrap and handle
constexpr Color LANTERN_IRON = hex(0x2b2420), LANTERN_GLOW = hex(0xffb347), LANTERN_CABLE = hex(0x141414);
constexpr Color TORCH_EMBER = hex(0x6b2a12), TORCH_HANDLE = hex(0x8a5a36);
// palm fronds: the leaflets (tinted by the palm's green at draw time) and the midrib
constexpr Color FROND_LEAFLET = hex(0xc8dca0), FROND_LEAFLET_TIP = hex(0xe2ecbc), FROND_RIB = hex(0xe8dca0);
// gear: blades, their edges and fullers, grips, strings, gold trim, horn and the gem of a guard
constexpr Color GEAR_EDGE = hex(0xf4f6f8), GEAR_STEEL = hex(0xc3cad3), GEAR_STEEL_DARK = hex(0x5d636d);
constexpr Color GEAR_LEATHER = hex(0x4a2a1a), GEAR_WRAP = hex(0x2e1c12), GEAR_GOLD_DARK = hex(0x9a7324);
constexpr Color GEAR_STRING = hex(0xf2ead6), GEAR_GEM = hex(0xd0303a), GEAR_HORN = hex(0x5a4a3a);
}  // namespace palette

}  // namespace vt::content
