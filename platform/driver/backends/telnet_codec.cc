// SPDX-License-Identifier: MIT
#include "platform/driver/backends/telnet_codec.h"

#include <libtelnet.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace fossilkit::driver {
namespace {

constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kIac = 0xFF;

// The most of one subnegotiation libtelnet is given. Far more than any option
// needs; libtelnet's own buffer holds 16 KiB, and past that it would hand the
// rest of the subnegotiation on as data.
constexpr size_t kSubnegotiationLimit = 4096;

// Warnings held for the trace between two TakeNotes; past that they are
// counted, so a far end that floods us with bad commands costs no memory.
constexpr size_t kNotesHeld = 16;

// A complete zlib stream holding nothing: fed to libtelnet, it ends the
// decompression a far end switched on with COMPRESS2.
constexpr uint8_t kEmptyZlibStream[] = {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};

// What we offer and accept. The server echoes (callers' clients then stop
// echoing locally) and both sides drop go-ahead.
constexpr telnet_telopt_t kServerOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};
constexpr telnet_telopt_t kClientOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

class LibTelnetCodec final : public TelnetCodec {
 public:
  explicit LibTelnetCodec(TelnetRole role) : role_(role) {}
  ~LibTelnetCodec() override {
    if (telnet_ != nullptr) telnet_free(telnet_);
  }

  void Start(std::vector<uint8_t>& wire) override {
    if (telnet_ != nullptr) telnet_free(telnet_);
    telnet_ = telnet_init(role_ == TelnetRole::kServer ? kServerOptions : kClientOptions,
                          &LibTelnetCodec::OnEvent, 0, this);
    binary_receive_ = binary_transmit_ = false;
    cr_received_ = false;
    after_iac_ = compress_started_ = false;
    wire_state_ = WireState::kData;
    subnegotiation_length_ = 0;
    subnegotiation_cut_ = 0;
    failure_.clear();
    Target target(*this, nullptr, &wire);
    if (role_ == TelnetRole::kServer) {
      telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
      telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    } else {
      telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
    }
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
    ThrowOnFailure();
  }

  void Decode(std::span<const uint8_t> in, std::vector<uint8_t>& data,
              std::vector<uint8_t>& wire) override {
    if (telnet_ == nullptr) Start(wire);
    Target target(*this, &data, &wire);
    kept_.clear();
    KeepWithinLimit(in, kept_);
    const std::span<const uint8_t> kept(kept_);
    // libtelnet starts inflating on IAC SB COMPRESS2 however that
    // subnegotiation ends (IAC and any byte), agreed or not, and inflates the
    // rest of the same call. We never agree to compression, so each call ends
    // after every byte that follows an IAC, and a decompression begun there
    // is ended before it has read a plain byte.
    size_t start = 0;
    for (size_t i = 0; i < kept.size(); ++i) {
      const bool follows_iac = i == 0 ? after_iac_ : kept[i - 1] == kIac;
      if (!follows_iac) continue;
      Receive(kept.subspan(start, i + 1 - start));
      start = i + 1;
    }
    Receive(kept.subspan(start));
    if (!kept.empty()) after_iac_ = kept.back() == kIac;
    ThrowOnFailure();
  }

  void Encode(std::span<const uint8_t> data, std::vector<uint8_t>& wire) override {
    if (telnet_ == nullptr) Start(wire);
    Target target(*this, nullptr, &wire);
    if (binary_transmit_) {
      telnet_send(telnet_, reinterpret_cast<const char*>(data.data()), data.size());
      ThrowOnFailure();
      return;
    }
    // Network virtual terminal: a CR not followed by LF goes as CR NUL.
    size_t start = 0;
    for (size_t i = 0; i < data.size(); ++i) {
      if (data[i] != kCr || (i + 1 < data.size() && data[i + 1] == kLf)) continue;
      telnet_send(telnet_, reinterpret_cast<const char*>(data.data() + start), i + 1 - start);
      static constexpr char kNul = 0;
      telnet_send(telnet_, &kNul, 1);
      start = i + 1;
    }
    telnet_send(telnet_, reinterpret_cast<const char*>(data.data() + start), data.size() - start);
    ThrowOnFailure();
  }

  void Break(std::vector<uint8_t>& wire) override {
    if (telnet_ == nullptr) Start(wire);
    Target target(*this, nullptr, &wire);
    telnet_iac(telnet_, TELNET_BREAK);
    ThrowOnFailure();
  }

  void TakeNotes(std::vector<std::string>& notes) override {
    notes.insert(notes.end(), std::make_move_iterator(notes_.begin()),
                 std::make_move_iterator(notes_.end()));
    notes_.clear();
    if (notes_dropped_ > 0) {
      notes.push_back("telnet: " + std::to_string(notes_dropped_) + " more warnings");
      notes_dropped_ = 0;
    }
  }

  bool BinaryReceive() const override { return binary_receive_; }
  bool BinaryTransmit() const override { return binary_transmit_; }
  uint64_t BreaksReceived() const override { return breaks_received_; }

 private:
  // Where libtelnet's events go during one call into it.
  struct Target {
    Target(LibTelnetCodec& codec, std::vector<uint8_t>* data, std::vector<uint8_t>* wire)
        : codec(codec) {
      codec.data_ = data;
      codec.wire_ = wire;
    }
    ~Target() { codec.data_ = codec.wire_ = nullptr; }
    LibTelnetCodec& codec;
  };

  // Where libtelnet's parser stands, followed byte by byte as it follows
  // them, so that we know which bytes belong to a subnegotiation.
  enum class WireState : uint8_t {
    kData,
    kIac,             // after IAC
    kOption,          // after IAC WILL, WONT, DO or DONT
    kSubnegotiation,  // after IAC SB: the option byte comes
    kSubnegotiationData,
    kSubnegotiationIac,  // an IAC inside: SE ends it, IAC is a data FFh
  };

  // Copies `in` to `kept` without the bytes of a subnegotiation past
  // kSubnegotiationLimit, so libtelnet never sees one longer than it holds;
  // what ends the subnegotiation is kept. An IAC that comes once the limit
  // is reached waits for the byte behind it: doubled, it is a data FFh and
  // both go; anything else ends the subnegotiation and both are kept.
  void KeepWithinLimit(std::span<const uint8_t> in, std::vector<uint8_t>& kept) {
    kept.reserve(in.size());
    for (auto at = in.begin(); at != in.end(); ++at) {
      if (wire_state_ == WireState::kData) {
        // Plain data goes on in runs, up to and with the next IAC.
        const auto iac = std::find(at, in.end(), kIac);
        kept.insert(kept.end(), at, iac);
        if (iac == in.end()) break;
        at = iac;
      }
      KeepByte(*at, kept);
    }
  }

  // One byte, as the wire state it comes in takes it.
  void KeepByte(uint8_t byte, std::vector<uint8_t>& kept) {
    switch (wire_state_) {
      case WireState::kData:
        kept.push_back(byte);
        if (byte == kIac) wire_state_ = WireState::kIac;
        break;
      case WireState::kIac:
        kept.push_back(byte);
        wire_state_ = AfterIac(byte);
        break;
      case WireState::kOption:
        kept.push_back(byte);
        wire_state_ = WireState::kData;
        break;
      case WireState::kSubnegotiation:
        kept.push_back(byte);
        subnegotiation_option_ = byte;
        subnegotiation_length_ = 0;
        wire_state_ = WireState::kSubnegotiationData;
        break;
      case WireState::kSubnegotiationData:
        if (byte == kIac) {
          if (subnegotiation_length_ < kSubnegotiationLimit) kept.push_back(byte);
          wire_state_ = WireState::kSubnegotiationIac;
        } else {
          KeepSubnegotiationByte(byte, kept);
        }
        break;
      case WireState::kSubnegotiationIac:
        KeepAfterSubnegotiationIac(byte, kept);
        break;
    }
  }

  // The byte after an IAC inside a subnegotiation: a second IAC is a data
  // FFh, anything else ends the subnegotiation.
  void KeepAfterSubnegotiationIac(uint8_t byte, std::vector<uint8_t>& kept) {
    const bool iac_held = subnegotiation_length_ >= kSubnegotiationLimit;
    if (byte == kIac) {
      // A data FFh: its first IAC went on already if there was room.
      if (iac_held) {
        ++subnegotiation_cut_;
      } else {
        kept.push_back(byte);
        ++subnegotiation_length_;
      }
      wire_state_ = WireState::kSubnegotiationData;
      return;
    }
    if (iac_held) kept.push_back(kIac);
    kept.push_back(byte);
    EndSubnegotiation();
    wire_state_ = byte == TELNET_SE ? WireState::kData : AfterIac(byte);
  }

  static WireState AfterIac(uint8_t command) {
    switch (command) {
      case TELNET_SB:
        return WireState::kSubnegotiation;
      case TELNET_WILL:
      case TELNET_WONT:
      case TELNET_DO:
      case TELNET_DONT:
        return WireState::kOption;
      default:
        return WireState::kData;
    }
  }

  void KeepSubnegotiationByte(uint8_t byte, std::vector<uint8_t>& kept) {
    if (subnegotiation_length_ < kSubnegotiationLimit) {
      kept.push_back(byte);
      ++subnegotiation_length_;
    } else {
      ++subnegotiation_cut_;
    }
  }

  void EndSubnegotiation() {
    if (subnegotiation_cut_ > 0) {
      Note("subnegotiation of option " + std::to_string(subnegotiation_option_) + " cut to " +
           std::to_string(kSubnegotiationLimit) + " bytes, " + std::to_string(subnegotiation_cut_) +
           " dropped");
    }
    subnegotiation_cut_ = 0;
  }

  void Note(std::string text) {
    if (notes_.size() < kNotesHeld) {
      notes_.push_back("telnet: " + std::move(text));
    } else {
      ++notes_dropped_;
    }
  }

  // libtelnet reports an error it cannot recover from inside its callback;
  // it is thrown here, once libtelnet has returned.
  void ThrowOnFailure() {
    if (failure_.empty()) return;
    std::string what = "telnet: " + failure_;
    failure_.clear();
    throw std::runtime_error(what);
  }

  void Receive(std::span<const uint8_t> in) {
    if (in.empty()) return;
    telnet_recv(telnet_, reinterpret_cast<const char*>(in.data()), in.size());
    if (!compress_started_) return;
    compress_started_ = false;
    telnet_recv(telnet_, reinterpret_cast<const char*>(kEmptyZlibStream), sizeof(kEmptyZlibStream));
    // A subnegotiation ended by IAC and a byte other than SE leaves libtelnet
    // waiting for that command byte when inflating began; it gets it again,
    // as it does when nothing was begun.
    if (in.back() != TELNET_SE) telnet_recv(telnet_, reinterpret_cast<const char*>(&in.back()), 1);
  }

  static void OnEvent(telnet_t* /*telnet*/, telnet_event_t* event, void* user) {
    static_cast<LibTelnetCodec*>(user)->Handle(*event);
  }

  void Handle(const telnet_event_t& event) {
    switch (event.type) {
      case TELNET_EV_DATA:
        Deliver(reinterpret_cast<const uint8_t*>(event.data.buffer), event.data.size);
        break;
      case TELNET_EV_SEND:
        if (wire_ != nullptr) {
          const auto* bytes = reinterpret_cast<const uint8_t*>(event.data.buffer);
          wire_->insert(wire_->end(), bytes, bytes + event.data.size);
        }
        break;
      case TELNET_EV_IAC:
        if (event.iac.cmd == TELNET_BREAK) {
          ++breaks_received_;
          static constexpr uint8_t kBreakByte = 0;
          if (data_ != nullptr) data_->push_back(kBreakByte);
        }
        break;
      case TELNET_EV_WILL:
      case TELNET_EV_WONT:
        if (event.neg.telopt == TELNET_TELOPT_BINARY)
          binary_receive_ = event.type == TELNET_EV_WILL;
        break;
      case TELNET_EV_DO:
      case TELNET_EV_DONT:
        if (event.neg.telopt == TELNET_TELOPT_BINARY) binary_transmit_ = event.type == TELNET_EV_DO;
        break;
      case TELNET_EV_COMPRESS:
        if (event.compress.state == 1) compress_started_ = true;
        break;
      case TELNET_EV_WARNING:
        // libtelnet has recovered its state, and data goes on.
        Note(event.error.msg);
        break;
      case TELNET_EV_ERROR:
        // The stream can no longer be trusted: the line fails. The first
        // error is the one that says why.
        if (failure_.empty()) failure_ = event.error.msg;
        break;
      default:
        // Subnegotiations we did not ask for.
        break;
    }
  }

  void Deliver(const uint8_t* bytes, size_t size) {
    if (data_ == nullptr) return;
    for (size_t i = 0; i < size; ++i) {
      const uint8_t byte = bytes[i];
      // CR NUL stands for a bare CR until binary mode is agreed.
      const bool drop = cr_received_ && byte == 0 && !binary_receive_;
      cr_received_ = byte == kCr;
      if (!drop) data_->push_back(byte);
    }
  }

  const TelnetRole role_;
  telnet_t* telnet_ = nullptr;
  std::vector<uint8_t>* data_ = nullptr;
  std::vector<uint8_t>* wire_ = nullptr;
  bool binary_receive_ = false;
  bool binary_transmit_ = false;
  bool cr_received_ = false;
  bool after_iac_ = false;         // the last byte decoded was FFh
  bool compress_started_ = false;  // libtelnet began inflating in this call
  uint64_t breaks_received_ = 0;
  WireState wire_state_ = WireState::kData;
  uint8_t subnegotiation_option_ = 0;
  size_t subnegotiation_length_ = 0;  // data bytes of it given to libtelnet
  size_t subnegotiation_cut_ = 0;     // data bytes of it dropped
  std::vector<uint8_t> kept_;         // one call's input, within the limit
  std::vector<std::string> notes_;
  uint64_t notes_dropped_ = 0;
  std::string failure_;  // libtelnet's error, until thrown
};

}  // namespace

std::unique_ptr<TelnetCodec> MakeTelnetCodec(TelnetRole role) {
  return std::make_unique<LibTelnetCodec>(role);
}

}  // namespace fossilkit::driver
