/*
 * Renders a GameSnapshot and the HTTP answer counts as Prometheus exposition text. MetricsWriter
 * appends to one string: each metric gets its HELP and TYPE lines from Head, then one or more
 * samples. FormatMetrics calls it in a fixed order, and Take hands over the text.
 * HttpRequestCounts is written by web threads with relaxed atomics and is only read here.
 */
#include "app/metrics/MetricsText.h"

#include <cstdio>

namespace {

std::string Number(double value) {
  char text[64];
  // %.17g keeps enough digits to read back the same double; whole counts print plainly, so 42
  // prints as 42.
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

class MetricsWriter {
 public:
  void Head(const char* name, const char* type, const char* help) {
    out_ += "# HELP ";
    out_ += name;
    out_ += ' ';
    out_ += help;
    out_ += "\n# TYPE ";
    out_ += name;
    out_ += ' ';
    out_ += type;
    out_ += '\n';
  }
  void Sample(const std::string& name, double value, const std::string& labels = {}) {
    out_ += name;
    // Labels arrive preformatted as name="value" and are wrapped in braces only when present.
    if (!labels.empty()) out_ += "{" + labels + "}";
    out_ += ' ';
    out_ += Number(value);
    out_ += '\n';
  }
  void Gauge(const char* name, const char* help, double value) {
    Head(name, "gauge", help);
    Sample(name, value);
  }
  void Counter(const char* name, const char* help, double value) {
    Head(name, "counter", help);
    Sample(name, value);
  }
  // One sample per label value: `keys[i]` labels `values[i]`.
  template <std::size_t N>
  void LabelledCounter(const char* name, const char* help, const char* label, const std::array<const char*, N>& keys,
                       const std::array<std::uint64_t, N>& values) {
    Head(name, "counter", help);
    for (std::size_t i = 0; i < N; ++i) {
      // Example: label reason, key urgent_data and value 3 write
      // quellmoor_clients_given_up_total{reason="urgent_data"} 3.
      Sample(name, static_cast<double>(values[i]), std::string(label) + "=\"" + keys[i] + "\"");
    }
  }
  template <std::size_t N>
  void HistogramOf(const char* name, const char* help, const std::array<double, N>& bounds, const Histogram<N>& h) {
    Head(name, "histogram", help);
    // Buckets are stored per range but exposed cumulatively: counts {2,3,0} print as 2, 5, 5.
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < N; ++i) {
      cumulative += h.buckets[i];
      Sample(std::string(name) + "_bucket", static_cast<double>(cumulative), "le=\"" + Number(bounds[i]) + "\"");
    }
    // +Inf takes the full count, which also includes observations above the last bound that
    // Observe put in no bucket.
    Sample(std::string(name) + "_bucket", static_cast<double>(h.count), "le=\"+Inf\"");
    Sample(std::string(name) + "_sum", h.sum);
    Sample(std::string(name) + "_count", static_cast<double>(h.count));
  }
  // Moves the text out, so call it once, at the end.
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

}  // namespace

void HttpRequestCounts::Count(int code) {
  // The index of 500 is the default, so a code not in kCodes, such as 418, is counted as 500; the
  // second loop replaces it on an exact match.
  std::size_t index = 0;
  for (std::size_t i = 0; i < kCodes.size(); ++i) {
    if (kCodes[i] == 500) index = i;  // anything unknown
  }
  for (std::size_t i = 0; i < kCodes.size(); ++i) {
    if (kCodes[i] == code) index = i;
  }
  // Relaxed order is used: each counter stands alone, and no other data is published through it.
  counts_[index].fetch_add(1, std::memory_order_relaxed);
}

std::string FormatMetrics(const GameSnapshot& s, const HttpRequestCounts& http) {
  MetricsWriter w;
  w.Gauge("quellmoor_players_connected", "Clients connected and served now.", s.playersConnected);
  w.Gauge("quellmoor_slots_used", "Player slots handed out in the current slot round.", s.slotsUsed);
  // A snapshot's round starts at 1, so the first round is counted.
  w.Counter("quellmoor_slot_rounds_total", "Slot rounds begun since the start, the first included.", s.round);
  w.Counter("quellmoor_ticks_total", "Game ticks run.", static_cast<double>(s.totals.ticks));
  w.HistogramOf("quellmoor_tick_duration_seconds", "Time the game thread spent in one tick.", kTickBuckets,
                s.totals.tickDuration);
  w.Counter("quellmoor_frames_received_total", "Complete frames received from clients.",
            static_cast<double>(s.traffic.framesReceived));
  w.Counter("quellmoor_received_bytes_total", "Bytes received from clients.",
            static_cast<double>(s.traffic.bytesReceived));
  w.Counter("quellmoor_frames_sent_total", "Framed packets sent to clients.", static_cast<double>(s.traffic.framesSent));
  w.Counter("quellmoor_sent_bytes_total", "Bytes the system accepted for clients.",
            static_cast<double>(s.traffic.bytesSent));
  w.LabelledCounter("quellmoor_clients_given_up_total", "Clients the server gave up, by reason.", "reason",
                    kGiveUpReasons, s.totals.givenUp);
  w.LabelledCounter("quellmoor_map_saves_total", "Map saves finished, by result.", "result",
                    std::array<const char*, 2>{"ok", "failed"}, s.totals.saves);
  w.HistogramOf("quellmoor_map_save_duration_seconds", "Time from a save's start until the map file was durable.",
                kSaveBuckets, s.totals.saveDuration);
  w.Counter("quellmoor_map_changes_total", "Tiles written by paint commands.", static_cast<double>(s.totals.mapChanges));
  w.LabelledCounter("quellmoor_characters_stored_total", "Created characters written to the character file, by result.",
                    "result", std::array<const char*, 2>{"stored", "failed"}, s.totals.charactersStored);
  w.LabelledCounter("quellmoor_logins_total", "Logins answered, by result: ok, or refused (nothing sent, closed).",
                    "result", std::array<const char*, 2>{"ok", "refused"}, s.totals.logins);
  w.LabelledCounter("quellmoor_login_refusals_total", "Refused logins, by reason.", "reason", kLoginRefusalReasons,
                    s.totals.loginRefusals);
  w.Gauge("quellmoor_login_checks_queued", "Login checks waiting for or running on the worker.", s.loginChecksQueued);
  // Written as 1 or 0, since a gauge carries a number.
  w.Gauge("quellmoor_checked_logins", "1 when logins are checked against the character file, 0 with --unchecked-logins.",
          s.checkedLogins ? 1 : 0);
  constexpr std::size_t kCodeCount = HttpRequestCounts::kCodes.size();
  // codeText owns the strings that codeKeys point into, so it must live until LabelledCounter has
  // written them.
  std::array<std::string, kCodeCount> codeText;
  std::array<const char*, kCodeCount> codeKeys{};
  std::array<std::uint64_t, kCodeCount> codeCounts{};
  for (std::size_t i = 0; i < kCodeCount; ++i) {
    codeText[i] = std::to_string(HttpRequestCounts::kCodes[i]);
    codeKeys[i] = codeText[i].c_str();
    codeCounts[i] = http.Get(i);
  }
  w.LabelledCounter("quellmoor_http_requests_total", "HTTP requests answered, by status code.", "code", codeKeys,
                    codeCounts);
  return w.Take();
}
