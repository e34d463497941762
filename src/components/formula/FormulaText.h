// Numbers read from and written to texts, TEXT's format codes, and date serial numbers for the
// formula language. Nothing here depends on the process locale.
#pragma once
#include <QtCore/QString>
#include <cstdint>

namespace formula {

// The whole text (blanks around allowed) as a decimal number: optional sign, digits, one decimal
// separator (the first occurrence of decimal, or "."), optional exponent. An empty text is not a
// number here; the caller decides what it means.
bool ParseNumber(const QString& text, char16_t decimal, double& out);

// The number as the engine prints numbers: rounded to 10 decimals, "." as the point, no trailing
// zeros, no thousands separator ("2.5", "100", "0").
QString NumberToText(double d);

// Spreadsheet rounding: half away from zero, to digits decimals (negative: tens, hundreds...).
double RoundHalfAway(double d, int digits);

// TEXT's number format: "0" and "#" digit places, one "." decimal point, "," grouping in the
// integer part, "%" multiplies by 100, "\" or double quotes keep characters; everything else is
// copied. False when the value cannot be shown.
bool FormatNumber(double d, const QString& format, char16_t decimal, char16_t thousand, QString& out);

// True when format holds date or time codes (y, m, d, h, n, s in either case) outside quotes.
bool IsDateFormat(const QString& format);
// TEXT's date format on a date serial number: yyyy yy mm m dd d hh h nn n ss s.
bool FormatDate(double serial, const QString& format, QString& out);

// Date serial numbers count days since 30 December 1899 (spreadsheet dates), the fraction being
// the time of day in local wall-clock time.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d);
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d);
constexpr int64_t kSerialEpochDays = -25569; // DaysFromCivil(1899, 12, 30)
// The local time now as a serial number.
double NowSerial();
// Splits a serial number into its date and time parts; false when out of range.
bool SplitSerial(double serial, int64_t& y, unsigned& m, unsigned& d, int& hour, int& minute, int& second);
// The serial of a date, months and days outside their range carried over; false out of range.
bool SerialFromDate(double y, double m, double d, double& out);
// ISO 8601 week number of a serial date.
int IsoWeek(int64_t y, unsigned m, unsigned d);

} // namespace formula
