// Form, free and database variables and their input rules: kind, validation, value sources
// (shared, value file), value files confined to their folders, INI and archive forms, and
// merge records copied into them.
#include "MergeDocFixture.h"

#include "platform/foundation/CArchive.h"
#include "platform/foundation/CMemFile.h"
#include "variables/CImportField.h"
#include "variables/CInputFormat.h"
#include "variables/CSharedCounter.h"
#include "variables/CVariableFieldManager.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace xdbtest {

namespace {

// A file that cannot be opened yields the marker "<missing>" and an existing empty file yields an
// empty array, so a comparison tells the two apart.
QByteArray ValueFileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// ASSERT_TRUE needs a void function, and its failure ends this helper alone, not the calling test.
// QFile closes on return, so the bytes are on disk before the code under test reads them.
void PutValueBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Gives each test a fresh tree with three sibling folders. "data" and "shared" become the default
// folders; "elsewhere" is known to neither class and stands for the outside.
class FormVariables : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A temporary directory that could not be made has an empty path, and the folders below
        // would then be created in the current directory.
        ASSERT_TRUE(m_dir.isValid());
        QDir root(m_dir.path());
        root.mkdir(u"data"_qs);
        root.mkdir(u"shared"_qs);
        root.mkdir(u"elsewhere"_qs);
        m_data = root.filePath(u"data"_qs);
        m_shared = root.filePath(u"shared"_qs);
        CInputFormat::SetDefaultDataFolder(CString(m_data));
        CShared::SetDefaultFolder(CString(m_shared));
        CShared::SetDefaultTimeOut(50);
    }
    void TearDown() override
    {
        // The defaults are static and outlive the fixture, while the folders they name are deleted
        // with m_dir, so they must be reset here or later tests would inherit them.
        CInputFormat::SetDefaultDataFolder(CString());
        CShared::SetDefaultFolder(CString());
        CShared::SetDefaultTimeOut(5000);
    }
    QTemporaryDir m_dir;
    QString m_data;
    QString m_shared;
};

} // namespace

// One variable walks through all the states, so each expectation rests on the calls before it;
// moving a line changes what the later ones check.
TEST_F(FormVariables, KindValidationAndRequired)
{
    CImportField v(nullptr, TRUE);
    v.SetName(u"Lot");
    EXPECT_EQ(v.GetDataSource(), CImportField::kSourceFree);
    v.SetDisplayInForm(TRUE);
    EXPECT_FALSE(v.IsDisplayInForm()); // a free variable is never displayed in the form
    CInputFormat& in = *v.GetInputFormat();
    in.SetMandatoryField(TRUE);
    EXPECT_TRUE(v.IsValueValid()); // not shown in the form: always valid
    v.SetShowInForm(TRUE);
    EXPECT_EQ(v.GetDataSource(), CImportField::kSourceForm);
    // The mandatory rule set earlier takes effect only now: the variable is in the form and its
    // value is still empty.
    EXPECT_FALSE(v.IsValueValid());
    v.SetValue(u"abc", FALSE);
    EXPECT_TRUE(v.IsValueValid());
    // Read as unsigned, -1 is the largest number of its type, so the three characters of "abc"
    // fall short.
    v.SetInputMiniLength(-1); // compared without sign: nothing is long enough
    EXPECT_FALSE(v.IsValueValid());
    v.SetInputMiniLength(5);
    // Switching the requirement on keeps a minimum length already set (5 stays 5). Switching it
    // off sets the minimum to 0, so the 5 does not come back by itself.
    v.SetRequired(TRUE);
    EXPECT_EQ(in.GetMinLength(), 5);
    v.SetRequired(FALSE);
    EXPECT_EQ(in.GetMinLength(), 0);
    EXPECT_FALSE(v.GetRequired());
    // the same text again changes nothing
    EXPECT_FALSE(v.SetValue(u"abc", TRUE));
}

// The two variables never refer to each other. They meet only because the same name leads to the
// same file: "Batch" in lower case, with .fre for a free variable and .fom for a form variable.
TEST_F(FormVariables, SharedFreeBecomesSharedFormAndValuesTravel)
{
    CImportField a(nullptr, TRUE);
    a.SetName(u"Batch");
    a.GetInputFormat()->SetShared(CInputFormat::kSourceShared);
    ASSERT_NE(a.GetInputFormat()->GetSharedFree(), nullptr);
    a.SetValue(u"B-17", TRUE);
    EXPECT_EQ(ValueFileBytes(m_shared + u"/batch.fre"_qs), QByteArray("B-17"));
    // a change of letter case alone keeps the shared value as it was
    a.SetValue(u"b-17", TRUE);
    EXPECT_EQ(ValueFileBytes(m_shared + u"/batch.fre"_qs), QByteArray("B-17"));
    // This text differs in its digit too, so it is stored, small b included: letter case is
    // ignored when comparing but kept when writing.
    a.SetValue(u"b-18", TRUE);
    EXPECT_EQ(ValueFileBytes(m_shared + u"/batch.fre"_qs), QByteArray("b-18"));

    CImportField b(nullptr, TRUE);
    b.SetName(u"Batch");
    b.GetInputFormat()->SetShared(CInputFormat::kSourceShared);
    EXPECT_TRUE(b.GetInputFormat()->ReadSharedValue());
    EXPECT_EQ(b.GetValueText(), CString(u"b-18"));

    a.SetShowInForm(TRUE);
    // Sharing is set again after the change of kind. The object that holds the shared value
    // follows the kind, so the free one is gone and the form one has taken its place.
    a.GetInputFormat()->SetShared(CInputFormat::kSourceShared);
    EXPECT_EQ(a.GetInputFormat()->GetSharedFree(), nullptr);
    ASSERT_NE(a.GetInputFormat()->GetSharedForm(), nullptr);
    EXPECT_EQ(a.GetInputFormat()->GetSharedPath(), CString(m_shared + u"/batch.fom"_qs));
}

TEST_F(FormVariables, ValueFilesStayInTheirFolders)
{
    const QString outside = m_dir.filePath(u"elsewhere/secret.txt"_qs);
    PutValueBytes(outside, "secret");
    // Both links lie inside the data folder, so their names alone look harmless. Resolving the
    // path exposes the symbolic link but not the hard link, which has no target path of its own.
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(m_data + u"/link.txt"_qs).constData()), 0);
    ASSERT_EQ(::link(QFile::encodeName(outside).constData(), QFile::encodeName(m_data + u"/hard.txt"_qs).constData()), 0);
    // The last name starts with the data folder and leaves it through "..". Its file does not
    // exist, so the check after the loop also shows that a refusal creates nothing.
    const QString refused[] = {
        u"hard.txt"_qs,
        u"../../etc/passwd"_qs,
        u"..\\elsewhere\\secret.txt"_qs,
        outside,
        u"/etc/passwd"_qs,
        u"link.txt"_qs,
        m_data + u"/../elsewhere/new.txt"_qs,
    };
    for (const QString& name : refused) {
        CImportField v(nullptr, TRUE);
        // The value differs from the file's "secret", so a write through a refused name would show
        // in the file and a read would show in the value.
        v.SetValue(u"overwrite", FALSE);
        CInputFormat& in = *v.GetInputFormat();
        in.SetFromAFile(TRUE);
        in.SetUpdateAfterPrinting(TRUE);
        EXPECT_FALSE(in.SyncValueFile(CString(name))) << name.toStdString();
        EXPECT_FALSE(in.WriteValueFile(CString(name), TRUE)) << name.toStdString();
        EXPECT_EQ(v.GetValueText(), CString(u"overwrite"));
    }
    EXPECT_EQ(ValueFileBytes(outside), QByteArray("secret"));
    EXPECT_FALSE(QFile::exists(m_dir.filePath(u"elsewhere/new.txt"_qs)));

    // inside the folders: relative names lie in the data folder; the shared folder is allowed
    CImportField v(nullptr, TRUE);
    v.SetValue(u"42", FALSE);
    CInputFormat& in = *v.GetInputFormat();
    in.SetFromAFile(TRUE);
    // lot.txt does not exist yet, so the sync creates it from the value. Once a file exists the
    // direction turns round: its content replaces the value, as "KEEP" does below.
    EXPECT_TRUE(in.SyncValueFile(u"lot.txt"));
    EXPECT_EQ(ValueFileBytes(m_data + u"/lot.txt"_qs), QByteArray("42"));
    EXPECT_TRUE(in.WriteValueFile(CString(m_shared + u"/lot.txt"_qs), TRUE));
    EXPECT_EQ(ValueFileBytes(m_shared + u"/lot.txt"_qs), QByteArray("42"));
    // an empty value leaves the file's content as it was, forced or after printing
    for (BOOL force : {TRUE, FALSE}) {
        PutValueBytes(m_data + u"/lot.txt"_qs, "KEEP");
        in.SetUpdateAfterPrinting(TRUE);
        v.SetValue(u"", FALSE);
        // The result is TRUE although nothing was written, so success here does not mean that the
        // file holds the variable's value.
        EXPECT_TRUE(in.WriteValueFile(u"lot.txt", force));
        EXPECT_EQ(ValueFileBytes(m_data + u"/lot.txt"_qs), QByteArray("KEEP"));
        // A value unlike the file's makes sure that the "KEEP" found afterwards was read from the
        // file.
        v.SetValue(u"stale", FALSE);
        EXPECT_TRUE(in.SyncValueFile(u"lot.txt"));
        EXPECT_EQ(v.GetValueText(), CString(u"KEEP"));
    }
    in.SetUpdateAfterPrinting(FALSE);
    // an empty file reads as an empty value
    PutValueBytes(m_data + u"/lot.txt"_qs, "");
    // An empty file still counts as existing: it clears the value "KEEP" left by the loop, whereas
    // a missing file would have been filled from it.
    EXPECT_TRUE(in.SyncValueFile(u"lot.txt"));
    EXPECT_EQ(v.GetValueText(), CString());
    // a folder that does not exist: the file goes to the data folder under its last part
    v.SetValue(u"7", FALSE);
    EXPECT_TRUE(in.SyncValueFile(CString(m_data + u"/missing/Moved.txt"_qs)));
    EXPECT_EQ(ValueFileBytes(m_data + u"/Moved.txt"_qs), QByteArray("7"));
    // a UTF-16 value file is read as such and keeps its encoding
    PutValueBytes(m_data + u"/wide.txt"_qs, QByteArray("\xFF\xFE\xA9\x03x\0", 6));
    EXPECT_TRUE(in.SyncValueFile(u"wide.txt"));
    // FF FE marks little-endian UTF-16, A9 03 is U+03A9 and 78 00 is "x". The array's length of 6
    // is passed explicitly because the text contains zero bytes.
    EXPECT_EQ(v.GetValueText(), CString(u"\u03a9x"));
    v.SetValue(u"ab", FALSE);
    EXPECT_TRUE(in.WriteValueFile(u"wide.txt", TRUE));
    // The literal is split because "a" is a hex digit and would otherwise be taken into the escape
    // \xFE.
    EXPECT_EQ(ValueFileBytes(m_data + u"/wide.txt"_qs), QByteArray("\xFF\xFE" "a\0b\0", 6));
    // a value read and written back unchanged keeps the file's bytes, also bytes the ANSI code
    // page leaves undefined (they read as a replacement character)
    const QByteArray odd("\x90\x81" "a\x8D\x8F\x9D", 6);
    // Once read, the undefined bytes can no longer be recovered from the text, so encoding the
    // value again would lose them. An unchanged value has to leave the original bytes in place.
    PutValueBytes(m_data + u"/odd.txt"_qs, odd);
    EXPECT_TRUE(in.SyncValueFile(u"odd.txt"));
    EXPECT_TRUE(in.WriteValueFile(u"odd.txt", TRUE));
    EXPECT_EQ(ValueFileBytes(m_data + u"/odd.txt"_qs), odd);
}

TEST_F(FormVariables, IniFormKeepsTheFileNameCaseAndCreatesNothing)
{
    const QString ini = m_dir.filePath(u"vars.ini"_qs);
    PutValueBytes(m_data + u"/Lot-Value.TXT"_qs, "from file");
    PutValueBytes(ini, "[V]\nGlobal=2\nFileName=lot-value.txt\nShowInFiller=1\nValue=\nClearAfterPrint=1\n"
                  "ExistValueList=1\nDefaultValueList=b\nValueListNumberItems=2\nValue1=a\nValue2=b\n"
                  "[W]\nGlobal=2\nFileName=Absent.txt\nValue=typed\n");
    const CString file(ini);
    CImportField v(nullptr, TRUE);
    v.SetName(u"V");
    v.GetInputFormat()->ReadProfile(u"V", file);
    // The INI text says lot-value.txt, but the name comes back in the spelling found on disk. The
    // file's content also wins over the empty Value line.
    EXPECT_EQ(v.GetInputFormat()->GetFileName(FALSE), CString(u"Lot-Value.TXT"));
    EXPECT_EQ(v.GetValueText(), CString(u"from file"));
    EXPECT_TRUE(v.GetInputFormat()->GetClearAfterPrint());
    ASSERT_NE(v.GetInputFormat()->GetPickList(), nullptr);
    EXPECT_EQ(v.GetInputFormat()->GetPickList()->GetCount(), 2);
    // The default is stored as text, "b", and is found again among the entries: Value2 has the
    // zero-based index 1.
    EXPECT_EQ(v.GetInputFormat()->GetPickList()->GetDefaultIndex(), 1);

    CImportField w(nullptr, TRUE);
    w.GetInputFormat()->ReadProfile(u"W", file);
    // An absent file still gets its full path in the data folder. Unlike SyncValueFile, reading
    // the profile does not create it, and the typed value stays.
    EXPECT_EQ(w.GetInputFormat()->GetFileName(TRUE), CString(m_data + u"/Absent.txt"_qs));
    EXPECT_FALSE(QFile::exists(m_data + u"/Absent.txt"_qs));
    EXPECT_EQ(w.GetValueText(), CString(u"typed"));

    // written and read back: the flags and the pick list survive
    const QString out = m_dir.filePath(u"out.ini"_qs);
    // Writing to a separate file ensures that what is read back came from WriteProfile and not
    // from the hand-written vars.ini.
    v.GetInputFormat()->WriteProfile(u"V", CString(out));
    CImportField back(nullptr, TRUE);
    back.GetInputFormat()->ReadProfile(u"V", CString(out));
    EXPECT_TRUE(back.GetInputFormat()->GetClearAfterPrint());
    EXPECT_TRUE(back.GetInputFormat()->GetShowInFiller());
    EXPECT_EQ(back.GetInputFormat()->GetPickList()->GetCount(), 2);
}

TEST_F(FormVariables, ArchiveFormRoundTripsWithoutCreatingFiles)
{
    CImportField v(nullptr, TRUE);
    v.SetName(u"Item");
    CInputFormat& in = *v.GetInputFormat();
    in.SetShowInFiller(TRUE);
    in.SetPrompt(u"Item?");
    in.SetMinLength(2);
    in.SetInputMask(u"##");
    in.SetFromAFile(TRUE);
    in.SetFileName(u"item.txt");
    in.SetPickListUse(TRUE);
    in.GetLocalPickList().AddValue(u"x");
    CMemFile mem;
    {
        // The inner block closes the archive, which flushes its buffer into mem; the length taken
        // after it is therefore complete.
        CArchive ar(&mem, CArchive::store);
        in.Serialize(ar);
    }
    const ULONGLONG size = mem.GetLength();
    mem.SeekToBegin();
    CImportField w(nullptr, TRUE);
    w.SetName(u"Item");
    {
        CArchive ar(&mem, CArchive::load);
        w.GetInputFormat()->Serialize(ar);
    }
    // Loading must consume exactly what storing wrote. A field too many or too few would shift
    // whatever follows it in a larger archive.
    EXPECT_EQ(mem.GetPosition(), size);
    CInputFormat& out = *w.GetInputFormat();
    EXPECT_EQ(out.GetFlags(), in.GetFlags());
    EXPECT_EQ(out.GetPrompt(), CString(u"Item?"));
    EXPECT_EQ(out.GetMinLength(), 2);
    EXPECT_TRUE(out.GetFromAFile());
    // The archive gives the name back as it was set, without the data folder, whereas the INI form
    // above returned a full path for the same argument.
    EXPECT_EQ(out.GetFileName(TRUE), CString(u"item.txt"));
    EXPECT_EQ(out.GetPickList()->GetCount(), 1);
    EXPECT_FALSE(QFile::exists(m_data + u"/item.txt"_qs)); // loading creates no value file
}

namespace {

// Puts the real CImportField behind the import type so that merge records reach it. The
// registration is static and outlasts the test, hence the restoring TearDown.
class MergeIntoFormVariables : public mergedoc::MergeDocTest {
protected:
    void RegisterKinds() override
    {
        CVariableField::RegisterKind(kVarTypeImport, RUNTIME_CLASS(CImportField),
                                     [](CLabelDoc* d) -> CVariableObject* { return new CImportField(d, TRUE); });
    }
    void TearDown() override
    {
        // The document goes first, while the kind its variables were made with is still
        // registered. The last call names XdbTest directly, so a TearDown in MergeDocTest would
        // not run.
        document.reset();
        CTestKind::RegisterForAllTypes();
        XdbTest::TearDown();
    }
};

} // namespace

TEST_F(MergeIntoFormVariables, RecordsGoIntoDatabaseVariables)
{
    CImportField* code = dynamic_cast<CImportField*>(document->FindVariable(u"Code")->GetVariable());
    // The cast gives null if another kind, such as the test kind, still stands behind the import
    // type.
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->GetDataSource(), CImportField::kSourceFree);
    code->SetShowInForm(TRUE);
    EXPECT_EQ(code->GetDataSource(), CImportField::kSourceForm);
    ASSERT_TRUE(document->GetDatabase()->OpenODBC(Csv("products.csv"), u""));
    // Opening the database changes the kind with no call on the variable itself, and it takes
    // precedence over being shown in the form.
    EXPECT_EQ(code->GetDataSource(), CImportField::kSourceDatabase);
    printfakes::TestJob job;
    EXPECT_TRUE(document->PrintLabel(&job, TRUE, FALSE, CString()));
    // Nothing in this test sets either value directly; what the job put into the variables is
    // still there after printing.
    EXPECT_EQ(code->GetValueText(), CString(u"C3"));
    EXPECT_EQ(document->FindVariable(u"Price")->GetVariable()->GetValueText(), CString(u"0.99"));
}

} // namespace xdbtest
