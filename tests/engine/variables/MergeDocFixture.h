// A label document printing to the fake printer and print-record manager, its variables Code,
// Name and Price of the merge test sources, for the tests of merges into variables.
#pragma once
#include "TestKind.h"
#include "engine/document/PrintFakes.h"
#include "engine/document/fixtures_db/XdbFixture.h"

#include "document/CFillerGrid.h"
#include "document/CLabelDoc.h"
#include "document/CXDatabase.h"
#include "document/PrintServices.h"
#include "variables/CVariableFieldManager.h"

#include <gtest/gtest.h>

#include <memory>

namespace mergedoc {

class MergeDocTest : public xdbtest::XdbTest {
protected:
    void SetUp() override
    {
        XdbTest::SetUp();
        CTestKind::RegisterForAllTypes();
        RegisterKinds();
        document = std::make_unique<CLabelDoc>(nullptr, &prm, nullptr, &m_ws);
        services.printer = &printer;
        services.variables = document->GetVariableServices();
        services.environment = &env;
        document->SetPrintServices(&services);
        document->GetFillerGrid()->PromptMode = 0;
        manager = document->GetVariableManager();
        for (const char* name : {"Code", "Name", "Price"})
            ASSERT_NE(manager->CreateImportVariable(CString(name)), nullptr);
    }
    void TearDown() override
    {
        document.reset();
        XdbTest::TearDown();
    }
    // The variable kinds of the test beyond the test kind, registered before the document is made.
    virtual void RegisterKinds() {}

    // The connect string of a CSV file of the merge test sources.
    CString Csv(const char* file) { return CString(u"Type=ASCII;DataFile=") + CXDatabase::QuoteConnectValue(xdbtest::Path(file)) + u";"; }

    printfakes::CallLog log;
    printfakes::FakePrinter printer{log};
    printfakes::FakeRecordManager prm{log};
    printfakes::FakeEnvironment env{log};
    CDocPrintServices services;
    std::unique_ptr<CLabelDoc> document;
    CVariableFieldManager* manager = nullptr;
};

} // namespace mergedoc
