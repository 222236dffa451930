// Day numbers (Julian day numbers, as the xBase runtime counts dates) and date texts.
#pragma once

#include <cstdint>
#include <string>

namespace orva::xbase {

struct CivilDate {
  int year = 0;
  int month = 0;
  int day = 0;
};

// Julian day number of a proleptic Gregorian date; 0 for an invalid date.
int32_t julianFromCivil(int year, int month, int day);
CivilDate civilFromJulian(int32_t julian);

// Today's day number and the seconds of the day now, both in local time.
int32_t todayJulian();
double secondsOfDay();

// DTOC() under the calling thread's date format and century setting.
std::string dtoc(int32_t julian);

}  // namespace orva::xbase
