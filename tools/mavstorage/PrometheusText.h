// The Prometheus text exposition format, as node_exporter's textfile collector reads it: each
// metric's HELP and TYPE lines, then its samples, with label values and help text escaped.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mavstorage {

using MetricLabels = std::vector<std::pair<std::string, std::string>>;  // name, UTF-8 value

// A label value: backslash, double quote and line feed as \\, \" and \n.
std::string PrometheusLabelValue(std::string_view value);
// HELP text: backslash and line feed as \\ and \n (a quote stays).
std::string PrometheusHelpText(std::string_view text);

class PrometheusText {
 public:
  explicit PrometheusText(std::ostream& out) : m_out(out) {}

  // Starts a metric; its samples follow before the next one starts. type: "gauge", ...
  void Metric(const std::string& name, const char* type, std::string_view help);
  void Sample(const MetricLabels& labels, uint64_t value);
  void Sample(uint64_t value) { Sample(MetricLabels{}, value); }

 private:
  void SampleName(const MetricLabels& labels);

  std::ostream& m_out;
  std::string m_name;
};

}  // namespace mavstorage
