// How the collection templates store their elements: numbers in the archive's
// little-endian forms, strings in its string form, objects as object
// references, and classes that serialize themselves through Serialize.
#pragma once
#include "platform/foundation/CArchive.h"

#include <type_traits>

template <class TYPE> void SerializeElements(CArchive& ar, TYPE* pElements, INT_PTR nCount) {
    for (INT_PTR i = 0; i < nCount; ++i) {
        TYPE& e = pElements[i];
        if constexpr (std::is_enum_v<TYPE>) {
            // Enumerations are stored as 32-bit integers.
            if (ar.IsStoring()) {
                ar << DWORD(e);
            } else {
                DWORD v;
                ar >> v;
                e = TYPE(v);
            }
        } else if constexpr (std::is_same_v<std::remove_cv_t<TYPE>, long> ||
                             std::is_same_v<std::remove_cv_t<TYPE>, unsigned long>) {
            // long is 32 bits in the stored format (64 here): a value beyond it cannot be stored.
            constexpr bool isSigned = std::is_signed_v<TYPE>;
            if (ar.IsStoring()) {
                if (isSigned ? (e < TYPE(INT32_MIN) || e > TYPE(INT32_MAX)) : e > TYPE(UINT32_MAX))
                    AfxThrowArchiveException(CArchiveException::genericException);
                if constexpr (isSigned) ar << LONG(e);
                else ar << DWORD(e);
            } else {
                if constexpr (isSigned) {
                    LONG v;
                    ar >> v;
                    e = v;
                } else {
                    DWORD v;
                    ar >> v;
                    e = v;
                }
            }
        } else if constexpr (std::is_pointer_v<TYPE> && std::is_base_of_v<CObject, std::remove_pointer_t<TYPE>>) {
            if (ar.IsStoring()) {
                ar << static_cast<const CObject*>(e);
            } else {
                e = static_cast<TYPE>(ar.ReadObject(RUNTIME_CLASS(CObject)));
            }
        } else if constexpr (requires(CArchive& a, TYPE& t) { a << t; a >> t; }) {
            if (ar.IsStoring()) ar << e;
            else ar >> e;
        } else if constexpr (requires(CArchive& a, TYPE& t) { t.Serialize(a); }) {
            e.Serialize(ar);
        } else {
            // No stored form is known for this type; never write its raw memory.
            (void)e;
            AfxThrowNotSupportedException();
        }
    }
}
