// SPDX-License-Identifier: MIT
// A tiny hosted program for the front end's end-to-end tests: it writes a
// heading and a line of colours (and, given "scroll", 25 more lines), then
// shows every key it reads as its key word in hex; the key s stores "Stored"
// straight into video memory at row 10, as a DOS program would, without a
// word to the screen; the key q ends it with status 0.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/console/console_devices.h"
#include "platform/machine/machine.h"
#include "platform/machine/memory_map.h"
#include "platform/runtime/runtime_error.h"

#ifdef FOSSILKIT_TEST_RUN_HOSTED
#include "platform/hosted/run_hosted.h"
#else
#include "platform/frontend/front_end.h"
#endif

namespace {

using fossilkit::console::TextScreen;

// Scroll at once, so that a headless run writes lines before its first key.
bool scroll_at_start = false;

void Write(TextScreen& screen, const std::string& text) {
  for (char c : text) screen.PutGlyph(static_cast<uint8_t>(c));
}

void EndLine(TextScreen& screen) {
  screen.CarriageReturn();
  screen.LineFeed();
}

void EchoKeys() {
  auto& console = fossilkit::console::TheConsole();
  TextScreen& screen = console.screen;
  Write(screen, "Key echo: every key as its key word; q ends.");
  EndLine(screen);
  // Each foreground on its background, and the box-drawing glyphs.
  for (int a = 0; a < 16; ++a) {
    screen.set_attribute(static_cast<uint8_t>(0x10 * (a % 8) + a));
    screen.PutGlyph(0xDB);
    screen.PutGlyph(static_cast<uint8_t>(0xB0 + a));
  }
  screen.set_attribute(fossilkit::console::kDefaultAttribute);
  EndLine(screen);
  for (int i = 1; scroll_at_start && i <= 25; ++i) {
    Write(screen, "Line " + std::to_string(i));
    EndLine(screen);
  }
  for (;;) {
    const uint16_t key = console.keyboard.WaitTake();
    if ((key & 0xFF) == 'q') fossilkit::runtime::EndProgram(fossilkit::runtime::kExitQuit);
    if ((key & 0xFF) == 's') {
      const std::string stored = "Stored";
      for (size_t i = 0; i < stored.size(); ++i) {
        fossilkit::machine::TheMachine().memory().WriteByte(
            fossilkit::machine::FarAddress{fossilkit::machine::kVideoRegion.segment,
                                           static_cast<uint16_t>(10 * 160 + 2 * i)},
            static_cast<uint8_t>(stored[i]));
      }
      continue;
    }
    char text[8];
    std::snprintf(text, sizeof text, "%04X ", key);
    Write(screen, text);
  }
}

#ifndef FOSSILKIT_TEST_RUN_HOSTED
// The hosted runtime's sequence around a program, without a driver.
int RunWithFrontEnd(void (*program)()) {
  auto& console = fossilkit::console::TheConsole();
  std::unique_ptr<fossilkit::frontend::FrontEnd> front_end =
      fossilkit::frontend::MakeFrontEndForStdio();
  int status = 0;
  std::string report;
  try {
    front_end->Start(console);
    program();
  } catch (const fossilkit::runtime::ProgramEnd& end) {
    status = end.status;
    report = end.report;
  } catch (const std::exception& e) {
    status = fossilkit::runtime::kExitHostFailure;
    report = e.what();
  }
  console.screen.PublishIfChanged();
  front_end->Flush();
  front_end->Stop();
  if (!report.empty()) std::fprintf(stderr, "%s\n", report.c_str());
  return status;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  scroll_at_start = argc > 1 && std::string(argv[1]) == "scroll";
#ifdef FOSSILKIT_TEST_RUN_HOSTED
  return fossilkit::hosted::RunHosted(EchoKeys);
#else
  return RunWithFrontEnd(EchoKeys);
#endif
}
