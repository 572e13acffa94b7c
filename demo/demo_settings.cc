// SPDX-License-Identifier: MIT
// The program-wide settings: zero or empty before the first statement runs.
#include "demo/demo.h"

int16_t PortNum = 0;
int32_t BaudRate = 0;
int16_t PortSet = 0;
std::string CrLf;
