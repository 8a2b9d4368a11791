// The one way a failure travels inside the registry: thrown as a Win32 code, caught where a
// Reg* call or a hive transaction returns, so it never crosses the C interface.
#pragma once

#include <exception>
#include <new>

#include "platform/Registry.h"

namespace mav::platform::registry {

class RegistryError : public std::exception {
 public:
  explicit RegistryError(LSTATUS code) : m_code(code) {}
  LSTATUS code() const { return m_code; }
  const char* what() const noexcept override { return "registry error"; }

 private:
  LSTATUS m_code;
};

// Runs a Reg* call's body and turns any failure into its Win32 code.
template <typename Body>
LSTATUS Guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const RegistryError& error) {
    return error.code();
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  } catch (...) {
    return ERROR_REGISTRY_IO_FAILED;
  }
}

}  // namespace mav::platform::registry
