/*
 * Exercises the trace writer, the message boxes that answer without a user, and the table of
 * operating system kinds. A trace object gets a file name, is enabled and then takes lines, and
 * the tests compare its text in memory or the file it wrote with the expected layout. Driver
 * message boxes ask a registered event target for the answer. That target and the drive mapping
 * are set through free functions and outlive the objects of a test, so the tests reset them before
 * they end.
 */
#include "core/CDbgReport.h"
#include "core/EngineMessageBox.h"
#include "core/EngineSettings.h"
#include "engine/core/TraceCapture.h"
#include "platform/system/Paths.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>

#include <map>
#include <unistd.h>

namespace {
// Decodes a trace file: UTF-16LE with its mark, ending in one zero character.
QString ReadTraceFile(const CString& path) {
    QFile f(path.qstr());
    // EXPECT is used throughout because the ASSERT macros return without a value, which a function
    // returning QString does not allow.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path;
    QByteArray b = f.readAll();
    // The shortest valid file has four bytes: two for the mark and two for the closing zero.
    EXPECT_GE(b.size(), 4);
    EXPECT_EQ(uint8_t(b[0]), 0xFF);
    EXPECT_EQ(uint8_t(b[1]), 0xFE);
    EXPECT_EQ(b.size() % 2, 0);
    EXPECT_EQ(b.right(2), QByteArray(2, '\0'));
    QString s;
    // Starts after the mark and stops before the closing zero. For FF FE 41 00 00 00 the size is
    // 6, so only i = 2 passes and gives "A". The casts to uint8_t keep bytes above 0x7F from being
    // sign-extended into the other half.
    for (qsizetype i = 2; i + 1 < b.size() - 2; i += 2) s += QChar(char16_t(uint8_t(b[i]) | (uint8_t(b[i + 1]) << 8)));
    return s;
}

// Ids without an entry read as 0 or as an empty text. Testing count first keeps a read from adding
// an entry to the map.
struct TableSettings : IEngineSettings {
    std::map<long, long> lng;
    std::map<long, CString> str;
    long GetLngValue(long id) override { return lng.count(id) ? lng[id] : 0; }
    CString GetStrValue(long id) override { return str.count(id) ? str[id] : CString(); }
    void SetStrValue(long id, const CString& v) override { str[id] = v; }
};
} // namespace

TEST(Trace, FileNameHeaderAndLineFormat) {
    QTemporaryDir dir;
    CDbgReport trace;
    trace.SetFileName(CString(dir.path() + "/Engine.trc"));
    // The process id goes before the extension in hexadecimal: process 4660 writes
    // Engine.(1234).trc. Processes running side by side thus keep separate files.
    CString expected = CString(dir.path()) + CString::Formatted(u"/Engine.(%x).trc", unsigned(getpid()));
    EXPECT_EQ(trace.GetLogFilePath(), expected);

    trace.Trace("src/core/Thing.cpp", 10, nullptr, u"ignored while disabled");
    // Setting the name alone, or tracing while disabled, must not create the file.
    EXPECT_FALSE(QFile::exists(expected.qstr()));

    trace.Enable(TRUE);
    int object = 0;
    trace.Trace("/build/src/core/Thing.cpp", 42, &object, u">> ENTER");
    trace.Trace("C:\\work\\Other.cpp", 7, nullptr, nullptr);
    // Read while the trace is still enabled, so the file must be complete, closing zero included,
    // after each call.
    QString text = ReadTraceFile(expected);
    QStringList lines = text.split(u'\n');
    // Four line ends split the text into five parts, the last of them empty.
    ASSERT_EQ(lines.size(), 5) << text.toStdString(); // header, empty line, two lines, ""
    QRegularExpression header(QStringLiteral("^(Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday), [A-Z][a-z]+ \\d\\d, \\d{4} \\d\\d:\\d\\d:\\d\\d$"));
    EXPECT_TRUE(header.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].isEmpty());
    // The address is written whole, as a 64-bit signed number.
    QString addr = QString::number(qlonglong(reinterpret_cast<intptr_t>(&object)));
    // The folder is cut at either kind of separator. A tab follows the message as well.
    EXPECT_EQ(lines[2], QStringLiteral("Thing.cpp\t42\t") + addr + QStringLiteral("\t>> ENTER\t"));
    // A null object is written as 0, and a null message leaves out both its text and the tab after
    // it.
    EXPECT_EQ(lines[3], QStringLiteral("Other.cpp\t7\t0\t"));
    EXPECT_TRUE(lines[4].isEmpty());
    EXPECT_FALSE(text.contains(u'\r'));

    trace.SetFullName(1);
    trace.Trace("C:\\work\\Other.cpp", 8, nullptr, u"x");
    EXPECT_TRUE(ReadTraceFile(expected).endsWith(QStringLiteral("C:\\work\\Other.cpp\t8\t0\tx\t\n")));
}

TEST(Trace, FileNameForms) {
    CDbgReport trace;
    CString pid = CString::Formatted(u"(%x)", unsigned(getpid()));
    trace.SetFileName(u"Report");
    // Only the end is compared because the name has no folder and the trace supplies one; the
    // missing extension becomes .log.
    EXPECT_TRUE(trace.GetLogFilePath().qstr().endsWith((CString(u"/Report.") + pid + u".log").qstr()));
    trace.SetFileName(u"C:\\Logs\\run.txt");
    // Backslashes come back as slashes, and a given extension is kept.
    EXPECT_EQ(trace.GetLogFilePath(), CString(u"C:/Logs/run.") + pid + u".txt");
    trace.SetFileName(u"again.dat"); // no folder: the folder stays
    EXPECT_EQ(trace.GetLogFilePath(), CString(u"C:/Logs/again.") + pid + u".dat");
}

// A file name of a Windows station's settings is written where its drive letter is mapped,
// and the folder's name is found without regard to case.
TEST(Trace, WindowsFileNameGoesThroughTheDriveMapping) {
    QTemporaryDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("logs"));
    marlo::SetDriveMapping(u'Q', dir.path());
    {
        // Lives in an inner scope so that it is gone before the mapping of Q is taken away.
        CDbgReport trace;
        trace.SetFileName(u"Q:\\Logs\\run.txt");
        trace.Enable(TRUE);
        trace.Trace("f.cpp", 1, nullptr, u"mapped");
        // The folder on disk is "logs" although the name asked for "Logs". Base 16 matches the %x
        // used for the name.
        const QString written = dir.path() + QStringLiteral("/logs/run.(%1).txt").arg(unsigned(getpid()), 0, 16);
        EXPECT_TRUE(ReadTraceFile(CString(written)).endsWith(QStringLiteral("f.cpp\t1\t0\tmapped\t\n")));
    }
    marlo::SetDriveMapping(u'Q', QString());
}

TEST(Trace, BufferDropsOldestLinesAndNeverOverflows) {
    QTemporaryDir dir;
    CDbgReport trace;
    trace.SetFileName(CString(dir.path() + "/t.log"));
    trace.Enable(TRUE);
    trace.SetBufferSize(1); // shrinking while enabled empties the text, header included
    EXPECT_TRUE(trace.GetText().empty());
    // The size is given in kilobytes and reported in bytes.
    EXPECT_EQ(trace.GetBufferSize(), 1024u);
    CString payload(u'a', 40);
    for (int i = 0; i < 200; ++i) {
        trace.Trace("f.cpp", i, nullptr, payload);
        // Counts two bytes per character plus one closing zero, so 1024 bytes leave room for 511
        // characters.
        ASSERT_LE((trace.GetText().size() + 1) * 2, 1024u);
    }
    // 1 KB holds 10 lines of 52 characters; the oldest went one at a time.
    QString text = ReadTraceFile(trace.GetLogFilePath());
    EXPECT_EQ(text.count(u'\n'), 9);
    EXPECT_TRUE(text.startsWith(QStringLiteral("f.cpp\t191\t")));

    // A single line longer than the buffer is cut to what fits.
    trace.Trace("f.cpp", 1, nullptr, CString(u'b', 5000));
    // 511 is 1024 / 2 less the closing zero.
    EXPECT_EQ(trace.GetText().size(), 511u);

    // Growing keeps the text; settings of 0 or huge values stay in range.
    trace.SetBufferSize(4);
    EXPECT_EQ(trace.GetText().size(), 511u);
    trace.SetBufferSize(0);
    EXPECT_EQ(trace.GetBufferSize(), 1024u);
    trace.SetBufferSize(INT_MAX);
    // The upper limit is 64 MB, the lower one 1 KB as the request for 0 shows.
    EXPECT_EQ(trace.GetBufferSize(), 64u * 1024 * 1024);

    trace.Enable(FALSE);
    EXPECT_TRUE(trace.GetText().empty());
    trace.Enable(TRUE); // a new buffer with a new header
    // The header and the empty line after it give two line ends.
    EXPECT_EQ(QString::fromStdU16String(trace.GetText()).count(u'\n'), 2);
}

TEST(Trace, StartsFromSettings) {
    QTemporaryDir dir;
    TableSettings settings;
    CDbgReport off;
    // The table is empty, so the settings read as 0 or empty and the trace must stay off.
    StartTraceFromSettings(off, settings);
    EXPECT_FALSE(off.IsEnabled());

    settings.lng = {{226, 1}, {227, 32}, {228, 0}};
    settings.str[229] = CString(dir.path() + "/Engine.log");
    CDbgReport on;
    StartTraceFromSettings(on, settings);
    EXPECT_TRUE(on.IsEnabled());
    // The value 32 under id 227 arrives as kilobytes.
    EXPECT_EQ(on.GetBufferSize(), 32u * 1024);
    EXPECT_FALSE(on.GetText().empty()); // grown from 16 KB: the header stays
    on.Trace("a.cpp", 1, nullptr, u"x");
    EXPECT_TRUE(QFile::exists(on.GetLogFilePath().qstr()));
}

TEST(MessageBox, AnswersTheDefaultButtonOfEverySet) {
    // The low four bits choose the button set, so icon and default-button flags leave the answer
    // alone: retry/cancel gives IDCANCEL with or without MB_DEFBUTTON2. The sets 6 and 15 have no
    // buttons defined and answer IDOK.
    struct { UINT type; int want; } cases[] = {
        {MB_OK, IDOK}, {MB_OKCANCEL, IDOK}, {MB_ABORTRETRYIGNORE, IDABORT}, {MB_YESNOCANCEL, IDYES},
        {MB_YESNO, IDYES}, {MB_RETRYCANCEL, IDCANCEL}, {6, IDOK}, {15, IDOK},
        {MB_YESNO | MB_ICONQUESTION, IDYES}, {MB_RETRYCANCEL | MB_DEFBUTTON2 | MB_ICONSTOP, IDCANCEL},
    };
    for (auto c : cases) EXPECT_EQ(EngineMessageBox(1, u"text", c.type, 0, nullptr), c.want) << c.type;

    // Nothing is shown: the message is left in the trace.
    TraceCapture capture;
    // The negative code wraps to 4294967263 as a DWORD. The capture must already exist when the
    // call is made.
    EngineMessageBox(DWORD(-33), u"No connection to the printer.", MB_OK | MB_ICONSTOP, 0, nullptr);
    EXPECT_TRUE(capture.Text().contains(QStringLiteral("No connection to the printer."))) << capture.Text().toStdString();
}

namespace {
// Stands in for the open documents: it knows one id, counts the events for it and overwrites the
// answer with clientAnswer.
struct FakeDocuments : IDriverEventTarget {
    LONG knownId = 0;
    int clientAnswer = -1;
    int fired = 0;
    BOOL FireDriverEvent(LONG id, SHORT, int* answer) override {
        // An unknown id returns FALSE and leaves both the answer and the counter untouched.
        if (id != knownId) return FALSE;
        ++fired;
        *answer = clientAnswer;
        return TRUE;
    }
};
} // namespace

TEST(MessageBox, DriverCallbacksDecideBetweenAcceptAndRefuse) {
    FakeDocuments docs;
    docs.knownId = 77;
    // The target is a local object, so it must be unregistered before the test returns.
    SetDriverEventTarget(&docs);
    // Button set OK answers at once, without an event.
    EXPECT_EQ(DriverMessageBoxCallback(0, 0, MB_OK, 3, 77), IDOK);
    EXPECT_EQ(docs.fired, 0);

    // Accepting is not the same as the default answer above: retry/cancel accepts with IDRETRY
    // here, while EngineMessageBox gives IDCANCEL.
    struct { UINT set; int refuse, accept; } sets[] = {
        {MB_OKCANCEL, IDCANCEL, IDOK}, {MB_ABORTRETRYIGNORE, IDABORT, IDRETRY},
        {MB_YESNOCANCEL, IDCANCEL, IDYES}, {MB_YESNO, IDNO, IDYES}, {MB_RETRYCANCEL, IDCANCEL, IDRETRY},
    };
    for (auto s : sets) {
        docs.clientAnswer = -1; // nobody changed the preset answer
        EXPECT_EQ(DriverMessageBoxCallback(0, 0, s.set | MB_ICONQUESTION, 3, 77), s.refuse) << s.set;
        docs.clientAnswer = 0;
        // An answer of 0 from the client accepts; the -1 before it refuses.
        EXPECT_EQ(DriverMessageBoxCallback(0, 0, s.set, 3, 77), s.accept) << s.set;
        docs.clientAnswer = -1;
        // Id 5 does not match 77, so the target returns FALSE and the box accepts. The -1 set just
        // before would have refused had it been used.
        EXPECT_EQ(DriverMessageBoxCallback(0, 0, s.set, 3, 5), s.accept) << "unknown document";
        EXPECT_EQ(DriverMessageBoxCallbackNoDoc(0, 0, s.set, 3), s.accept) << s.set;
    }
    SetDriverEventTarget(nullptr);
}

TEST(SystemHelpers, OsKindTable) {
    // The platform counts as much as the version: 4.0 is kind 2 on one platform and 8 on NT, and
    // version 10 on the unknown platform 9 is 0.
    struct { DWORD major, minor, platform; WORD kind; } cases[] = {
        {4, 0, VER_PLATFORM_WIN32_WINDOWS, 2}, {4, 10, VER_PLATFORM_WIN32_WINDOWS, 16},
        {3, 51, VER_PLATFORM_WIN32_NT, 4}, {3, 60, VER_PLATFORM_WIN32_NT, 8}, {4, 0, VER_PLATFORM_WIN32_NT, 8},
        {5, 0, VER_PLATFORM_WIN32_NT, 32}, {5, 1, VER_PLATFORM_WIN32_NT, 32}, {6, 2, VER_PLATFORM_WIN32_NT, 64},
        {3, 1, VER_PLATFORM_WIN32s, 0}, {10, 0, 9, 0},
    };
    for (auto c : cases) EXPECT_EQ(OsKindFromVersion(c.major, c.minor, c.platform), c.kind);
    WORD major = 0, minor = 0, platform = 0;
    // The reported system falls in the same kind as NT 6.2 in the table.
    EXPECT_EQ(GetOsKind(&major, &minor, &platform), 64);
    EXPECT_EQ(platform, VER_PLATFORM_WIN32_NT);
    EXPECT_TRUE(IsWindowsNT());
}
