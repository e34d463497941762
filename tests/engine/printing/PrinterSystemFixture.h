// What the printers-manager tests share: a manager over a private printer list, devices-definition
// file and user settings file, and calls of automation members with several arguments.
#pragma once
#include "automation/COLEErrorManager.h"
#include "components/datastore/CDataStore.h"
#include "engine/automation/DispArgs.h"
#include "platform/automation/OleAuto.h"
#include "platform/system/IniStore.h"
#include "platform/system/Profile.h"
#include "printing/CPrintersManager.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace printersys_test {

using dispargs::Bool;
inline VARIANT Str(const char16_t* s)
{
    return dispargs::Make(VT_BSTR, [s](VARIANT& v) { v.bstrVal = SysAllocString(s); });
}
inline VARIANT Int(long n) { return dispargs::I4(LONG(n)); }

// Invokes a member with its arguments in the order a client writes them; the arguments are freed.
// The exception's description, when the member raised one, goes into *error.
inline HRESULT Invoke(CCmdTarget* t, DISPID id, WORD flags, std::vector<VARIANT> args, VARIANT* result,
                      CString* error = nullptr)
{
    if (result)
        VariantInit(result);
    EXCEPINFO ei{};
    UINT argErr = 0;
    const HRESULT hr = dispargs::InvokeWith(std::move(args), flags == DISPATCH_PROPERTYPUT, &ei,
                                            [&](DISPPARAMS* dp, EXCEPINFO* info) {
                                                return t->DispInvoke(id, flags, dp, result, info, &argErr);
                                            });
    if (error && ei.bstrDescription)
        *error = CString(ei.bstrDescription);
    dispargs::FreeExcepInfo(ei);
    return hr;
}

// The strings of a string collection (by its Count and Item members).
inline std::vector<CString> Strings(LPDISPATCH list)
{
    std::vector<CString> out;
    CCmdTarget* t = list ? CCmdTarget::FromIDispatch(list) : nullptr;
    if (!t)
        return out;
    VARIANT count;
    Invoke(t, 1, DISPATCH_PROPERTYGET, {}, &count);
    for (long i = 1; i <= count.lVal; ++i) {
        VARIANT item;
        Invoke(t, 0, DISPATCH_METHOD, {Int(i)}, &item);
        out.emplace_back(item.bstrVal ? item.bstrVal : u"");
        VariantClear(&item);
    }
    return out;
}

class PrinterSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The manager reads the devices-definition file through the storage object.
        marlo::store::RegisterDataStoreClasses();
        Write(u"PRINTERS.INF"_qs, "[PRINTERS]\n1=ZPL\n2=OTHER\n");
        Write(u"DEVICES.DEF"_qs, "[ZPL]\nZ4M=ZPL,Z4M\nLab=ZPL,LAB\nShared=ZPL,FIRST\n[OTHER]\nShared=OTH,LAST\n");
        settings = CString(dir.filePath(u"USER.INI"_qs));
        manager.SetSettingsFile(settings);
        manager.Init(CString(dir.filePath(u"DEVICES.DEF"_qs)), CString(dir.filePath(u"PRINTERS.INF"_qs)));
        COLEErrorManager::Get().SetError(0);
    }
    void Write(const QString& name, const QByteArray& text)
    {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        f.close();
        marlo::FlushIniCache();
    }
    void Devices(std::initializer_list<std::pair<const char16_t*, const char16_t*>> entries)
    {
        for (const auto& [key, value] : entries)
            WritePrivateProfileString(u"DEVICES", key, value, settings);
    }
    CString Device(const char16_t* name) { return marlo::GetProfileStringCS(u"DEVICES", name, u"", settings); }
    static WORD Error() { return COLEErrorManager::Get().GetError(); }

    QTemporaryDir dir;
    CString settings;
    CPrintersManager manager;
};

} // namespace printersys_test
