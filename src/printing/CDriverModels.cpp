/*
 * Hands out shared driver and printer data objects, creating them on first request.
 * GetDriverAndData purges, finds or makes the driver, then finds or makes the data on top of it,
 * and counts the caller as a user of the data. An object enters its map after it has loaded or
 * initialised, so a failed one is deleted and never cached. The maps own what they hold.
 */
#include "printing/CDriverModels.h"

#include "printing/CPrinterDatas.h"
#include "printing/CPrinterDriver.h"

namespace {
CDriverModels::DriverMaker g_krvDriverMaker;
CDriverModels::DatasMaker g_krvDatasMaker;
} // namespace

void CDriverModels::SetKrvMakers(DriverMaker driverMaker, DatasMaker datasMaker)
{
    g_krvDriverMaker = std::move(driverMaker);
    g_krvDatasMaker = std::move(datasMaker);
}

CDriverModels::CDriverModels() = default;

CDriverModels::~CDriverModels()
{
    // Data goes before drivers because a CKrvDatas still calls its driver while being destroyed.
    for (auto& [key, data] : m_datas)
        delete data;
    m_datas.clear();
    for (auto& [key, driver] : m_drivers)
        delete driver;
    m_drivers.clear();
}

BOOL CDriverModels::GetDriverAndData(QnPrintDC* client, BOOL bKrv, const CString& dataName, const CString& port,
                                     const CString& driverName, const CString& printerName, CDC** infoDC,
                                     INT_PTR* context, CPrinterDriver** driverOut, CPrinterDatas** dataOut)
{
    if (driverOut)
        *driverOut = nullptr;
    if (dataOut)
        *dataOut = nullptr;
    // Must come before the lookups: a driver just made may have no users yet and would be deleted
    // here.
    Purge();
    CPrinterDriver* driver = nullptr;
    auto d = m_drivers.find(driverName);
    if (d != m_drivers.end()) {
        driver = d->second;
    } else {
        if (bKrv)
            driver = g_krvDriverMaker ? g_krvDriverMaker() : nullptr;
        else
            driver = new CWinDriver;
        if (!driver)
            return FALSE;
        if (!driver->Load(driverName)) {
            delete driver;
            return FALSE;
        }
        m_drivers.emplace(driverName, driver);
    }
    if (driverOut)
        *driverOut = driver;
    // Name "Label" on port "COM1" gives the key "Label,COM1", the form FindPrinterDatas expects.
    const CString key = dataName + u"," + port;
    CPrinterDatas* data = nullptr;
    auto it = m_datas.find(key);
    if (it != m_datas.end()) {
        data = it->second;
    } else {
        if (bKrv)
            data = g_krvDatasMaker ? g_krvDatasMaker(driver) : nullptr;
        else
            data = new CWinDatas(driver);
        if (!data)
            return FALSE;
        if (!data->Init(client, dataName, port, printerName)) {
            delete data;
            return FALSE;
        }
        m_datas.emplace(key, data);
    }
    if (bKrv && context)
        *context = data->GetDriverContext();
    if (infoDC)
        *infoDC = data->GetInfoDC();
    // Counted after the last failing return, so a caller that gets FALSE holds no use.
    data->AddUser();
    if (dataOut)
        *dataOut = data;
    return TRUE;
}

CPrinterDatas* CDriverModels::FindPrinterDatas(const CString& key)
{
    auto it = m_datas.find(key);
    return it == m_datas.end() ? nullptr : it->second;
}

void CDriverModels::Purge()
{
    for (auto it = m_datas.begin(); it != m_datas.end();) {
        // Checked at each step, so removal stops at 40: of 42 entries with three unused, the first
        // two in key order go and one stays.
        if (m_datas.size() <= kMaxCachedDatas)
            break;
        if (it->second->GetUsers() == 0) {
            delete it->second;
            it = m_datas.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_drivers.begin(); it != m_drivers.end();) {
        if (it->second->GetUsers() == 0) {
            delete it->second;
            it = m_drivers.erase(it);
        } else {
            ++it;
        }
    }
}
