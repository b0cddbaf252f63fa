#include "cli/exports.h"

namespace solvane::cli {
namespace {

std::string csv_field(const std::optional<std::string>& value) {
  std::string out = "\"";
  if (value) {
    for (char c : *value) {
      if (c == '"') out += '"';
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string xml_escape(const std::optional<std::string>& value) {
  std::string out;
  if (!value) return out;
  for (char c : *value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

void append_row(std::string& out, const std::optional<std::string>& a, const std::optional<std::string>& b,
                const std::optional<std::string>& c) {
  out += "<Row>";
  for (const auto* value : {&a, &b, &c}) {
    out += "<Cell><Data ss:Type=\"String\">";
    out += xml_escape(*value);
    out += "</Data></Cell>";
  }
  out += "</Row>";
}

}  // namespace

std::string to_csv(const std::vector<lib::BulkItem>& items) {
  // The header's line feed, then the rows joined by line feeds.
  std::string out = "url,channel_id,error\n";
  for (const auto& item : items) {
    if (&item != &items.front()) out += '\n';
    out += csv_field(item.url);
    out += ',';
    out += csv_field(item.channel_id);
    out += ',';
    out += csv_field(item.error);
  }
  return out;
}

std::string to_spreadsheet(const std::vector<lib::BulkItem>& items) {
  std::string out =
      "<?xml version=\"1.0\"?>"
      "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
      "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">"
      "<Worksheet ss:Name=\"Channel IDs\"><Table>";
  append_row(out, std::string("url"), std::string("channel_id"), std::string("error"));
  for (const auto& item : items) append_row(out, item.url, item.channel_id, item.error);
  out += "</Table></Worksheet></Workbook>";
  return out;
}

}  // namespace solvane::cli
