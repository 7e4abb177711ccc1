#pragma once
// Start-up loading of the shipped colour and tone tables from the application resources.
// Thread contract: reentrant (each call fills only the table it is given).

#include "imaging/ColorMatch.h"

#include <cstdint>

namespace rq {

inline constexpr const char* kFlatbedColorTableName = "norvik32_fb";
inline constexpr const char* kFeederColorTableName = "norvik32_adf";
inline constexpr const char* kColorTableType = "bmp";
inline constexpr const char* kGrayGammaTableName = "GAMATbl_norvik";
inline constexpr const char* kGrayGammaTableType = "txt";

// InitColorMatch, then loads resource "<name>.bmp" when it exists and is usable. True when loaded;
// false leaves the table unloaded, so colour rows pass through unchanged.
bool loadColorMatchResource(ColorMatchTable* table, const char* name);

// Zeroes the table, then fills it from "GAMATbl_norvik.txt" (identity when the file is missing).
bool loadGrayGammaResource(uint8_t* table);

} // namespace rq
