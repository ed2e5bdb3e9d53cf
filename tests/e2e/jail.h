// Root folders the release executables run in: the host's C library alone,
// another distribution's root, a foreign architecture's C library.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "e2e/user.h"

namespace zorvent::e2e {

// Output of a program the test needs ("readelf", "dpkg", "tar"); a failure
// fails the test.
std::string OutputOf(const std::string& program, const std::vector<std::string>& args);

// Copies a file or a link (as a link) to the same path under root.
void CopyInto(const std::string& root, const std::string& path);

// The host C library's shared objects and the loader, as the package that
// ships them installs them (its locale and conversion modules left out), with
// the folders that hold them and the links between those folders.
void CopyCLibrary(const std::string& root);

// The shared objects an ELF executable names (readelf's NEEDED entries).
std::set<std::string> Needed(const std::string& exe);

// The newest GLIBC_x.y symbol version an ELF executable asks for ("" for none).
std::string NewestGlibc(const std::string& exe);

// Unpacks a release tarball into folder (made if missing).
void Untar(const std::string& tarball, const std::string& folder);

// A user whose system is a root folder of its own (a jail): the release
// executable updates their extension from inside it.
class Jailed : public User {
 protected:
  // In jail (which holds the executable at exe, and a C library it runs on):
  // the release server's host names and CA, a user with an extension of
  // 1.0 in a Chrome profile, a release 2.0 with a Korean file name; then
  // --version and an update in Korean, which must leave 2.0 and its status
  // file. launch starts the executable (an emulator), empty for none.
  void UpdateInside(const std::string& jail, const std::string& exe,
                    const std::vector<std::string>& launch = {});
};

}  // namespace zorvent::e2e
