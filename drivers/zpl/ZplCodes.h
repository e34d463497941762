// The barcodes the ZPL printer draws itself: which symbologies, their measures, the data they
// take and the field that draws them.
#pragma once
#include <marlo/krv_driver.h>

#include <string>
#include <string_view>

namespace zpl {

// Lists the printer's symbologies (all of them, or the one named) to the callback; its last answer.
int32_t EnumCodes(const char* name, KRV_CODEENUMPROC callback, intptr_t value);

// The measures the printer draws the selected symbology with (module width, ratio, height,
// check and human-readable modes it can make); false when it is none of the printer's.
bool CodeMetrics(const KRV_CODERECORD& code, KRV_CODEMETRICS* metrics);

// The symbology's name, or nullptr when the printer does not draw it.
const char* CodeName(const KRV_CODERECORD& code);

// The data of the functions below is in UTF-8 where utf8 is set (the engine agreed to send it
// so), else in Windows-1252.

// The symbol's extent in dots, unrotated: low 16 bits width, high 16 bits height.
int32_t CodeExtent(const KRV_CODERECORD& code, const char* data, int32_t length, bool utf8);

// 1 when the printer draws the data as given, -1 when it would refuse it or draw other data.
int32_t CodeDataVerdict(const KRV_CODERECORD& code, const char* data, int32_t length, bool utf8);

// How many characters of the data the field leaves out before and after what it writes (the
// printer draws Codabar's start and stop characters from the command and adds the EAN/UPC check
// digit itself): a serial number's mask covers only the characters written. 0 and 0 otherwise.
// False when the field writes the data in another form (UPC-E goes as the UPC-A number it stands
// for, MSI with its modulo 11 check digits, an Aztec rune's value without zeros in front, a
// PDF417 that goes as a picture), so that no mask of the printer's can step its digits as the
// engine counts them.
bool FieldTrim(const KRV_CODERECORD& code, const char* data, int32_t length, bool utf8, size_t& front, size_t& back);

// False for those symbologies and settings whose field writes the data in another form (see
// FieldTrim), whatever the data: the printer cannot step a counter shown in them.
bool CountsAsWritten(const KRV_CODERECORD& code);

// The field that draws the barcode with its corner at (x, y) (the corner the engine gives for
// the rotation): origin, module width, symbology command and data, ended by ^FS, and after it
// the label's character set again where the field changed it. Empty when the data is refused.
std::string CodeField(const KRV_CODERECORD& code, int dpi, int x, int y, const char* data, int32_t length, bool utf8);

// ^FH field data: '^', '~', '_' and bytes outside printable ASCII as _XX, so that no byte of the
// data starts a command of the printer; ended by ^FS.
std::string HexField(std::string_view data);

// A picture of one-bit rows (1 bits black, the first dot in a byte's high bit, bytesPerRow bytes
// a row) as ^GFA data, compressed; without its ^FO and ^FS.
std::string GraphicField(const uint8_t* bits, int bytesPerRow, int h);

} // namespace zpl
