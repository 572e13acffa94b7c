// SPDX-License-Identifier: MIT
#include "platform/driver/port_spec.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <set>

#include "platform/driver/port_kinds.h"

namespace fossilkit::driver {
namespace {

// Turns the text of a port map into entries and back. A map is split at ';' into assignments, each
// assignment at its first '=' into a key and a SPEC, and the SPEC's kind picks the row whose
// parser reads the rest. SPEC errors start as std::invalid_argument and are rethrown as PortError
// once the port number is known. An unknown kind or a missing "N=" also goes through a search for
// the nearest kind name, so the message can suggest a correction.
constexpr int kHighestPort = 0x7FFF;  // the library's port is a signed 16-bit value

// The whole text must be a number from 0 to `max`: from_chars stops at the first non-digit, so
// "12x" fails on the end check. `value` may be changed even when the result is false, as with
// 40000 against a `max` of 32767.
bool ParseNumber(std::string_view text, long max, long& value) {
  if (text.empty() || text.size() > 10) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= 0 && value <= max;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  // The cast matters: tolower is undefined for the negative values a plain char can hold.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Letters added, dropped, changed or swapped with the next one.
size_t EditDistance(std::string_view a, std::string_view b) {
  // `d[i][j]` is the distance between the first i letters of `a` and the first j of `b`; row and
  // column 0 are pure drops and additions.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // A swap counts as one slip, not two: for "pyt" against "pty", d[3][3] becomes d[1][1] + 1 =
      // 1.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// The kind a user most likely meant by `kind`: socat's "pty,link=PATH", the
// start of a name ("tcp-l"), or a slip of a letter or two ("tcp4", "tpc").
// Empty when nothing is near.
std::string NearMiss(std::string_view kind, std::string_view rest, bool has_rest) {
  const std::string lower = Lower(kind);
  if (lower.empty()) return {};
  if (const size_t comma = lower.find(','); comma != std::string::npos) {
    const PortKindRow* row = FindPortKind(lower.substr(0, comma));
    if (row == nullptr) return {};
    const size_t link = lower.find("link=");
    if (link == std::string::npos) return std::string(row->name);
    // The position found in the lower-case copy fits `kind` too, since lowering keeps the length;
    // cutting from `kind` keeps the path's own case.
    const std::string_view path = kind.substr(link + 5);
    return std::string(row->name) + ":" + std::string(path.substr(0, path.find(',')));
  }
  const PortKindRow* best = nullptr;
  size_t best_distance = 3;  // more than two slips is another word
  for (const PortKindRow& row : PortKinds()) {
    // A prefix wins at once over any closer spelling found so far, but needs two letters, as one
    // would match too easily.
    if (lower.size() >= 2 && StartsWith(row.name, lower)) {
      best = &row;
      break;
    }
    const size_t distance = EditDistance(lower, row.name);
    // Strictly less, so among equally near names the earlier row is kept.
    if (distance < best_distance) {
      best = &row;
      best_distance = distance;
    }
  }
  if (best == nullptr) return {};
  return std::string(best->name) + (has_rest ? ":" + std::string(rest) : "");
}

}  // namespace

namespace {

// ":paced" at the end of the text after "NAME:", or "paced" as all of it,
// taken off.
bool TakePacedOption(std::string_view& rest, bool& has_rest) {
  constexpr std::string_view kPaced = "paced";
  // With the option gone nothing follows the name, so the kind's parser must see "NAME" alone, not
  // "NAME:" with empty text.
  if (has_rest && rest == kPaced) {
    rest = {};
    has_rest = false;
    return true;
  }
  // The ':' is required: "2323:paced" becomes "2323", while "2323paced" stays whole for the kind's
  // parser to judge.
  if (rest.size() > kPaced.size() && rest.ends_with(kPaced) &&
      rest[rest.size() - kPaced.size() - 1] == ':') {
    rest.remove_suffix(kPaced.size() + 1);
    return true;
  }
  return false;
}

}  // namespace

PortSpec ParsePortSpec(std::string_view text) {
  PortSpec spec;
  spec.text = std::string(text);
  if (text.empty()) throw std::invalid_argument("empty");
  // ';' separates the entries of a port map, so a SPEC holding one could not be passed on in a
  // map.
  if (text.find(';') != std::string_view::npos) throw std::invalid_argument("\";\" is not allowed");
  // Tested before the split at ':', so a device path may contain colons.
  if (text.front() == '/') {  // a device by its path, as serial programs take it
    spec.kind = PortKind::kSerial;
    spec.path = std::string(text);
    return spec;
  }
  const size_t colon = text.find(':');
  const std::string_view kind = text.substr(0, colon);
  bool has_rest = colon != std::string_view::npos;
  std::string_view rest = has_rest ? text.substr(colon + 1) : std::string_view();
  const PortKindRow* row = FindPortKind(kind);
  if (row == nullptr) {
    const std::string near = NearMiss(kind, rest, has_rest);
    throw std::invalid_argument("unknown kind \"" + std::string(kind) + "\"" +
                                (near.empty() ? "" : " (did you mean " + near + "?)") +
                                "; the kinds are " + PortKindNames());
  }
  spec.kind = row->kind;
  // Taken off before the row parses. For a kind without the option the text stays as it is, and
  // its parser sees "paced" like any other text.
  if (row->pace_option) spec.paced = TakePacedOption(rest, has_rest);
  row->parse(rest, has_rest, spec);
  return spec;
}

// A valid SPEC is its own suggestion, which serves the user who only forgot "N=". A corrected one
// is not parsed again, so its rest may still be wrong.
std::string SuggestedSpec(std::string_view text) {
  try {
    ParsePortSpec(text);
    return std::string(text);
  } catch (const std::invalid_argument&) {
  }
  const size_t colon = text.find(':');
  const bool has_rest = colon != std::string_view::npos;
  if (FindPortKind(text.substr(0, colon)) != nullptr)
    return {};  // the kind is right, the rest is not
  return NearMiss(text.substr(0, colon), has_rest ? text.substr(colon + 1) : std::string_view(),
                  has_rest);
}

std::string PortLabel(uint16_t number, std::string_view spec_text) {
  return "port " + std::to_string(number) + ": " + std::string(spec_text);
}

namespace {

// "N[+fdM][+hangup]" into the entry.
void ParseKey(std::string_view key, std::string_view whole, PortEntry& entry) {
  const size_t plus = key.find('+');
  long number = 0;
  // The limit also makes the narrowing to uint16_t below lossless.
  if (!ParseNumber(key.substr(0, plus), kHighestPort, number))
    throw PortError("bad port number in \"" + std::string(whole) + "\" (0 to 32767)");
  entry.number = static_cast<uint16_t>(number);
  std::string_view attributes =
      plus == std::string_view::npos ? std::string_view() : key.substr(plus);
  // `attributes` starts with '+' on every turn: "1+fd5+hangup" gives "+fd5+hangup", then
  // "+hangup", then nothing. A trailing '+' leaves an empty attribute, which is refused as
  // unknown.
  while (!attributes.empty()) {
    attributes.remove_prefix(1);
    const size_t next = attributes.find('+');
    const std::string_view attribute = attributes.substr(0, next);
    long fd = 0;
    if (attribute == "hangup") {
      entry.hang_up_on_exit = true;
    } else if (StartsWith(attribute, "fd") && ParseNumber(attribute.substr(2), 1 << 20, fd)) {
      entry.inherited_fd = static_cast<int>(fd);
    } else {
      throw PortError("port " + std::to_string(number) + ": unknown attribute \"" +
                      std::string(attribute) + "\"");
    }
    attributes = next == std::string_view::npos ? std::string_view() : attributes.substr(next);
  }
}

}  // namespace

PortEntry ParsePortAssignment(std::string_view text) {
  const size_t equals = text.find('=');
  // No "N=", or the '=' belongs to the SPEC (socat's "pty,link=PATH").
  if (equals == std::string_view::npos ||
      text.substr(0, equals).find_first_of(",:/") != std::string_view::npos) {
    // For "pty,link=/tmp/x" the text before '=' holds a comma, so the message suggests
    // "0=pty:/tmp/x".
    const std::string suggested = SuggestedSpec(text);
    throw PortError("expected N=SPEC, got \"" + std::string(text) + "\"" +
                    (suggested.empty() ? "" : " (did you mean 0=" + suggested + "?)"));
  }
  PortEntry entry;
  ParseKey(text.substr(0, equals), text, entry);
  const std::string_view spec = text.substr(equals + 1);
  try {
    entry.spec = ParsePortSpec(spec);
  } catch (const std::invalid_argument& e) {
    // The parser knows only the cause; the port and its SPEC are added here.
    throw PortError(PortLabel(entry.number, spec) + ": " + e.what());
  }
  return entry;
}

std::vector<PortEntry> ParsePortMap(std::string_view text) {
  std::vector<PortEntry> entries;
  std::set<uint16_t> seen;
  while (!text.empty()) {
    const size_t end = text.find(';');
    const std::string_view item = text.substr(0, end);
    // Empty items are skipped, so a trailing or doubled ';' does no harm and an empty map gives no
    // entries.
    if (!item.empty()) {
      PortEntry entry = ParsePortAssignment(item);
      if (!seen.insert(entry.number).second)
        throw PortError("port " + std::to_string(entry.number) + " is given twice");
      entries.push_back(std::move(entry));
    }
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return entries;
}

// Returns a message for the first clash found, or an empty string when there is none.
std::string FindSharedName(const std::vector<PortEntry>& entries) {
  std::map<std::string, uint16_t> taken;
  for (const PortEntry& entry : entries) {
    const std::string name = PortKindOf(entry.spec.kind).claims(entry.spec);
    // Kinds that take nothing of the machine may be used by several ports.
    if (name.empty()) continue;
    // emplace leaves an existing element alone, so on a clash `at` still names the earlier port.
    const auto [at, fresh] = taken.emplace(name, entry.number);
    if (!fresh)
      return "port " + std::to_string(at->second) + " and port " + std::to_string(entry.number) +
             " both name " + name;
  }
  return {};
}

// Writes the form ParsePortMap reads, such as "1+fd5+hangup=tcp-listen:2323"; a negative
// descriptor is left out.
std::string FormatPortMap(const std::vector<PortEntry>& entries) {
  std::string text;
  for (const PortEntry& entry : entries) {
    if (!text.empty()) text += ';';
    text += std::to_string(entry.number);
    if (entry.inherited_fd >= 0) text += "+fd" + std::to_string(entry.inherited_fd);
    if (entry.hang_up_on_exit) text += "+hangup";
    // The SPEC goes out as it was typed, so options such as ":paced" survive the round trip.
    text += '=' + entry.spec.text;
  }
  return text;
}

}  // namespace fossilkit::driver
