// A merge print of the document's own database into the document's own variables: each
// record is copied into real variables, its quantity fields into the system variables.
#include "MergeDocFixture.h"

#include "variables/CVariableFieldManager.h"

#include <gtest/gtest.h>

namespace xdbtest {

namespace {

class MergeIntoVariables : public mergedoc::MergeDocTest {
protected:
    void SetUp() override
    {
        MergeDocTest::SetUp();
        prm.describeRecord = [this] {
            return " " + Value("CODE") + "|" + Value("NAME") + "|" + Value("PRICE") + " sq" +
                   manager->GetSystemText(u"SERIALQTY").ToUtf8() + " lc" + manager->GetSystemText(u"LABELCPY").ToUtf8();
        };
    }
    std::string Value(const char* name) { return document->FindVariable(CString(name))->GetVariable()->GetValueText().ToUtf8(); }
};

std::vector<std::string> Prints(const printfakes::CallLog& log)
{
    std::vector<std::string> prints;
    for (const std::string& call : log)
        if (call.rfind("prm.PrintRecord", 0) == 0)
            prints.push_back(call);
    return prints;
}

} // namespace

TEST_F(MergeIntoVariables, EachRecordGoesIntoTheVariables)
{
    ASSERT_TRUE(document->GetDatabase()->OpenODBC(Csv("products.csv"), u""));
    printfakes::TestJob job;
    EXPECT_TRUE(document->PrintLabel(&job, TRUE, FALSE, CString()));
    EXPECT_EQ(Prints(log), (std::vector<std::string>{
                               "prm.PrintRecord(q1 lc1 pc1 cut0 A-1|Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e|3.50 sq1 lc1)",
                               "prm.PrintRecord(q1 lc1 pc1 cut0 B;2|Say \"hi\", ok|10 sq1 lc1)",
                               "prm.PrintRecord(q1 lc1 pc1 cut0 C3||0.99 sq1 lc1)",
                           }));
    // the last record stays in the variables, and its number reads as a number
    EXPECT_EQ(document->FindVariable(u"price")->GetVariable()->GetValueNumber(), 0.99);
    EXPECT_TRUE(document->FormFeed());
}

TEST_F(MergeIntoVariables, QuantityFieldsReachTheJobThroughTheirVariables)
{
    ASSERT_TRUE(document->GetDatabase()->OpenODBC(Csv("quantities.csv"), u""));
    // the database makes a variable for each field whose name is free: "SERIALQTY" is made,
    // its twin "@SERIALQTY" is then refused
    document->GetDatabase()->CreateVariables();
    EXPECT_NE(document->FindVariable(u"SERIALQTY"), nullptr);
    EXPECT_EQ(document->FindVariable(u"@SERIALQTY"), nullptr);
    EXPECT_NE(document->FindVariable(u"LABELCPY"), nullptr);
    printfakes::TestJob job;
    EXPECT_TRUE(document->PrintLabel(&job, TRUE, FALSE, CString()));
    EXPECT_EQ(Prints(log), std::vector<std::string>{"prm.PrintRecord(q5 lc2 pc1 cut0 Q1|| sq5 lc2)"});
}

} // namespace xdbtest
