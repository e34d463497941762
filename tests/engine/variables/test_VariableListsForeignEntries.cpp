// The lists a variable reads from a label's objects stream: an entry of another class
// than its list holds is dropped, and must not stay behind as memory nobody owns.
#include "document/CLabelDoc.h"
#include "drawing/CDrawObList.h"
#include "variables/VariableKinds.h"

#include <QtCore/QByteArray>
#include <gtest/gtest.h>

namespace {

// An objects stream (file version 704) whose import variable's list of references holds an
// ellipse: found by the objects fuzzer.
const char kEllipseInADependantsList[] =
    "0b0300ffff01000c0043496d706f72744669656c64650500fffeff0845006c690000001e00000000"
    "00000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000000000ac"
    "acacacacacacac64000000000000ffffff000000000000000000000000000000313143447261774f"
    "626a655b74feacacacacacacacacacacacacacacacacacacacacacacacacacacacacacacacacacac"
    "acacacacacacacacacacac64650500fffeff0845006c690000001e00000000000000000000000000"
    "00000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "00000000000000000000000000000000000000000000000000000000000000000000000032000000"
    "000000002f0000000000000000000300ffff01000c004344726177456c6c69707365400b05436177"
    "4c000b00000000000000000000000000000000000000000000000000000000000000000000000000"
    "00000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "00000000000000000000000000000000007073650500fffedd0845006c006c006900000055000000"
    "00000000ffff01000c004344726177456c6c69fe030000000003e883fafffe000000000000900100"
    "006c00690070007300650084008484848484848484848484840000008000ffff01000c0043447261"
    "77456c6c697073656c000003e883fa6c697073650500fffe0000000000000064000000610000ffff"
    "ff000000800002000090006c00c8"
    ;

} // namespace

// The ellipse is dropped from the variable's list and freed as it is read: left only dropped,
// the sanitizer build reports its 288 bytes as leaked (LeakSanitizer, run by scripts/asan.sh; a
// plain build passes either way).
TEST(VariableListsForeignEntries, ForeignEntryOfAVariablesListIsFreed)
{
    RegisterVariableKinds();
    const QByteArray all = QByteArray::fromHex(kEllipseInADependantsList);
    ASSERT_EQ(all.size(), 614);
    CLabelDoc doc;
    doc.SetFileVersion(704);
    doc.LoadObjectsFromBytes(all.mid(1));
    doc.GetObjectList()->DeleteAll();
}
