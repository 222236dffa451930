// Day numbers (Julian day numbers, as the xBase runtime counts dates), time stamps and date
// texts, with the reference runtime's rules for every date format.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orva::xbase {

struct CivilDate {
  int year = 0;
  int month = 0;
  int day = 0;
};

// Julian day number of a proleptic Gregorian date (years 0..9999); 0 for an invalid date.
int32_t julianFromCivil(int year, int month, int day);
// The civil date of a day number; all zero before 0000-01-01 (1721060).
CivilDate civilFromJulian(int32_t julian);

// Today's day number and the seconds of the day now, both in local time.
int32_t todayJulian();
double secondsOfDay();

// DTOS(): "YYYYMMDD"; 8 blanks for the empty date (julian <= 0); "00000000" for day numbers
// before year 0 or after 9999.
std::string dtos(int32_t julian);
// STOD() of a text: the runtime reads 8 characters (texts shorter than 7 give the empty date);
// invalid dates give 0.
int32_t stod(std::string_view text);
// DTOC() under the calling thread's date format and century setting.
std::string dtoc(int32_t julian);
// The date as text in an explicit format (hb_dateFormat): D, M and Y runs replaced by the
// digits, at most 10 characters.
std::string formatDate(int32_t julian, std::string_view format);
// CTOD() under the thread's date format and epoch; an explicit format variant.
int32_t ctod(std::string_view text);
int32_t ctod(std::string_view text, std::string_view format, int epoch);

// Day of week, 1 = Sunday .. 7; 0 for the empty date.
int dow(int32_t julian);
// "Monday" ...; "" for 0. Month names 1..12.
std::string_view dayName(int dow);
std::string_view monthName(int month);

// ---- time stamps (day number + milliseconds of the day) --------------------------------------

constexpr int32_t kMillisPerDay = 86400000;

// "YYYY-MM-DD HH:MM:SS.fff" (HB_TSTOSTR); date part blank-free zeros for julian 0 ("0000-00-00")
// unless `timeOnlyWhenNoDate` and julian is 0, which gives "HH:MM:SS.fff".
std::string timestampToIso(int32_t julian, int32_t millis, bool timeOnlyWhenNoDate = false);
// "YYYYMMDDHHMMSSfff" (HB_TTOS).
std::string timestampToStr(int32_t julian, int32_t millis);
// HB_STOT(): "YYYYMMDD[HHMM[SS[fff]]]" with or without separators; false when not a time stamp.
bool strToTimestamp(std::string_view text, int32_t& julian, int32_t& millis);
// Time text "hh[:mm[:ss[.fff]]]" -> milliseconds; -1 when malformed.
int32_t timeToMillis(std::string_view text);
// The runtime's default text of a time stamp: DTOC() of the date and the time as
// "hh:mm:ss.fff" (or the time alone for julian 0).
std::string timestampToText(int32_t julian, int32_t millis);

}  // namespace orva::xbase
