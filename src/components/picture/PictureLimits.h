// Bounds on every picture the server takes from outside (files, label streams, handles): checked
// before anything of that size is allocated.
#pragma once
#include <cstdint>

namespace marlo::pic {

inline constexpr int kMaxPictureSide = 20000;                     // pixels, either direction
inline constexpr int64_t kMaxPictureBytes = 256ll * 1024 * 1024;  // decoded, at 4 bytes a pixel
inline constexpr int64_t kMaxPictureFile = 256ll * 1024 * 1024;   // encoded bytes of one picture

// TRUE when a picture of w x h pixels may be allocated.
inline bool PictureSizeAllowed(int64_t w, int64_t h)
{
    return w > 0 && h > 0 && w <= kMaxPictureSide && h <= kMaxPictureSide && w * h * 4 <= kMaxPictureBytes;
}

} // namespace marlo::pic
