// Global memory blocks: the handles that pass data between the engine and its outside libraries
// (encoded barcode data, symbol images). A handle is freed with GlobalFree by whoever receives it.
#pragma once
#include "platform/foundation/WinTypes.h"

typedef void* HGLOBAL;

#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

// A new block of size bytes (zero-filled with GMEM_ZEROINIT); NULL when memory runs out.
HGLOBAL GlobalAlloc(UINT flags, size_t size);
// The block's bytes; NULL for a handle that is not a live block.
LPVOID GlobalLock(HGLOBAL h);
// TRUE while the block is still locked by another GlobalLock.
BOOL GlobalUnlock(HGLOBAL h);
// NULL on success, the handle itself when it is not a live block.
HGLOBAL GlobalFree(HGLOBAL h);
// The size asked for at allocation; 0 for a handle that is not a live block.
size_t GlobalSize(HGLOBAL h);
