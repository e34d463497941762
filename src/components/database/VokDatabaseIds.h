// Names and numbers of the database layer's automation objects: ProgIDs, dispatch identifiers,
// connection kinds and the recordset event interface.
#pragma once
#include "platform/automation/OleInterfaces.h"

namespace marlo::db {

inline constexpr const char16_t* kProgIdWorkspace = u"VokDAO.VokWorkspace";
inline constexpr const char16_t* kProgIdConnection = u"VokDAO.VokConnection";
inline constexpr const char16_t* kProgIdParam = u"VokDAO.VokParam";
inline constexpr const char16_t* kProgIdProperty = u"VokDAO.VokProperty";

// Class identifiers of the creatable classes.
// {6B3C9F40-2D7E-4A1B-9C55-0E4F8A2D7B01} ... 04
inline constexpr CLSID CLSID_VokWorkspace = {0x6B3C9F40, 0x2D7E, 0x4A1B, {0x9C, 0x55, 0x0E, 0x4F, 0x8A, 0x2D, 0x7B, 0x01}};
inline constexpr CLSID CLSID_VokConnection = {0x6B3C9F40, 0x2D7E, 0x4A1B, {0x9C, 0x55, 0x0E, 0x4F, 0x8A, 0x2D, 0x7B, 0x02}};
inline constexpr CLSID CLSID_VokParam = {0x6B3C9F40, 0x2D7E, 0x4A1B, {0x9C, 0x55, 0x0E, 0x4F, 0x8A, 0x2D, 0x7B, 0x03}};
inline constexpr CLSID CLSID_VokProperty = {0x6B3C9F40, 0x2D7E, 0x4A1B, {0x9C, 0x55, 0x0E, 0x4F, 0x8A, 0x2D, 0x7B, 0x04}};

// Kinds of connection (connection property 112; the index of the workspace's method 111).
enum ConnectionKind : long {
    kKindNone = 0,
    kKindAscii = 1,     // "Type=ASCII;DscFile=...;DataFile=..."
    kKindOdbc = 2,      // "DSN=...", "TYPE=ODBC;NAME=...", "DSN=...;TYPE=OLEDB"
    kKindQueryFile = 3, // the path of a query file
};

// Open-connection flag (workspace method 106, second argument): the text names a data source
// by name; a stored connection of that name is used before a configured DSN. The name and the
// stored connections come from label files, so such an open is always a document's.
inline constexpr long kOpenByName = 0x8000;
// Open-connection flag: the text comes from a label file or its text form (untrusted). Only the
// allowed attributes reach the ODBC driver and the queries run read-only (docs/merge-files.md).
inline constexpr long kOpenFromDocument = 0x4000;

// Why the last open or read failed (property kErrorCode of the workspace, of an open connection
// and of a recordset; kErrorText gives the message).
enum LayerError : long {
    kLayerOk = 0,
    kLayerRefused = 1,   // a connection attribute, a statement or a file type that is not accepted
    kLayerDataFile = 2,  // the data file cannot be opened
    kLayerDscFile = 3,   // the descriptor file cannot be opened or read
    kLayerQueryFile = 4, // the query file cannot be opened or read
    kLayerSource = 5,    // the data source was not reached or the query failed
    kLayerRead = 6,      // the data file could not be read on (it changed size during a run)
};

// Recordset kinds (connection method 105, second argument).
enum RecordsetKind : long {
    kRecordsetTable = 1, // a table by name; for an ASCII connection its data file
    kRecordsetSql = 4,   // an SQL statement (for a query file: the name of one of its queries)
};
// Recordset flag (connection method 105, third argument): prepare only; the query runs when the
// recordset's method 111 is called with its parameters set.
inline constexpr long kRecordsetDeferred = 0x8000;

namespace dispid {
// every collection
inline constexpr DISPID kCount = 1, kItem = 2, kAppend = 101;
// workspace
inline constexpr DISPID kWsOpenConnection = 106, kWsConnections = 111, kWsSetting = 116;
// connection (definition and open connection)
inline constexpr DISPID kConnName = 1, kConnText = 100, kConnTables = 101, kConnRecordsets = 102,
                        kConnOpenRecordset = 105, kConnSetText = 105, kConnKind = 112;
// table
inline constexpr DISPID kTableName = 1, kTableFields = 100;
// recordset
inline constexpr DISPID kRsSource = 1, kRsProperties = 3, kRsEOF = 100, kRsBOF = 101, kRsFields = 103,
                        kRsClose = 104, kRsMoveFirst = 105, kRsMovePrevious = 106, kRsMoveNext = 107,
                        kRsMoveLast = 108, kRsParameters = 110, kRsRequery = 111, kRsPosition = 117,
                        kRsOptions = 119;
// field, parameter
inline constexpr DISPID kFieldName = 1, kFieldValue = 100, kFieldSize = 101, kFieldType = 102,
                        kFieldSizeApplies = 105, kFieldDecimals = 108, kFieldNullable = 109;
inline constexpr DISPID kParamName = 1, kParamValue = 100, kParamSize = 101, kParamType = 103,
                        kParamDecimals = 108, kParamNullable = 109;
// property
inline constexpr DISPID kPropName = 1, kPropValue = 100;
// workspace, open connection and recordset: the last failure (LayerError) and its message
inline constexpr DISPID kErrorCode = 120, kErrorText = 121;
// recordset events
inline constexpr DISPID kEvChangeRecord = 0xE000, kEvChangeFieldValue = 0xE001, kEvPrintRecords = 0xE002,
                        kEvPrinterSetup = 0xE003;
} // namespace dispid

// The recordset's event interface: ChangeRecord (I4 record number) after every move that lands
// on a record; ChangeFieldValue (I4, I4, BSTR), PrintRecords (I4) and PrinterSetup (I4) are
// declared for sinks and never fired by this layer.
// {6B3C9F41-2D7E-4A1B-9C55-0E4F8A2D7B31}
inline constexpr IID DIID_VokRecordsetEvents = {0x6B3C9F41, 0x2D7E, 0x4A1B, {0x9C, 0x55, 0x0E, 0x4F, 0x8A, 0x2D, 0x7B, 0x31}};

} // namespace marlo::db
