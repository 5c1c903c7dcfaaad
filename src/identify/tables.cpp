// SPDX-License-Identifier: MIT
#include "identify/tables.h"

namespace ortix {

// Constant data that identification code reads: rows keyed by exact byte length for raw files, and
// a list of short maker names. The lengths are all different but not sorted, so a lookup has to
// scan rather than bisect. One model may own several rows, as the DC20 does with 62464 and its
// double, 124928. Both arrays take their size from the header, so a new entry needs its count
// raised too: one too many does not compile, while one too few silently leaves a zero-length row
// or a null name at the end.
const raw_size_row raw_size_table[raw_size_rows] = {
    {62464, "Kodak", "DC20", 0},
    {124928, "Kodak", "DC20", 0},
    {311696, "ST Micro", "STV680 VGA", 0},
    {614400, "Kodak", "KAI-0340", 0},
    {787456, "Creative", "PC-CAM 600", 0},
    {1138688, "Minolta", "RD175", 0},
    {3840000, "Foculus", "531C", 0},
    {1447680, "AVT", "F-145C", 0},
    {1920000, "AVT", "F-201C", 0},
    {5067304, "AVT", "F-510C", 0},
    {10134608, "AVT", "F-510C", 0},
    {16157136, "AVT", "F-810C", 0},
    {6624000, "Pixelink", "A782", 0},
    {13248000, "Pixelink", "A782", 0},
    {6291456, "RoverShot", "3320AF", 0},
    {5939200, "OLYMPUS", "C770UZ", 0},
    {1581060, "NIKON", "E900", 1},
    {2465792, "NIKON", "E950", 1},
    {2940928, "NIKON", "E2100", 1},
    {4771840, "NIKON", "E990", 1},
    {4775936, "NIKON", "E3700", 1},
    {5869568, "NIKON", "E4300", 1},
    {5865472, "NIKON", "E4500", 1},
    {7438336, "NIKON", "E5000", 1},
    {1976352, "CASIO", "QV-2000UX", 1},
    {3217760, "CASIO", "QV-3*00EX", 1},
    {6218368, "CASIO", "QV-5700", 1},
    {7530816, "CASIO", "QV-R51", 1},
    {7684000, "CASIO", "QV-4000", 1},
    {4948608, "CASIO", "EX-S100", 1},
    {7542528, "CASIO", "EX-Z50", 1},
    {7753344, "CASIO", "EX-Z55", 1},
    {7426656, "CASIO", "EX-P505", 1},
    {9313536, "CASIO", "EX-P600", 1},
    {10979200, "CASIO", "EX-P700", 1},
    {3178560, "PENTAX", "Optio S", 1},
    {4841984, "PENTAX", "Optio S", 1},
    {6114240, "PENTAX", "Optio S4", 1},
    {12582980, "Sinar", "", 0},
};

// Tried in order; a later entry found in the make text wins over an earlier one.
const char* const maker_names[maker_name_count] = {
    "Canon",  "NIKON",   "EPSON",   "KODAK",  "Kodak", "OLYMPUS",
    "PENTAX", "MINOLTA", "Minolta", "Konica", "CASIO", "Sinar",
};

} // namespace ortix
