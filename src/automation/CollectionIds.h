// The interface identifiers of the collections and faces of the object model. Each also answers
// IDispatch; the identifiers let clients that ask for the typed interface get the same object.
#pragma once
#include "platform/automation/Guid.h"

namespace marlo::ids {
// 6D4A0Cxx-5B1E-4E7A-9C2F-3A8E1B0D7Fxx: one block for this part of the object model.
inline constexpr IID Make(unsigned char n)
{
    return IID{0x6D4A0C00u + n, 0x5B1E, 0x4E7A, {0x9C, 0x2F, 0x3A, 0x8E, 0x1B, 0x0D, 0x7F, n}};
}
} // namespace marlo::ids

inline constexpr IID IID_ITexts = marlo::ids::Make(1);
inline constexpr IID IID_IBarcodes = marlo::ids::Make(2);
inline constexpr IID IID_IImages = marlo::ids::Make(3);
inline constexpr IID IID_IFigures = marlo::ids::Make(4);
inline constexpr IID IID_IOLEControls = marlo::ids::Make(5);
inline constexpr IID IID_ICounters = marlo::ids::Make(6);
inline constexpr IID IID_ILookupTables = marlo::ids::Make(7);
inline constexpr IID IID_IDates = marlo::ids::Make(8);
inline constexpr IID IID_IFormulas = marlo::ids::Make(9);
inline constexpr IID IID_IImportsFree = marlo::ids::Make(10);
inline constexpr IID IID_IImportsFiller = marlo::ids::Make(11);
inline constexpr IID IID_IImportsDatabase = marlo::ids::Make(12);
inline constexpr IID IID_ITextStrings = marlo::ids::Make(13);
inline constexpr IID IID_IDocObjects = marlo::ids::Make(14);
inline constexpr IID IID_IVariableFieldManager = marlo::ids::Make(15);
inline constexpr IID IID_IPickList = marlo::ids::Make(16);
inline constexpr IID IID_IBaseInterface = marlo::ids::Make(17);
inline constexpr IID IID_IShared = marlo::ids::Make(18);
inline constexpr IID IID_ISharedCollection = marlo::ids::Make(19);
inline constexpr IID IID_ISharedLists = marlo::ids::Make(20);
inline constexpr IID IID_ISharedListsCollection = marlo::ids::Make(21);
inline constexpr IID IID_IStringCollection = marlo::ids::Make(22);
