// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "list_text.h"

#include <cstdio>

#include "json_text.h"

namespace korva_cli {

// Turns the figures of -l into text, as a table or as JSON lines, for single files and for the
// totals alike. ListHeader and ListRow must keep the same column widths, or the headings no longer
// stand over their figures.
std::string ListHeader() {
  char row[160];
  std::snprintf(row, sizeof row, "%8s %4s %2s %10s %12s %12s %12s %7s %7s  %s\n", "rate", "bits",
                "ch", "seconds", "samples", "sample bytes", "compressed", "ratio", "check", "name");
  return row;
}

std::string ListRow(const ListFigures& f, const std::string& rate, const std::string& bits,
                    const std::string& channels, const std::string& name) {
  char seconds[32] = "-";
  if (f.timed) std::snprintf(seconds, sizeof seconds, "%.3f", f.seconds);
  char ratio[32] = "-";
  // An empty stream keeps the "-", as there is nothing to divide by; 250 bytes for 1000 give
  // "25.0%".
  if (f.dataLength > 0) {
    std::snprintf(ratio, sizeof ratio, "%.1f%%",
                  100.0 * static_cast<double>(f.compressed) / static_cast<double>(f.dataLength));
  }
  char row[160];
  std::snprintf(row, sizeof row, "%8s %4s %2s %10s %12llu %12llu %12llu %7s %7s  ", rate.c_str(),
                bits.c_str(), channels.c_str(), seconds, static_cast<unsigned long long>(f.samples),
                static_cast<unsigned long long>(f.dataLength),
                static_cast<unsigned long long>(f.compressed), ratio, f.check);
  // The name is added outside the fixed buffer, which would cut a long one short.
  return row + name + "\n";
}

std::string ListJson(const ListFigures& f, const std::string& head) {
  JsonObject o(head);
  if (f.timed) {
    o.Number("seconds", f.seconds);
  } else {
    // An unknown duration is null, which a reader can tell from a real 0.
    o.Null("seconds");
  }
  o.Integer("samples", f.samples);
  o.Integer("data_length", f.dataLength);
  o.Integer("compressed_size", f.compressed);
  // A fraction here, not the table's percentage: 250 bytes for 1000 give 0.25.
  o.Number("ratio", f.dataLength > 0
                        ? static_cast<double>(f.compressed) / static_cast<double>(f.dataLength)
                        : 0.0);
  return o.Close();
}

}  // namespace korva_cli
