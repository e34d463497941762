// The work of text layout, counted: line-break records walked, characters scanned and
// characters measured. The count only grows; tests compare it between texts of different
// lengths to show that a layout's cost grows with the text and not with its square.
#pragma once
#include <cstdint>

namespace marlo::drawing {

inline uint64_t g_layoutSteps = 0;

inline void CountLayoutSteps(uint64_t n) { g_layoutSteps += n; }

inline uint64_t LayoutSteps() { return g_layoutSteps; }

} // namespace marlo::drawing
