// Reading the archive back: the handsets seen, one handset's sessions and
// runs, and the newest archived file of a kind for a handset.
//
// A HANDSET argument of 14 to 17 digits, or the IMEI display's dashed form,
// is an IMEI in one of the forms ft prints or takes: 14 digits (TAC, FAC,
// SNR) name the handset; 15 are the IMEI with its check digit; 16 the IMEI
// with the software version (as the IMEI entry takes them); 17 the digits of
// the display (TAC FAC SNR SVN CD: the reports, the summary, {imei}). Any
// other argument is a serial number. Texts come back whole, for the caller
// to print.
#pragma once

#include <cstdint>
#include <string>

#include "sql.h"

// The text of `ft --history [HANDSET]` (`handset` "" for all), or its JSON
// form. `spooled` records of this station still wait in its spool for the
// server `db` is on: said under the list (in the JSON, spooled_records).
// The sessions of a simulated handset are shown only `with_simulated`; else
// how many were left out is said (simulated_sessions_not_shown).
// False with the reason in `error`.
bool history_report(SqlConnection& db, const std::string& handset, bool json, std::string* out, std::string* error,
                    std::int64_t spooled = 0, const std::string& spool_path = "", bool with_simulated = false);

// The file kinds --restore takes (file_kind:: names).
bool is_file_kind(const std::string& kind);

// Writes the newest archived file of `kind` for `handset` to `path`, byte
// for byte; `message` is what to tell the operator (the error when false).
// A simulated handset's files are taken only `with_simulated`.
bool restore_file(SqlConnection& db, const std::string& kind, const std::string& handset, const std::string& path,
                  std::string* message, bool with_simulated = false);
