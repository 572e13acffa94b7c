// SPDX-License-Identifier: MIT
// Port setup and line control: the services that open and release a port
// and set its line, its control lines and its flow control (00h, 04h to 06h,
// 0Fh, 10h, 14h, 1Ah). What reaches a backend runs on the I/O thread.
#include "platform/driver/driver.h"
#include "platform/driver/port_status.h"

namespace fossilkit::driver {

using machine::CpuRegs;

void Driver::SetLine(Port& port, CpuRegs& regs) {
  port.line_control = regs.al();
  const LineSettings settings = DecodeLineControl(port.line_control);
  port.rate.store(settings.rate, std::memory_order_relaxed);
  io_->Run([&port, settings] { port.backend->SetLine(settings); });
  regs.ax = StatusWord(port, false);
}

void Driver::Initialise(Port& port, CpuRegs& regs) {
  const bool end_break = port.break_on;
  io_->Run([&port, end_break] {
    port.backend->Activate();
    port.backend->SetDtr(true);
    if (end_break) port.backend->SetBreak(false);
  });
  port.dtr = true;
  port.break_on = false;
  port.shut_down = false;
  regs.ax = fossil_interface::kSignature;
  regs.set_bh(fossil_interface::kRevision);
  regs.set_bl(kHighestFunction);
}

void Driver::Deinitialise(Port& port, CpuRegs&) {
  const bool end_break = port.break_on;
  // DTR stays as it is: a program handing the line to the next one must
  // not hang up the caller.
  io_->Run([&port, end_break] {
    if (end_break) port.backend->SetBreak(false);
    port.backend->Shutdown();
  });
  port.break_on = false;
  port.shut_down = true;
}

void Driver::SetDtr(Port& port, CpuRegs& regs) {
  const bool raise = (regs.al() & 1) != 0;
  port.dtr = raise;
  io_->Run([&port, raise] { port.backend->SetDtr(raise); });
}

void Driver::SetFlowControl(Port& port, CpuRegs& regs) {
  const uint8_t al = regs.al();
  FlowControl flow;
  flow.xon_xoff_transmit = (al & fossil_interface::kFlowXonXoffTransmit) != 0;
  flow.rts_cts = (al & fossil_interface::kFlowRtsCts) != 0;
  flow.xon_xoff_receive = (al & fossil_interface::kFlowXonXoffReceive) != 0;
  io_->Run([&port, flow] {
    Port::IoState& io = port.io;
    if (!flow.xon_xoff_transmit) io.held_by_xoff = false;
    // The far end was told to stop; tell it to go on before forgetting.
    if (!flow.xon_xoff_receive && io.sent_xoff) {
      io.sent_xoff = false;
      io.control_byte = kXon;
    }
    io.flow = flow;
    port.backend->SetFlowControl(flow);
  });
}

void Driver::CtrlCK(Port& port, CpuRegs& regs) {
  const bool check = (regs.al() & fossil_interface::kCtrlCKCheck) != 0;
  const bool hold = (regs.al() & fossil_interface::kTransmitterHold) != 0;
  io_->Run([&port, check, hold] {
    port.io.ctrl_ck_check = check;
    port.io.transmitter_hold = hold;
  });
  regs.ax = port.ctrl_ck_seen.exchange(false, std::memory_order_acq_rel) ? 1 : 0;
}

void Driver::SetWatchdog(Port& port, CpuRegs& regs) {
  const bool on = (regs.al() & 1) != 0;
  io_->Run([&port, on] { port.io.watchdog = on; });
}

void Driver::SetBreak(Port& port, CpuRegs& regs) {
  const bool on = (regs.al() & 1) != 0;
  port.break_on = on;
  io_->Run([&port, on] { port.backend->SetBreak(on); });
}

}  // namespace fossilkit::driver
