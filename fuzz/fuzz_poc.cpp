// Reads arbitrary bytes as a print output description file from the allowed folder, then applies
// its substitution rules to a sample of printer data (and to the file's own bytes) and builds
// every command line into its argument vector with values that hold spaces, quotes and "%".
#include "PrivateFolder.h"

#include "printing/CPocSettings.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const QString folder = fuzz_files::Folder() + u"program"_qs;
    QDir().mkpath(folder);
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    fuzz_files::WriteFile(folder + u"/label.poc"_qs, bytes);
    CPocConfig config;
    config.programFolder = CString(folder);
    config.pocFile = CString(u".\\label.poc");
    const CPocSettings poc(config);
    (void)poc.IsVarInfIncluded();
    (void)poc.GetEndBlockMarker().ToAnsi();
    QByteArray out;
    poc.SubstituteCharacters(QByteArray("^XA^FO10,10^A0N,30,30^FDname \x80\xff^FS^PQ1^XZ\r\n"), out);
    CPocSettings::ApplySubstitutions(bytes, poc.GetSubstitutions(), 1 << 20);
    for (const CString& command : poc.GetCommands())
        (void)CPocSettings::BuildCommand(command, CString(u"/out/a \"b\" %c%.POF"), CString(u"/opt/x y"));
    return 0;
}
