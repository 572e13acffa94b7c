// SPDX-License-Identifier: MIT
#include "platform/driver/driver_trace.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace fossilkit::driver {

// Turns driver calls and port bytes into trace text, and folds repeats so a trace stays short. The
// driver formats each call twice with FormatCall, blanked as the key and in full as the text, and
// CallFolder::Add compares keys but writes texts. ByteLines cuts the byte stream into lines of
// fixed length. Both classes hold back what is not yet finished, so Flush has to come last, or the
// closing count or the last few bytes are lost.
std::optional<TraceTime> ParseTraceTime(std::string_view name) {
  if (name == "load") return TraceTime::kSinceLoad;
  if (name == "wall") return TraceTime::kWall;
  return std::nullopt;
}

std::optional<TraceWhat> ParseTraceWhat(std::string_view name) {
  if (name == "calls") return TraceWhat{.calls = true, .bytes = false};
  if (name == "bytes") return TraceWhat{.calls = false, .bytes = true};
  if (name == "all") return TraceWhat{};
  return std::nullopt;
}

std::string TraceStamp(TimePoint epoch, TraceTime time) {
  if (time == TraceTime::kWall) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        now - std::chrono::system_clock::from_time_t(seconds))
                        .count();
    // localtime_r fills this local tm instead of a shared static one, so threads can stamp lines
    // at the same time.
    std::tm local{};
    localtime_r(&seconds, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
    char text[48];
    std::snprintf(text, sizeof text, "%s.%06lld", date, static_cast<long long>(us));
    return text;
  }
  const auto us =
      std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - epoch).count();
  // The fraction is padded to six digits: 2000042 microseconds read "+2.000042", not "+2.42".
  char text[32];
  std::snprintf(text, sizeof text, "+%lld.%06lld", static_cast<long long>(us / 1000000),
                static_cast<long long>(us % 1000000));
  return text;
}

std::string FormatPortEvent(const std::string& stamp, uint16_t port, std::string_view what) {
  std::string line = stamp + " port " + std::to_string(port) + " ";
  line += what;
  return line;
}

std::string FormatBytes(std::span<const uint8_t> bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string hex;
  std::string shown;
  hex.reserve(bytes.size() * 3);
  shown.reserve(bytes.size());
  for (uint8_t b : bytes) {
    hex.push_back(' ');
    hex.push_back(digits[b >> 4]);
    hex.push_back(digits[b & 0xF]);
    // Only 20h to 7Eh show as themselves; control bytes, DEL and bytes from 80h up become dots, so
    // the line stays plain ASCII.
    shown.push_back(b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.');
  }
  return std::to_string(bytes.size()) + ":" + hex + " |" + shown + "|";
}

namespace {

// A register word, its low byte blanked when it is the data a call carries.
void AppendWord(std::string& text, const char* name, uint16_t word, bool blank) {
  char part[16];
  if (blank) {
    // The high byte stays, as it can still tell calls apart: AX 0141h becomes "AX=01__".
    std::snprintf(part, sizeof part, " %s=%02X__", name, word >> 8);
  } else {
    std::snprintf(part, sizeof part, " %s=%04X", name, word);
  }
  text += part;
}

}  // namespace

std::string FormatCall(const char* service, const machine::CpuRegs& in, const machine::CpuRegs* out,
                       CarriedByte blank) {
  char head[32];
  std::snprintf(head, sizeof head, "call %02Xh %-12s in", in.ah(), service);
  std::string text = head;
  AppendWord(text, "AX", in.ax, blank == CarriedByte::kInAl);
  AppendWord(text, "BX", in.bx, false);
  AppendWord(text, "CX", in.cx, false);
  AppendWord(text, "DX", in.dx, false);
  char pointer[24];
  std::snprintf(pointer, sizeof pointer, " ES:DI=%04X:%04X", in.es, in.di);
  text += pointer;
  if (out == nullptr) return text + " -> did not return";
  text += " ->";
  AppendWord(text, "AX", out->ax, blank == CarriedByte::kOutAl);
  AppendWord(text, "BX", out->bx, false);
  AppendWord(text, "CX", out->cx, false);
  AppendWord(text, "DX", out->dx, false);
  return text;
}

// Keys A B C A B C X write A, B and C; the second A starts a cycle of 3, B and C add to it, and X
// first closes it with "3 more calls", then gets its own line.
void CallFolder::Add(const std::string& stamp, const std::string& key, const std::string& text,
                     std::vector<std::string>& lines) {
  const bool first = last_stamp_.empty();
  // A repeat inside a cycle counts towards the cycle and leaves position_ alone, so A B A A B
  // still folds.
  if (!first && key == last_key_) {
    ++(cycle_ != 0 ? cycled_ : more_);
    other_bytes_ = other_bytes_ || text != last_text_;
    last_stamp_ = stamp;
    return;
  }
  if (cycle_ != 0) {
    const size_t next = (position_ + 1) % cycle_;
    // The cycle's keys are the last cycle_ entries of recent_, which does not grow while calls
    // fold, so this index stays valid.
    if (key == recent_[recent_.size() - cycle_ + next]) {
      position_ = next;
      ++cycled_;
      last_key_ = key;
      last_stamp_ = stamp;
      return;
    }
  }
  // Must run before the fields below are overwritten: the closing line carries the stamp of the
  // run's latest call.
  if (!first) EndRun(lines);
  last_key_ = key;
  last_text_ = text;
  last_stamp_ = stamp;
  // A call shown a few runs back starts that cycle over again.
  for (size_t length = 2; length <= std::min(recent_.size(), kLongestCycle); ++length) {
    if (recent_[recent_.size() - length] == key) {
      cycle_ = length;
      position_ = 0;
      cycled_ = 1;
      return;
    }
  }
  lines.push_back(stamp + " " + text);
  recent_.push_back(key);
  if (recent_.size() > kLongestCycle) recent_.pop_front();
}

void CallFolder::EndRun(std::vector<std::string>& lines) {
  if (cycle_ != 0) {
    lines.push_back(last_stamp_ + " ... the last " + std::to_string(cycle_) +
                    " kinds of call over and over: " + std::to_string(cycled_) +
                    (cycled_ == 1 ? " more call" : " more calls"));
    cycle_ = 0;
    cycled_ = 0;
    // With the keys gone, the next calls are written in full before a new cycle can be found.
    recent_.clear();
  } else if (more_ != 0) {
    lines.push_back(last_stamp_ + " ... " + std::to_string(more_) +
                    (more_ == 1 ? " more time" : " more times") +
                    (other_bytes_ ? ", with other bytes" : ""));
  }
  more_ = 0;
  other_bytes_ = false;
}

void CallFolder::Flush(std::vector<std::string>& lines) {
  if (!last_stamp_.empty()) EndRun(lines);
  last_stamp_.clear();
  last_key_.clear();
  recent_.clear();
}

void ByteLines::Add(const std::string& stamp, std::string_view prefix,
                    std::span<const uint8_t> bytes, std::vector<std::string>& lines) {
  while (!bytes.empty()) {
    // Stamp and prefix are taken only when a line starts; bytes added to a part-filled line go out
    // under the earlier ones.
    if (pending_.empty()) {
      stamp_ = stamp;
      prefix_ = prefix;
    }
    // At most what the line has room for: with 10 bytes pending, 20 more give 6 to this line and
    // leave 14 pending.
    const size_t taken = std::min(bytes.size(), kBytesPerLine - pending_.size());
    pending_.insert(pending_.end(), bytes.begin(),
                    bytes.begin() + static_cast<std::ptrdiff_t>(taken));
    bytes = bytes.subspan(taken);
    if (pending_.size() == kBytesPerLine) Flush(lines);
  }
}

void ByteLines::Flush(std::vector<std::string>& lines) {
  if (pending_.empty()) return;
  lines.push_back(stamp_ + " " + prefix_ + " " + FormatBytes(pending_));
  pending_.clear();
}

}  // namespace fossilkit::driver
