#include "platform/MessageFormat.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Insert {
  int number = 0;              // 1..99
  const WCHAR* end = nullptr;  // just after the insert, its format included
};

// Reads an insert number (one or two digits, 1..99) and an optional !s!, !ls! or !ws!
// after the % at text[-1]. False for a malformed format.
bool ReadInsert(const WCHAR* text, Insert* insert) {
  int number = *text++ - u'0';
  // For %12 the number is 1, then 1 * 10 + 2 = 12. A third digit is plain text: %123 is insert 12
  // followed by a 3.
  if (*text >= u'0' && *text <= u'9') number = number * 10 + (*text++ - u'0');
  if (*text == u'!') {
    const WCHAR* close = text + 1;
    while (*close && *close != u'!') ++close;
    if (!*close) return false;
    std::u16string format(text + 1, close);
    // Only string formats pass, as the arguments are all read as wide string pointers.
    if (format != u"s" && format != u"ls" && format != u"ws") return false;
    text = close + 1;
  }
  insert->number = number;
  insert->end = text;
  return true;
}

// The highest insert the text uses, or -1 for a malformed one.
int HighestInsert(const WCHAR* text) {
  int highest = 0;
  for (; *text; ++text) {
    if (*text != u'%') continue;
    ++text;
    if (!*text) return -1;
    if (*text >= u'1' && *text <= u'9') {
      Insert insert;
      if (!ReadInsert(text, &insert)) return -1;
      if (insert.number > highest) highest = insert.number;
      // The loop's ++text then lands on end, so an insert that follows directly is not missed.
      text = insert.end - 1;
    } else if (*text == u'0') {
      // The message ends at %0, so inserts after it take no argument.
      break;
    }
  }
  return highest;
}

bool Format(const WCHAR* text, bool ignoreInserts, const std::vector<const WCHAR*>& values, std::u16string* out) {
  while (*text) {
    if (*text != u'%') {
      *out += *text++;
      continue;
    }
    const WCHAR* start = text++;
    if (!*text) return false;
    if (*text >= u'1' && *text <= u'9') {
      Insert insert;
      if (!ReadInsert(text, &insert)) return false;
      if (ignoreInserts) {
        out->append(start, insert.end);
      } else {
        const WCHAR* value = values[static_cast<size_t>(insert.number - 1)];
        *out += value ? value : u"(null)";
      }
      text = insert.end;
      continue;
    }
    switch (*text) {
      case u'0':
        return true;
      case u'n':
        *out += u"\r\n";
        break;
      case u'r':
        *out += u'\r';
        break;
      case u't':
        *out += u'\t';
        break;
      default:
        *out += *text;
        break;  // %% %. %! "% " and any other character
    }
    ++text;
  }
  return true;
}

// The units written, with the last error set as FormatMessageW leaves it.
DWORD Result(DWORD units, DWORD error) {
  SetLastError(error);
  return units;
}

}  // namespace

DWORD FormatMessageW(DWORD flags, const void* source, DWORD /*messageId*/, DWORD /*languageId*/, LPWSTR buffer,
                     DWORD size, va_list* arguments) {
  if (!(flags & FORMAT_MESSAGE_FROM_STRING) || (flags & (FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM)) ||
      (flags & FORMAT_MESSAGE_MAX_WIDTH_MASK) || !source || !buffer)
    return Result(0, ERROR_INVALID_PARAMETER);
  const auto* text = static_cast<const WCHAR*>(source);
  bool ignoreInserts = (flags & FORMAT_MESSAGE_IGNORE_INSERTS) != 0;

  int highest = HighestInsert(text);
  if (highest < 0) return Result(0, ERROR_INVALID_PARAMETER);
  std::vector<const WCHAR*> values;
  // With inserts ignored no argument is read, so arguments may be null.
  if (!ignoreInserts && highest > 0) {
    if (!arguments) return Result(0, ERROR_INVALID_PARAMETER);
    values.resize(static_cast<size_t>(highest));
    if (flags & FORMAT_MESSAGE_ARGUMENT_ARRAY) {
      const auto* array = reinterpret_cast<const ULONG_PTR*>(arguments);
      for (int i = 0; i < highest; ++i) values[static_cast<size_t>(i)] = reinterpret_cast<const WCHAR*>(array[i]);
    } else {
      // A va_list is read in order, so every argument up to the highest insert is taken.
      for (int i = 0; i < highest; ++i) values[static_cast<size_t>(i)] = va_arg(*arguments, const WCHAR*);
    }
  }

  std::u16string out;
  if (!Format(text, ignoreInserts, values, &out)) return Result(0, ERROR_INVALID_PARAMETER);

  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    // In this mode buffer is the address of a pointer. It stays null unless a block is handed
    // over, which the caller releases with LocalFree.
    auto* target = reinterpret_cast<LPWSTR*>(buffer);
    *target = nullptr;
    if (out.empty()) return Result(0, ERROR_SUCCESS);
    // Here size is a minimum: a message of 5 units needs 6 with its NUL, so size 0 allocates 6 and
    // size 100 allocates 100.
    size_t units = out.size() + 1 > size ? out.size() + 1 : size;
    auto* block = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, units * sizeof(WCHAR)));
    if (!block) return Result(0, ERROR_NOT_ENOUGH_MEMORY);
    std::memcpy(block, out.c_str(), (out.size() + 1) * sizeof(WCHAR));
    *target = block;
  } else {
    // Checked before the copy, so a buffer that is too small is left untouched.
    if (out.size() + 1 > size) return Result(0, ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(buffer, out.c_str(), (out.size() + 1) * sizeof(WCHAR));
  }
  // The count leaves out the NUL.
  return Result(static_cast<DWORD>(out.size()), ERROR_SUCCESS);
}
