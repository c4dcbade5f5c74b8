#pragma once
// SQL functions of the program's own, installed on every connection to a store.
//
// line_groups(item_id, cost, sku, name, variant, quantity, subtotal, again, place, at, sale_id,
//             idx, shared)
//   An aggregate: the lines it is given added up by (item_id, cost, sku, name, variant), as
//   `GROUP BY item_id, cost, sku, name, variant` with SUM(quantity), SUM(subtotal), COUNT(*),
//   COUNT(*) - SUM(again) and the at, sale_id and idx of the line with the smallest place would,
//   in the order that GROUP BY gives. The answer is one JSON text: twelve arrays, a column after
//   another (item_id, sku, name, variant, cost, q, sub, n, s, at, sale_id, idx). A group's sale_id
//   is null unless its `at` is among `shared` (a JSON array of seconds, the same on every row).
//
//   A year of a shop's lines is tens of thousands of rows grouped into as many groups as it sold
//   products; SQLite groups by sorting every row, which took most of a long report's time. This
//   adds them up in one pass.
//
// group_rows(spec, v1, v2, ...)
//   An aggregate: `spec` gives a letter for each value after it: k (a key to group by), + (SUM),
//   < (MIN) or > (MAX). The answer is one JSON text: an array of rows in the order GROUP BY on the
//   keys gives, each row the values in the order given (a key's value, or its group's sum, least
//   or greatest) followed by the group's count of rows. A period's sales grouped by day, hour,
//   seller or customer are added up in one pass as well.
struct sqlite3;

namespace vorna {

// Returns SQLite's result code.
int install_report_functions(sqlite3* db);

}  // namespace vorna
