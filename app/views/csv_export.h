// The dashboard as CSV text: the header "range,period,pillar,metric,dimension,id,label,value",
// then for each of the periods today, month and total its 51 plain figures, its 12 tier rows and
// 5 cost rows, one row per top rule and one per top memory item, always in that order (an empty
// store gives the header and 204 rows). After the rows of all three periods come, per period in
// the same order, the two instants it counts between (pillar "period", starts_at and ends_at, in
// the user's local time with its offset, empty for the whole time) and the mail waiting for the
// AI (privacy, ai_waiting). Each value is the figure of the record as the screen shows it; a
// change against an earlier count of 0 is written 0 when nothing came now either, NaN for a rise
// from nothing. Lines end with one line feed, the last line without; no byte-order mark.
#pragma once

#include <string>
#include <string_view>

namespace tandrel {

struct DashboardOverviewDto;

// One cell as a spreadsheet reads it back unchanged: an empty text stays empty; a text with a
// comma, a double quote, a line feed or a carriage return, or one with a formula start, is
// enclosed in double quotes with its quotes doubled, and a formula start gets a leading "'"
// inside the quotes so that it is never evaluated; any other text is written as it is. A formula
// start is a leading tab or carriage return, or "=", "+", "-" or "@" or their full-width forms
// after any leading spaces, no-break or ideographic spaces, tabs and line breaks. Never fails.
std::string csv_escape_field(std::string_view text);

// The CSV text of the overview. The range (as received) is echoed, escaped, in the first column
// of every row; it does not select periods: all three are always written. Never fails.
std::string export_dashboard_csv(const DashboardOverviewDto& overview, std::string_view range);

}  // namespace tandrel
