// Whether an allocation is the storage manager module's own. Failures inside the other
// components and the platform layer are theirs to answer for, each in its own tests; here the
// module's methods are under test.
#pragma once

namespace mav::test {

// Reads the stack once before first use, so that the first real call allocates nothing.
void PrepareModuleCaller();
// A C++ allocation: the nearest caller outside this program and the C++ library is the module.
bool CalledFromTheModule();
// A platform allocation (a string, task memory): the nearest caller outside this program and
// the platform layer is the module, which asked for it.
bool AskedForByTheModule();

}  // namespace mav::test
