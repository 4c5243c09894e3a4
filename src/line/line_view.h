// The pages of the line view and their data, read from the archive:
//
//   /                    Line: the stations, the period's counts and
//                        yields, yield per hour, the Pareto of failing
//                        steps, the latest runs (live)
//   /measurement/NAME    one measurement: n, mean, sd, limits, Cp, Cpk,
//                        histogram, individuals chart with rule breaks
//   /handset/ID          one handset (IMEI in any form ft takes, or serial)
//                        : its sessions and runs, measurements, files
//   /runs                the runs, filtered, paged, sorted (/runs.csv)
//   /measurement.csv/NAME  the values of a measurement as CSV
//   /file/SESSION/SEQ    an archived file's bytes, as ft --restore writes them
//   /session/ID/frames   a session's frames
//   /api/...             the same as JSON (/api/line, /api/measurement/NAME,
//                        /api/handset/ID, /api/runs, /api/session/ID/frames)
//   /search?q=...        to the handset, or the measurement, of that name
//
// Every page takes the period and the filters in its query and writes them
// into its links. The connection is the caller's, one per thread; every
// statement is a SELECT with its values as parameters.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "line_query.h"
#include "sql.h"

struct WebRequest {
  std::string path;  // decoded
  QueryParams params;
  std::int64_t now_ns = 0;
};

struct WebResponse {
  int status = 200;
  std::string type = "text/html; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

WebResponse serve_line_view(SqlConnection& db, const WebRequest& request);

// The stylesheet and the script of every page (/static/line.css,
// /static/line.js).
extern const char kLineCss[];
extern const char kLineJs[];
