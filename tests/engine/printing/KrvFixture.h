// What the thermal-printer tests share: driver models that load their drivers from a folder of
// the test's own.
#pragma once
#include "printing/CDriverModels.h"
#include "printing/CKrvDatas.h"

inline void InstallKrvMakers(const CString& folder)
{
    CDriverModels::SetKrvMakers(
        [folder] {
            auto* driver = new CKrvDriver;
            driver->SetFolders(folder, folder);
            return driver;
        },
        [](CPrinterDriver* driver) { return new CKrvDatas(static_cast<CKrvDriver*>(driver)); });
}
