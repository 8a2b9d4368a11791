// A root that no mount line covers, as in a chroot made by debootstrap: the mount table of a
// process whose root is a plain folder leaves out the file system that folder lies on, so the
// folders below it have no mount line at all. Made cheaply: a chroot into a plain folder, in a
// mount namespace of a child's own, with what the program needs to run bound in.
#pragma once

#include <string>

namespace mav::test {

// "" when this process can make such a root (root, mount namespaces); else why not.
std::string BareRootUnavailable();

// Runs this test program again with the tests that filter selects (--gtest_filter), in a
// chroot whose root is a plain folder, with a private machine state root and temporary folder
// of its own inside it. The program's own top folder, /usr, /etc, /dev and /proc are bound in
// at their own paths (the lib and bin links kept), so that it runs there as it does here. The
// exit code of the run (128 + signal), with its output in *reason when it is not 0; or -1 with
// why in *reason.
int RunTestsInBareRoot(const std::string& filter, std::string* reason);

// True in a run that RunTestsInBareRoot started, where no mount line covers the test folders.
bool InBareRoot();

}  // namespace mav::test
