#include "PrometheusText.h"

namespace mavstorage {

namespace {

std::string Escaped(std::string_view text, bool quote) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '"' && quote)
      out += "\\\"";
    else
      out += c;
  }
  return out;
}

}  // namespace

std::string PrometheusLabelValue(std::string_view value) { return Escaped(value, true); }

std::string PrometheusHelpText(std::string_view text) { return Escaped(text, false); }

void PrometheusText::Metric(const std::string& name, const char* type, std::string_view help) {
  m_name = name;
  m_out << "# HELP " << name << ' ' << PrometheusHelpText(help) << '\n' << "# TYPE " << name << ' ' << type << '\n';
}

void PrometheusText::SampleName(const MetricLabels& labels) {
  m_out << m_name;
  if (labels.empty()) return;
  m_out << '{';
  const char* separator = "";
  for (const auto& label : labels) {
    m_out << separator << label.first << "=\"" << PrometheusLabelValue(label.second) << '"';
    separator = ",";
  }
  m_out << '}';
}

void PrometheusText::Sample(const MetricLabels& labels, uint64_t value) {
  SampleName(labels);
  m_out << ' ' << value << '\n';
}

}  // namespace mavstorage
