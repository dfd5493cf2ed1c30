// Model codes of the array units that the SCSI identity decoder recognises
// in the standard INQUIRY page and that are not written into its rows: the
// two-digit serial prefixes of the modular arrays and the model-number
// prefixes of the W arrays (bytes 36-37 of the standard page).
#pragma once

inline constexpr const char *INQ_MODULAR_PREFIXES[] = {"91", "92", "93", "95"};
inline constexpr const char *INQ_WMODEL_PREFIXES[] = {"W5", "W6"};
