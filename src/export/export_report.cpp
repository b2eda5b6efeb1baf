/*
 * Formats export jobs as plain lines or as JSON, and tests text for control characters and UTF-8
 * form. Both reports walk the jobs in the order given and keep no state between calls. They differ
 * where a job has no reason: the text report leaves that part out, the JSON one writes null.
 */
#include "export/export_report.h"

#include "schedule/schedule_text.h"

namespace quirn {

namespace {

std::string JsonQuoted(std::string_view text) {
  std::string out;
  AppendJsonString(out, text);
  return out;
}

}  // namespace

bool IsPlainUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    const int length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    // The length is compared with what is left before any later byte is read, so a sequence cut
    // short at the end gives false and text[i + k] stays inside the text.
    if (length == 0 || i + length > text.size()) return false;
    char32_t code = c & (0xFF >> (length + 1));
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // A longer form of a small code is refused: E0 80 AF decodes to 0x2F, which is below 0x800.
    const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    // The C1 controls are controls too.
    if (code >= 0x80 && code < 0xA0) return false;
    i += static_cast<std::size_t>(length);
  }
  return true;
}

std::string ExportReportText(std::span<const ExportJob> jobs) {
  std::string text;
  for (const ExportJob& job : jobs) {
    text += "job " + std::to_string(job.number) + ": " + job.description + ": " +
            std::string(FidelityName(job.judgement.fidelity));
    if (!job.judgement.why.empty()) text += ": " + job.judgement.why;
    text += "\n";
  }
  return text;
}

std::string ExportReportJson(std::span<const ExportJob> jobs) {
  if (jobs.empty()) return "[]\n";
  std::string text = "[\n";
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const ExportJob& job = jobs[i];
    // The comma depends on the index because JSON allows none after the last element.
    text += "  {\"job\": " + std::to_string(job.number) +
            ", \"description\": " + JsonQuoted(job.description) +
            ", \"fidelity\": " + JsonQuoted(FidelityName(job.judgement.fidelity)) + ", \"why\": " +
            (job.judgement.why.empty() ? std::string("null") : JsonQuoted(job.judgement.why)) +
            "}" + (i + 1 < jobs.size() ? "," : "") + "\n";
  }
  return text + "]\n";
}

}  // namespace quirn
