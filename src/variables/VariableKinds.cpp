// The list of the variable kinds. Each kind adds one line here, naming its class, so that the
// linker keeps it (the engine is a static library) and the slot's factory and the archive
// find it:
//
//   CVariableField::RegisterKind(kVarTypeCounter, RUNTIME_CLASS(CCounterField),
//                                [](CLabelDoc* d) -> CVariableObject* { return new CCounterField(d, 1, u"0"); });
//
// Type codes and constructors: 0 CImportField (document, 1), 1 CCounterField (document, 1,
// "0"), 2 CLookupField (document), 3 CDateField (document), 4 CFormulaField (document).
#include "variables/VariableKinds.h"

#include "variables/CCounter.h"
#include "variables/CCounterField.h"
#include "variables/CDateField.h"
#include "variables/CFormulaField.h"
#include "variables/CImportField.h"
#include "variables/CInputFormat.h"
#include "variables/CLookupField.h"
#include "variables/CLookupTable.h"
#include "variables/CPickList.h"
#include "variables/CVariableField.h"
#include "variables/CVariableObject.h"

#include <mutex>

void RegisterVariableKinds()
{
    static std::once_flag once;
    std::call_once(once, [] {
        AfxRegisterClass(RUNTIME_CLASS(CVariableObject));
        AfxRegisterClass(RUNTIME_CLASS(CVariableField));
        AfxRegisterClass(RUNTIME_CLASS(CValue));
        AfxRegisterClass(RUNTIME_CLASS(CTagList));
        AfxRegisterClass(RUNTIME_CLASS(CObArrayEx));
        // The kinds register here.
        AfxRegisterClass(RUNTIME_CLASS(CCounter));
        AfxRegisterClass(RUNTIME_CLASS(CInputFormat));
        AfxRegisterClass(RUNTIME_CLASS(CPickList));
        AfxRegisterClass(RUNTIME_CLASS(CField));
        AfxRegisterClass(RUNTIME_CLASS(CLookupTable));
        CVariableField::RegisterKind(kVarTypeImport, RUNTIME_CLASS(CImportField),
                                     [](CLabelDoc* d) -> CVariableObject* { return new CImportField(d, TRUE); });
        CVariableField::RegisterKind(kVarTypeCounter, RUNTIME_CLASS(CCounterField),
                                     [](CLabelDoc* d) -> CVariableObject* { return new CCounterField(d, TRUE, u"0"); });
        CVariableField::RegisterKind(kVarTypeLookup, RUNTIME_CLASS(CLookupField),
                                     [](CLabelDoc* d) -> CVariableObject* { return new CLookupField(d); });
        CVariableField::RegisterKind(kVarTypeDate, RUNTIME_CLASS(CDateField),
                                     [](CLabelDoc* d) -> CVariableObject* { return new CDateField(d); });
        CVariableField::RegisterKind(kVarTypeFormula, RUNTIME_CLASS(CFormulaField),
                                     [](CLabelDoc* d) -> CVariableObject* { return new CFormulaField(d); });
    });
}
