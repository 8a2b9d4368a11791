// Checks of what file permissions deny: root passes every permission check, so as root such a
// check runs in a child process that has become the user nobody.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace mav::test {

// Runs check as a user file permissions bind: in this process when it is not root; as root, in
// a forked child that has become nobody, after the folders named (with all they hold) are given
// to nobody and the folders above them opened for search. The child has a TMPDIR of its own.
// Call it from the test's own thread; a failure in the child is reported there and fails the test.
void RunUnprivileged(const std::vector<std::string>& folders, const std::function<void()>& check);

}  // namespace mav::test
