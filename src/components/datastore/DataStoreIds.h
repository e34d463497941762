// Names and numbers of the storage object ("ZUVarever.Data"), which reads the printer and driver
// data file section by section: the ProgID, its class identifier and its dispatch identifiers.
#pragma once
#include "platform/automation/OleInterfaces.h"

namespace marlo::store {

inline constexpr const char16_t* kProgIdData = u"ZUVarever.Data";
// {6B3C9F50-2D7E-4A1B-9C55-0E4F8A2D7B51}
inline constexpr CLSID CLSID_Data = {0x6B3C9F50, 0x2D7E, 0x4A1B, {0x9C, 0x55, 0x0E, 0x4F, 0x8A, 0x2D, 0x7B, 0x51}};

namespace dispid {
inline constexpr DISPID kFile = 1;     // put: the path of the file to read
inline constexpr DISPID kSection = 2;  // put: the section the next reads take
inline constexpr DISPID kValue = 5;    // method (key, VARIANT by reference): the key's value as a string
inline constexpr DISPID kKeyList = 7;  // get: the section's keys and values (below)
} // namespace dispid

// The key list is a two-dimensional array of VARIANTs holding strings: dimension 1 runs from 1
// (the key) to 2 (the value), dimension 2 from 1 to the number of keys, in file order.

} // namespace marlo::store
