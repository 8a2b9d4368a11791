// Whether something the tests need works on this machine, tried once in a throwaway child
// process (which may enter a mount namespace, mount, and die without leaving anything behind).
#pragma once

#include <string>

namespace mav::test {

// Runs trial in a forked child and returns what it returned: "" when the thing works, else
// the reason why not. Call it before the test starts threads.
std::string ProbeInChild(std::string (*trial)());

}  // namespace mav::test
