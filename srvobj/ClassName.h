// The class name a server object reports: exactly the name of its class as written in code
// (with its namespaces, if any), made at compile time. It is a static string in the library's
// read-only data, valid for as long as the library is loaded, and never freed.
#pragma once

#include <cstddef>

namespace mav::srvobj::detail {

// GCC and Clang spell the function with its template argument: "... [with T = Name]".
template <class T>
constexpr const char* FunctionSpelling() {
  return __PRETTY_FUNCTION__;
}

constexpr size_t Length(const char* text) {
  size_t length = 0;
  while (text[length]) ++length;
  return length;
}

constexpr size_t NameBegin(const char* spelling) {
  constexpr char kMarker[] = "T = ";
  for (size_t i = 0; spelling[i]; ++i) {
    size_t matched = 0;
    while (kMarker[matched] && spelling[i + matched] == kMarker[matched]) ++matched;
    if (!kMarker[matched]) return i + matched;
  }
  return 0;
}

// The spelling ends with the closing bracket after the name.
template <class T>
struct ClassName {
  static constexpr const char* kSpelling = FunctionSpelling<T>();
  static constexpr size_t kBegin = NameBegin(kSpelling);
  static constexpr size_t kLength = Length(kSpelling) - 1 - kBegin;
  static_assert(kBegin > 0 && kSpelling[kBegin + kLength] == ']', "the compiler spells functions differently");

  struct Text {
    char value[kLength + 1] = {};
    constexpr Text() {
      for (size_t i = 0; i < kLength; ++i) value[i] = kSpelling[kBegin + i];
    }
  };
  static constexpr Text kText{};
};

}  // namespace mav::srvobj::detail

namespace mav::srvobj {

template <class T>
constexpr const char* SrvObjClassName() {
  return detail::ClassName<T>::kText.value;
}

}  // namespace mav::srvobj
