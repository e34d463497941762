// Reads arbitrary bytes as one of the product's settings files, written to disk in the private
// folder. The first byte picks the reader: the string-table file, a stock file (every line read
// as a stock and written back to another file), the user-rights file, the printer and device
// list files, the registry file stand-in, or a private profile read raw (as formula variables
// read their expressions).
#include "PrivateFolder.h"

#include "components/access/UserAccess.h"
#include "core/CStringTableLibrary.h"
#include "core/CTPrivateFile.h"
#include "printing/CPrintersManager.h"
#include "document/CFormat.h"
#include "platform/system/IniStore.h"
#include "platform/system/Profile.h"
#include "platform/system/Registry.h"
#include "platform/system/SysErrors.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

void StringTable(const QByteArray& bytes)
{
    // The unique_ptr owns the table that FromText returns, so it is freed when this function ends.
    std::unique_ptr<CStringTableLibrary> lib(
        CStringTableLibrary::FromText(QString::fromUtf8(bytes), CString(fuzz_files::Folder() + u"MarloRes.ini"_qs)));
    CString text;
    // Ids from both ends of the 16-bit range and from between them are looked up. The results are
    // ignored because an input need not define any of them.
    for (UINT id : {0u, 1u, 0x400u, 1402u, 0xFFFFu})
        lib->LoadString(id, text);
    lib->GetString(1, 0x0409, text);
}

// Walks every key of every section and writes back only the lines that ReadStockLine accepts. The
// output goes to a second file, so the input is not changed while its keys are being listed.
void StockFile(const CString& file)
{
    const CString out(fuzz_files::Folder() + u"stock-out.ini"_qs);
    for (const CString& section : marlo::GetProfileSectionNamesCS(file))
        for (const CString& key : marlo::GetProfileKeyNamesCS(section, file)) {
            CFormat stock;
            if (CFormat::ReadStockLine(stock, section, key, file))
                CFormat::WriteStockLine(stock, section, key, out);
        }
    QFile::remove(out.qstr());
}

void UserRights(const QString& folder)
{
    PRMSetProductFolder(CString(folder));
    PRMInit();
    for (const char16_t* user : {u"", u"root", u"Administrator", u"user"}) {
        // The first call passes no buffer and only returns the size; the second fills the mask.
        // The extra byte keeps the vector from being empty when the size is 0, so data() still
        // points at real storage.
        const WORD size = PRMGetUserMask(CString(user), nullptr, nullptr);
        std::vector<BYTE> mask(size_t(size) + 1);
        WORD length = 0;
        PRMGetUserMask(CString(user), mask.data(), &length);
    }
}

void Registry(const CString& file)
{
    // The variable has to be set before the first key is opened, and it is unset at the end so
    // that it does not outlast this call.
    const QByteArray path = file.qstr().toLocal8Bit();
    ::setenv("MARLO_REGISTRY_USER", path.constData(), 1);
    for (const CString& keyName : marlo::GetProfileSectionNamesCS(file)) {
        HKEY key = nullptr;
        if (RegOpenKeyEx(HKEY_CURRENT_USER, keyName, 0, KEY_READ, &key) != ERROR_SUCCESS)
            continue;
        TCHAR name[256];
        BYTE data[1024];
        for (DWORD i = 0;; ++i) {
            // Both sizes are in-out: the call replaces the room offered with the length found.
            // They are reset on each round, or a 3-character name would leave room for only 3 at
            // the next value. nameSize counts characters, dataSize bytes.
            DWORD nameSize = 256, dataSize = sizeof data, type = 0;
            // Any result other than success ends the walk, not just the end of the list.
            if (RegEnumValue(key, i, name, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS)
                break;
            CString text;
            marlo::RegGetString(HKEY_CURRENT_USER, keyName, CString(name), &text);
        }
        for (DWORD i = 0;; ++i) {
            DWORD nameSize = 256;
            if (RegEnumKeyEx(key, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
        }
        RegCloseKey(key);
    }
    ::unsetenv("MARLO_REGISTRY_USER");
}

void RawProfile(const CString& file)
{
    CTPrivateFile ini;
    ini.SetOpenTimeout(0);
    ini.Open(file);
    for (const CString& section : marlo::GetProfileSectionNamesCS(file)) {
        ini.SetSection(section);
        CStringArray keys, values;
        ini.GetKeyList(keys, values);
        for (INT_PTR i = 0; i < keys.GetSize(); ++i) {
            ini.GetString(keys[i], u"", TRUE);
            ini.GetInt(keys[i], 0);
            CString a, b;
            int n = 0;
            BYTE c = 0;
            char16_t buffer[8];
            // The compiler cannot check these arguments against the format, so their order must
            // follow it: two CStrings for %S, a BYTE for %B, an int for %d.
            ini.GetFields(keys[i], u"%S%S%B%d", &a, &b, &c, &n);
            ini.GetFields(keys[i], u"%8s%d", buffer, &n);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // This check must come before data[0] is read. The limit counts the selector byte, so a reader
    // gets at most 65535 bytes.
    if (size < 1 || size > 65536)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const QString folder = fuzz_files::Folder() + u"product"_qs;
    QDir().mkpath(folder);
    // UserRights is handed only the folder, so its file needs a fixed name; the other readers use
    // the path or the bytes. A first byte of 8 gives 8 % 6 = 2 and so UserRights.ini.
    const QString file = folder + u'/' + (data[0] % 6 == 2 ? u"UserRights.ini"_qs : u"settings.ini"_qs);
    fuzz_files::WriteFile(file, bytes);
    switch (data[0] % 6) {
    case 0: StringTable(bytes); break;
    case 1: StockFile(CString(file)); break;
    case 2: UserRights(folder); break;
    case 3: {
        // The printer list names the families; the devices file, the same bytes, their models.
        CPrintersManager printers;
        printers.Init(CString(file), CString(file));
        std::vector<CString> models;
        printers.ListModels(models, CString());
        break;
    }
    case 4: Registry(CString(file)); break;
    default: RawProfile(CString(file)); break;
    }
    QFile::remove(file);
    // Later inputs reuse the same paths, so cached contents of this file must not answer for the
    // next one.
    marlo::FlushIniCache();
    return 0;
}
