// Print output files: the description file's rules (substitutions, placeholders, commands, the
// folders it may come from) and whole files written for a merge label on the ZPL driver.
#include "PofFixture.h"
#include "automation/CIRfTagEvent.h"
#include "automation/RfidObjectClient.h"
#include "printing/CPocSettings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <map>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

namespace {

using poftest::ReadFile;
using poftest::WriteFile;

QByteArray Bytes(const std::vector<unsigned>& codes)
{
    QByteArray out;
    for (unsigned c : codes)
        out.append(char(c & 0xFF));
    return out;
}

TEST(PocRules, SubstitutionsDecodeAndApplyInOrder)
{
    struct Case {
        std::vector<const char16_t*> rules;
        QByteArray in, out;
    } cases[] = {
        // CR LF pairs become a bar; a lone CR stays.
        {{u"\\013\\010,|"}, QByteArray("a\r\nb\rc\r\n"), QByteArray("a|b\rc|")},
        // The first rule that matches wins, and the scan goes on behind it.
        {{u"ab,1", u"a,2"}, QByteArray("aab"), QByteArray("21")},
        // A comma in the first part is written as its code; "\\" is a backslash.
        {{u"\\044,\\\\"}, QByteArray("x,y"), QByteArray("x\\y")},
        // A backslash before anything else ends the part there.
        {{u"q\\z,r\\x"}, QByteArray("qz"), QByteArray("rz")},
        // Without a comma the first part is empty: the rule never matches.
        {{u"zzz"}, QByteArray("zzz"), QByteArray("zzz")},
        // A rule that would run past the end does not match there.
        {{u"abc,X"}, QByteArray("xab"), QByteArray("xab")},
        // A code above 255 never matches a byte; in a replacement its low 8 bits are written.
        {{u"\\300,A", u"b,\\321"}, QByteArray("b"), QByteArray("A")},
    };
    for (const Case& c : cases) {
        std::vector<CPocSubstitution> rules;
        for (const char16_t* r : c.rules)
            rules.push_back(CPocSettings::DecodeSubstitution(CString(r)));
        SCOPED_TRACE(c.in.toStdString());
        EXPECT_EQ(CPocSettings::ApplySubstitutions(c.in, rules, 1 << 20), c.out);
    }
    EXPECT_EQ(Bytes(CPocSettings::DecodeSubstitution(u"\\065\\066,C").from), QByteArray("AB"));
    // A rule that grows the data cannot grow it past the bound.
    const std::vector<CPocSubstitution> grow = {CPocSettings::DecodeSubstitution(u"a,aaaaaaaaaa")};
    BOOL tooLarge = FALSE;
    EXPECT_TRUE(CPocSettings::ApplySubstitutions(QByteArray(100, 'a'), grow, 500, &tooLarge).isEmpty());
    EXPECT_TRUE(tooLarge);
}

TEST(PocRules, CommandsSplitFirstAndTakeValuesAsSingleArguments)
{
    const CString pof(u"/out/my \"odd\" file; rm -rf x.POF");
    const CString rnd(u"/opt/marlo");
    struct Case {
        const char16_t* command;
        std::vector<const char16_t*> argv;
    } cases[] = {
        {u"cp %POFNAME% /spool/", {u"cp", pof.GetString(), u"/spool/"}},
        {u"tool %rnddir%/x.cfg --in=%PofName% %OTHER% 50%", {u"tool", u"/opt/marlo/x.cfg", u"--in=/out/my \"odd\" file; rm -rf x.POF", u"%OTHER%", u"50%"}},
        {u"\"/opt/my tools/send\" \"a b\" c\\\"d", {u"/opt/my tools/send", u"a b", u"c\"d"}},
        {u"  ", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CString(c.command).ToUtf8());
        const std::vector<CString> argv = CPocSettings::BuildCommand(CString(c.command), pof, rnd);
        ASSERT_EQ(argv.size(), c.argv.size());
        for (size_t i = 0; i < argv.size(); ++i)
            EXPECT_EQ(argv[i], CString(c.argv[i])) << i;
    }
}

class PrintOutputFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        program = dir.path() + "/program";
        out = dir.path() + "/out";
        ASSERT_TRUE(QDir().mkpath(program) && QDir().mkpath(out));
        ASSERT_TRUE(label.Build(dir.path(), 100));
        config.programFolder = CString(program);
        config.printOutFolder = CString(out);
        config.pocFile = CString(u".\\label.poc");
        label.manager.SetPocConfigSource([this] { return config; });
    }
    void WritePoc(const QByteArray& text) { ASSERT_TRUE(WriteFile(program + "/label.poc", text)); }
    BOOL Generate(const QString& name) { return label.manager.GeneratePOF(label.printer.get(), CString(name).GetString()); }

    QTemporaryDir dir;
    QString program, out;
    poftest::ZplMergeLabel label;
    CPocConfig config;
};

// Every record of a 100-record merge: the variables' description, the marker, then exactly what
// the same row sends to the ZPL port, with the substitutions applied.
TEST_F(PrintOutputFileTest, MergeRecordsGiveDescriptionMarkerAndThePortsData)
{
    WritePoc("[General]\r\nInclVarInf=1\r\nIDEndBlockVar=--END OF VARIABLES--\r\nSubstituteCharacters=1\r\n"
             "[CharSubstitute]\r\nr0=^PQ1,^PQ7\r\nr1=^XZ\\010,^XZ\\013\\010\r\n");
    const std::vector<CPocSubstitution> rules = {CPocSettings::DecodeSubstitution(u"^PQ1,^PQ7"),
                                                 CPocSettings::DecodeSubstitution(u"^XZ\\010,^XZ\\013\\010")};
    // The label's EPC goes on its RFID tag: every row's data is its record's.
    VARIANT type;
    type.vt = VT_I4;
    type.lVal = 1;
    RfidObjectClient tag(label.printer->RFIDGetObject(&type), TRUE);
    ASSERT_TRUE(tag.IsAttached());
    auto* sink = new CObjectRfTagEvent(label.doc.get());
    sink->Advise(tag.m_lpDispatch);
    sink->SetJobValueIndex(1);
    RfidObjectClient(tag.Call5(0), TRUE).Put6(u"EPC");
    CXDatabase* db = label.doc->GetDatabase();
    ASSERT_TRUE(db->MoveFirst());
    QSet<QByteArray> rows;
    for (int record = 1; record <= 100; ++record) {
        SCOPED_TRACE(record);
        // The record's values computed, as a print request computes them.
        label.doc->GetVariableManager()->ComputeAll(1, FALSE);
        const QString path = out + QString("/rec%1.POF").arg(record);
        ASSERT_TRUE(Generate(out + QString("/rec%1.lab").arg(record)));
        EXPECT_EQ(label.manager.GetPofPath(), CString(path));
        const QByteArray pof = ReadFile(path);
        const qsizetype marker = pof.indexOf("\r\n--END OF VARIABLES--\r\n");
        ASSERT_GT(marker, 0) << pof.toStdString();
        const QByteArray description = pof.left(marker);
        EXPECT_TRUE(description.contains("Name=CODE")) << description.toStdString();
        EXPECT_TRUE(description.contains("Name=NAME"));
        EXPECT_TRUE(description.contains(mergelabel::Name(record).toLatin1()));
        const QByteArray data = pof.mid(marker + qsizetype(sizeof "\r\n--END OF VARIABLES--\r\n") - 1);
        const QByteArray port = label.PrintRowToPort();
        ASSERT_FALSE(port.isEmpty());
        EXPECT_TRUE(port.contains(mergelabel::Name(record).toLatin1())) << port.toStdString();
        EXPECT_TRUE(port.contains("^FD" + poftest::ZplMergeLabel::Epc(record).toLatin1() + "^FS"));
        EXPECT_EQ(data, CPocSettings::ApplySubstitutions(port, rules, 1 << 20));
        EXPECT_TRUE(data.contains("^PQ7^XZ\r\n"));
        rows.insert(data);
        // Nothing but the output file is left in its folder.
        EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), record);
        if (record < 100) {
            ASSERT_TRUE(db->MoveNext(FALSE));
        }
    }
    EXPECT_EQ(rows.size(), 100);
    EXPECT_TRUE(label.errors.codes.empty());
    sink->Unadvise();
    sink->InternalRelease();
}

// Output names: a bare name goes to the print-output folder, the extension becomes POF, a dot
// in a folder name is no extension; with no name the answer comes from the settings, and
// without one nothing is written.
TEST_F(PrintOutputFileTest, OutputNamesAndTheUnaskedQuestion)
{
    WritePoc("[General]\r\n");
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/a.dir"));
    const std::pair<QString, QString> cases[] = {
        {"Label.lab", out + "/Label.POF"},
        {dir.path() + "/a.dir/noext", dir.path() + "/a.dir/noext.POF"},
        {dir.path() + "/a.dir/x.txt", dir.path() + "/a.dir/x.POF"},
    };
    for (const auto& [given, expected] : cases) {
        SCOPED_TRACE(given.toStdString());
        ASSERT_TRUE(Generate(given));
        EXPECT_TRUE(QFileInfo(expected).isFile());
    }
    EXPECT_FALSE(label.manager.GeneratePOF(label.printer.get(), nullptr));
    config.outputAnswer = CString(u"answered.pof");
    EXPECT_TRUE(label.manager.GeneratePOF(label.printer.get(), nullptr));
    EXPECT_TRUE(QFileInfo(out + "/answered.pof").isFile()); // the answer keeps its own name
    // A folder that does not exist: no file, and the answer says so.
    EXPECT_FALSE(Generate(dir.path() + "/missing/x.lab"));
    // A FIFO and a folder at the output's path: the job fails and each stays what it was.
    const QString fifo = dir.path() + "/a.dir/pipe.POF", folder = dir.path() + "/a.dir/folder.POF";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_FALSE(Generate(dir.path() + "/a.dir/pipe.lab"));
    EXPECT_FALSE(Generate(dir.path() + "/a.dir/folder.lab"));
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(fifo).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // Not in the middle of a print run: the run keeps its printer document.
    ASSERT_TRUE(label.manager.StartJob(label.printer.get(), FALSE, FALSE, 0));
    EXPECT_FALSE(Generate(out + "/during.lab"));
    EXPECT_FALSE(QFileInfo::exists(out + "/during.POF"));
    EXPECT_TRUE(label.manager.EndJob());
}

// A command receives a file name with spaces, quotes and shell words as one argument; a command
// that runs past its time is killed and reported; exit codes are reported.
TEST_F(PrintOutputFileTest, CommandsRunWithoutShellWithinTheirTime)
{
    const QString copy = dir.path() + "/copied.pof";
    WritePoc(("[General]\r\n[Process]\r\nCmdLine1=/bin/cp %POFNAME% " + copy +
              "\r\nCmdLine2=/bin/sh -c \"exit 3\"\r\nCmdLine3=/bin/sleep 60\r\n")
                 .toUtf8());
    config.commandTimeoutMs = 1000;
    const QString name = out + "/it's \"a\" label; touch PWNED.lab";
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(Generate(name));
    EXPECT_LT(timer.elapsed(), 30000) << "the sleeping command was not stopped";
    const QString pof = out + "/it's \"a\" label; touch PWNED.POF";
    ASSERT_TRUE(QFileInfo(pof).isFile());
    EXPECT_EQ(ReadFile(copy), ReadFile(pof));
    EXPECT_FALSE(QFileInfo::exists(out + "/PWNED")) << "a word of the name ran as a command";
    EXPECT_FALSE(QFileInfo::exists("PWNED"));
    const auto& results = label.manager.GetPofCommandResults();
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].argv[1], CString(pof));
    EXPECT_TRUE(results[0].started && !results[0].timedOut);
    EXPECT_EQ(results[0].exitCode, 0u);
    EXPECT_EQ(results[1].exitCode, 3u);
    EXPECT_TRUE(results[2].timedOut);
}

// A command that starts a child in the background, and one that starts a child in a session of
// its own (setsid), leave no process behind: when they end by themselves (the run answers TRUE)
// and when their time runs out (FALSE). Nothing of the command's process group, nothing of the
// child's session and neither child is left when the call returns.
TEST_F(PrintOutputFileTest, CommandsLeaveNoProcessBehind)
{
    const QString d = dir.path();
    struct Case {
        const char* name;
        QString tail; // how the commands end: by themselves, or by running out of time
        bool answer;
    } cases[] = {{"commands end", "exit 0", true}, {"time runs out", "sleep 619", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* note : {"/child1", "/child2", "/group1", "/group2"})
            QFile::remove(d + note);
        // Each command notes its process group and its child's number.
        const QString group = "cut -d' ' -f5 /proc/$$/stat > " + d + "/group%1; ";
        WritePoc(("[General]\r\n[Process]\r\nCmdLine1=/bin/sh -c \"sleep 611 & echo $! > " + d + "/child1; " +
                  group.arg(1) + c.tail + "\"\r\nCmdLine2=/bin/sh -c \"setsid sh -c 'echo $$ > " + d +
                  "/child2; exec sleep 612' & " + group.arg(2) + "while [ ! -s " + d +
                  "/child2 ]; do sleep 0.05; done; " + c.tail + "\"\r\n")
                     .toUtf8());
        config.commandTimeoutMs = c.answer ? 30000 : 1000;
        EXPECT_EQ(Generate(out + "/run.lab"), BOOL(c.answer));
        const auto& results = label.manager.GetPofCommandResults();
        ASSERT_EQ(results.size(), 2u);
        for (int k = 1; k <= 2; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(results[size_t(k - 1)].timedOut, !c.answer);
            const pid_t child = pid_t(ReadFile(d + QString("/child%1").arg(k)).trimmed().toInt());
            const pid_t pgrp = pid_t(ReadFile(d + QString("/group%1").arg(k)).trimmed().toInt());
            ASSERT_GT(child, 0);
            ASSERT_GT(pgrp, 0);
            EXPECT_NE(::kill(child, 0), 0) << "the child " << child << " survived";
            // No process of the command's group, or of the session the child made, is left.
            for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
                const QByteArray stat = ReadFile("/proc/" + entry + "/stat");
                const QList<QByteArray> f = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
                if (f.size() > 3) {
                    EXPECT_TRUE(f[2].toInt() != pgrp && f[3].toInt() != child) << "left: " << stat.toStdString();
                }
            }
            if (::kill(child, 0) == 0)
                ::kill(child, SIGKILL);
        }
    }
}

// Description files come only from the program folder or the configured POC folder: one
// elsewhere, one reached through "..", or a link out counts as missing (error 1204, no
// description, no commands), and the file is still written. A file a client named runs its
// commands only when the settings allow it.
TEST_F(PrintOutputFileTest, DescriptionFilesOutsideTheFoldersAreRefused)
{
    const QString outside = dir.path() + "/elsewhere";
    const QString marker = dir.path() + "/ran";
    ASSERT_TRUE(QDir().mkpath(outside));
    const QByteArray poc = ("[General]\r\nInclVarInf=1\r\nIDEndBlockVar=MARK\r\n[Process]\r\nCmdLine1=/bin/touch " +
                            marker + "\r\n")
                               .toUtf8();
    ASSERT_TRUE(WriteFile(outside + "/x.poc", poc));
    ASSERT_TRUE(QFile::link(outside + "/x.poc", program + "/link.poc"));
    const QString pocs = dir.path() + "/pocs";
    ASSERT_TRUE(QDir().mkpath(pocs));
    ASSERT_TRUE(WriteFile(pocs + "/good.poc", poc));
    config.pocFolder = CString(pocs);
    for (const QString& file : {outside + "/x.poc", program + "/../elsewhere/x.poc", program + "/link.poc",
                                QString(".\\..\\elsewhere\\x.poc")}) {
        SCOPED_TRACE(file.toStdString());
        config.pocFile = CString(file);
        label.errors.codes.clear();
        ASSERT_TRUE(Generate(out + "/r.lab"));
        EXPECT_FALSE(ReadFile(out + "/r.POF").contains("MARK"));
        EXPECT_FALSE(QFileInfo::exists(marker));
        EXPECT_EQ(label.errors.codes, std::vector<WORD>{1204});
    }
    config.pocFile = CString(pocs + "/good.poc");
    label.manager.SetPocChosenByClient(TRUE);
    // The file is written, but a run whose commands were refused is no success.
    EXPECT_FALSE(Generate(out + "/r.lab"));
    EXPECT_TRUE(ReadFile(out + "/r.POF").contains("\r\nMARK\r\n"));
    EXPECT_FALSE(QFileInfo::exists(marker)) << "a client's description file ran its command";
    config.clientCommandsAllowed = TRUE;
    label.manager.SetPocChosenByClient(TRUE);
    ASSERT_TRUE(Generate(out + "/r.lab"));
    EXPECT_TRUE(QFileInfo::exists(marker));
}


// A description file a client names through the document applies to that call only: it is not
// stored as the station's description file, so a later call that names none uses the station's
// file, and the client's file never runs its commands by being named once and then left out.
TEST_F(PrintOutputFileTest, ADescriptionFileAClientNamedIsNotKeptAsTheStations)
{
    struct StoringErrors : PrintErrors {
        std::map<long, CString> stored;
        QString program;
        CString GetAppPath() override { return CString(program + "/"); }
        void SetStrValue(long id, const CString& value) override { stored[id] = value; }
    } env;
    env.program = program;
    label.services.environment = &env;
    // The station's settings as the store holds them: setting 14 names the description file.
    label.manager.SetPocConfigSource([this, &env] {
        CPocConfig c = config;
        if (env.stored.count(14))
            c.pocFile = env.stored[14];
        return c;
    });
    const QString marker = dir.path() + "/ran";
    WritePoc("[General]\r\nInclVarInf=1\r\nIDEndBlockVar=STATION\r\n");
    const QString pocs = dir.path() + "/pocs";
    ASSERT_TRUE(QDir().mkpath(pocs));
    ASSERT_TRUE(WriteFile(pocs + "/other.poc", ("[General]\r\nInclVarInf=1\r\nIDEndBlockVar=CLIENT\r\n[Process]\r\n"
                                                "CmdLine1=/bin/touch " + marker + "\r\n").toUtf8()));
    config.pocFolder = CString(pocs);

    // Its command is not allowed to run: the call says so, and the file is written.
    EXPECT_FALSE(label.doc->GeneratePOF(CString(out + "/a.lab"), CString(pocs + "/other.poc")));
    EXPECT_TRUE(ReadFile(out + "/a.POF").contains("\r\nCLIENT\r\n")) << "the client's description applies";
    EXPECT_FALSE(QFileInfo::exists(marker));
    ASSERT_TRUE(label.doc->GeneratePOF(CString(out + "/b.lab"), CString()));
    EXPECT_TRUE(ReadFile(out + "/b.POF").contains("\r\nSTATION\r\n")) << "the station's description is back";
    EXPECT_FALSE(QFileInfo::exists(marker)) << "the client's file ran its command once it was stored";
    EXPECT_EQ(env.stored.count(14), 0u);
    label.services.environment = &label.errors;
}

} // namespace
