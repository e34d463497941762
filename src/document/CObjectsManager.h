// The registry of drawing-object names of one document: default names per kind,
// "(n)" numbering of taken names, validated renames, look-up by name.
#pragma once
#include "platform/foundation/CString.h"

#include <functional>
#include <vector>

class CDrawObject;

class CObjectsManager {
public:
    // What the manager uses of its document and of the drawing objects; the
    // label document implements it.
    struct IDocumentAccess {
        virtual ~IDocumentAccess() = default;
        virtual CString GetObjectName(const CDrawObject* pObj) const = 0;
        // Sets the name without validation.
        virtual void SetObjectName(CDrawObject* pObj, const CString& name) = 0;
        virtual int GetObjectType(const CDrawObject* pObj) const = 0;
        // Walks the document's object list in list order until fn answers true.
        virtual void ForEachObject(const std::function<bool(CDrawObject*)>& fn) const = 0;
        // The document's name check: 1 when the name may be given.
        virtual int IsValidName(const CString& name) = 0;
        virtual void SetModifiedFlag() = 0;
    };

    struct Kind {
        int nType;
        int nCounter;
    };
    static constexpr int kKindCount = 12;

    explicit CObjectsManager(IDocumentAccess* pDocument);
    virtual ~CObjectsManager();

    BOOL RegisterObject(CDrawObject* pObj);
    BOOL UnregisterObject(CDrawObject* pObj);
    BOOL RenameObject(CDrawObject* pObj, const CString& newName);
    BOOL IsNameRegistered(const CString& name) const;
    CDrawObject* IsNameUsed(const CString& name) const;
    // The counter of the kind of nType (+1 first when bIncrement); 0 and no name
    // for a type without a kind.
    int GetKindCounter(int nType, CString* pKindName, BOOL bIncrement);

    void SetDefaultName(CDrawObject* pObj);
    // Splits "Stem (n)" into its stem ("Stem") and number; names are then formed
    // as the stem followed directly by "(n)".
    static void SplitNumberedName(const CString& name, CString& stem, int& number);

    const std::vector<CString>& GetNames() const { return m_names; }

private:
    int FindKind(int nType) const;
    int FindUpper(const CString& upper) const;

    std::vector<Kind> m_kinds;
    std::vector<CString> m_names;
    std::vector<CString> m_upperNames;
    std::vector<CString> m_kindNames;
    IDocumentAccess* m_pDocument;
};
