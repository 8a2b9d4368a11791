// The name of a source file as diagnostic lines print it: no folder, no extension, made at
// compile time from __FILE__ (".../storage/MavStorageLocationManager.cpp" gives
// u"MavStorageLocationManager").
#pragma once

#include <cstddef>

namespace XV::detail {

template <size_t N>
struct SourceFileName {
  char16_t text[N] = {};

  constexpr explicit SourceFileName(const char (&path)[N]) {
    size_t begin = 0;
    size_t end = N - 1;
    for (size_t i = 0; i + 1 < N; ++i)
      if (path[i] == '/' || path[i] == '\\') begin = i + 1;
    for (size_t i = N - 1; i > begin; --i)
      if (path[i - 1] == '.') {
        end = i - 1;
        break;
      }
    for (size_t i = begin; i < end; ++i) text[i - begin] = static_cast<char16_t>(path[i]);
  }
};

}  // namespace XV::detail

#define XV_SOURCE_FILE_NAME                                                          \
  ([]() -> const char16_t* {                                                         \
    static constexpr ::XV::detail::SourceFileName<sizeof(__FILE__)> kName{__FILE__}; \
    return kName.text;                                                               \
  }())
