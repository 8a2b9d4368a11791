// The run-time library's secure random generator, on the kernel's getrandom.
#pragma once

#include "platform/WinTypes.h"

// 0 and a uniformly drawn value, or an errno value (EINVAL for a null pointer) with *value 0.
int rand_s(unsigned int* value);
