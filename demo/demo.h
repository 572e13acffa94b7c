// SPDX-License-Identifier: MIT
// The demonstration program: its entry, its program-wide settings and one
// procedure per menu item.
#pragma once

#include <cstdint>
#include <string>

// Program-wide settings, shared by every menu item.
extern int16_t PortNum;   // FOSSIL port of every port call; 0 until item 1
extern int32_t BaudRate;  // as typed in item 1
extern int16_t PortSet;   // -1 once item 1 opened a port; never false again
extern std::string CrLf;  // 0Dh 0Ah, ends the transmit test messages

void DemoMain();

// Menu item 1 and the clock-based wait of the exit.
void SetPortParameters();
int32_t TimeToSeconds(const std::string& time_text);
void Delay(const int32_t& seconds);

// Items 2 to 4: transmit.
void SendWithPutchWait();
void SendWithPutch();
void SendWithPutb();

// Items 5 to 8: receive, peek, DTR.
void ReceiveWithGetch();
void ReceiveWithGetb();
void TestPeek();
void SetResetDTR();

// Items 9, A to G: driver information and local services.
void ShowInfo();
void GetKeyNoWait();
void GetKeyWait();
void ShowCursorPos();
void MoveCursor();
void AnsiPrintDemo();
void BIOSPrintDemo();
void RebootDemo();
