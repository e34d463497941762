// The cache of printer data and driver objects of one Application object: printer data keyed
// by name and port, drivers by driver name. Device contexts of the same printer and port share
// one printer data; printer data of the same driver share one driver object.
#pragma once
#include "platform/foundation/CString.h"

#include <functional>
#include <map>
#include <memory>

class CDC;
class CPrinterDatas;
class CPrinterDriver;
class QnPrintDC;

class CDriverModels {
public:
    CDriverModels();
    virtual ~CDriverModels();

    BOOL GetDriverAndData(QnPrintDC* client, BOOL bKrv, const CString& dataName, const CString& port,
                          const CString& driverName, const CString& printerName, CDC** infoDC, INT_PTR* context,
                          CPrinterDriver** driver, CPrinterDatas** data);
    CPrinterDatas* FindPrinterDatas(const CString& key);
    // Drops unused printer data beyond 40 cached entries and every unused driver.
    void Purge();

    size_t CountDatas() const { return m_datas.size(); }
    size_t CountDrivers() const { return m_drivers.size(); }

    // Makers of the thermal-printer classes; until they are installed, a Krv request fails.
    typedef std::function<CPrinterDriver*()> DriverMaker;
    typedef std::function<CPrinterDatas*(CPrinterDriver*)> DatasMaker;
    static void SetKrvMakers(DriverMaker driverMaker, DatasMaker datasMaker);

    static constexpr size_t kMaxCachedDatas = 40;

private:
    std::map<CString, CPrinterDatas*> m_datas;
    std::map<CString, CPrinterDriver*> m_drivers;
};
