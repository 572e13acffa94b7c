#include "platform/driver/backends/telnet_codec.h"

#include <libtelnet.h>

namespace fossilkit::driver {
namespace {

constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kIac = 0xFF;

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
    Target target(*this, nullptr, &wire);
    if (role_ == TelnetRole::kServer) {
      telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
      telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    } else {
      telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
    }
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
  }

  void Decode(std::span<const uint8_t> in, std::vector<uint8_t>& data,
              std::vector<uint8_t>& wire) override {
    if (telnet_ == nullptr) Start(wire);
    Target target(*this, &data, &wire);
    // libtelnet starts inflating on IAC SB COMPRESS2 however that
    // subnegotiation ends (IAC and any byte), agreed or not, and inflates the
    // rest of the same call. We never agree to compression, so each call ends
    // after every byte that follows an IAC, and a decompression begun there
    // is ended before it has read a plain byte.
    size_t start = 0;
    for (size_t i = 0; i < in.size(); ++i) {
      const bool follows_iac = i == 0 ? after_iac_ : in[i - 1] == kIac;
      if (!follows_iac) continue;
      Receive(in.subspan(start, i + 1 - start));
      start = i + 1;
    }
    Receive(in.subspan(start));
    if (!in.empty()) after_iac_ = in.back() == kIac;
  }

  void Encode(std::span<const uint8_t> data, std::vector<uint8_t>& wire) override {
    if (telnet_ == nullptr) Start(wire);
    Target target(*this, nullptr, &wire);
    if (binary_transmit_) {
      telnet_send(telnet_, reinterpret_cast<const char*>(data.data()), data.size());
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
  }

  void Break(std::vector<uint8_t>& wire) override {
    if (telnet_ == nullptr) Start(wire);
    Target target(*this, nullptr, &wire);
    telnet_iac(telnet_, TELNET_BREAK);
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
        if (event.neg.telopt == TELNET_TELOPT_BINARY)
          binary_transmit_ = event.type == TELNET_EV_DO;
        break;
      case TELNET_EV_COMPRESS:
        if (event.compress.state == 1) compress_started_ = true;
        break;
      default:
        // Subnegotiations we did not ask for, warnings and protocol errors:
        // libtelnet has already recovered its state, and data goes on.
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
};

}  // namespace

std::unique_ptr<TelnetCodec> MakeTelnetCodec(TelnetRole role) {
  return std::make_unique<LibTelnetCodec>(role);
}

}  // namespace fossilkit::driver
