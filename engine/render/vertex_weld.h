#pragma once
// Welding a drawn buffer: a non-indexed mesh repeats every corner its triangles share, and a
// software rasteriser shades each vertex it is handed. Vertices that agree bit for bit in every
// channel become one, drawn by index, so the picture cannot change.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vt {

// `buf` holds `stride` floats per vertex. When welding saves at least a quarter of the vertices,
// compacts `buf` to the distinct ones (first-seen order) and returns the new index of each original
// vertex in turn, to draw by; otherwise leaves `buf` as it is and returns nothing.
std::vector<uint32_t> weld_vertices(std::vector<float>& buf, size_t stride);

}  // namespace vt
