// FormatMessageW on the caller's text: inserts, escapes, the two ways of passing inserts,
// the caller's buffer and the allocated one, and every refusal.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "platform/MessageFormat.h"
#include "support/FaultInjection.h"

namespace {

constexpr DWORD kFromString = FORMAT_MESSAGE_FROM_STRING;

// Formats into a 256-unit buffer with the inserts as a va_list.
struct Formatted {
  DWORD result;
  DWORD error;
  std::u16string text;
};

// The size goes to the call as given and must not exceed the 256 units of the buffer. The '#'
// filling makes a missing NUL visible as extra characters, and the preset last error shows whether
// the call sets it on success too. The text stays empty when the result is 0.
Formatted FormatV(DWORD flags, const WCHAR* text, DWORD size, va_list* arguments) {
  WCHAR buffer[256];
  for (WCHAR& unit : buffer) unit = u'#';
  SetLastError(12345);
  Formatted formatted;
  formatted.result = FormatMessageW(flags, text, 0, 0, buffer, size, arguments);
  formatted.error = GetLastError();
  if (formatted.result) formatted.text = buffer;
  return formatted;
}

// Inserts are read from the variable arguments as string pointers, so callers must pass a WCHAR
// pointer for each number up to the highest one in the text.
Formatted Format(DWORD flags, const WCHAR* text, ...) {
  va_list arguments;
  va_start(arguments, text);
  Formatted formatted = FormatV(flags, text, 256, &arguments);
  va_end(arguments);
  return formatted;
}

// Same as Format, but with a chosen buffer size, for the tests at the edge of what fits.
Formatted FormatSized(DWORD size, const WCHAR* text, ...) {
  va_list arguments;
  va_start(arguments, text);
  Formatted formatted = FormatV(kFromString, text, size, &arguments);
  va_end(arguments);
  return formatted;
}

TEST(MessageFormat, InsertsAreReplacedByTheirArgumentsAndNeverReadAgain) {
  struct Case {
    const char* what;
    const WCHAR* text;
    const WCHAR* first;
    const WCHAR* second;
    const WCHAR* expected;
  };
  // Both arguments are passed in every case, and the empty ones simply go unread. In the row with
  // percent signs, the first insert contains %2 and %n, which must come out as they are: inserted
  // text is not scanned again.
  const Case cases[] = {
      {"one path", u"Source storage location %1 is inaccessible.", u"D:\\Video", u"",
       u"Source storage location D:\\Video is inaccessible."},
      {"two figures", u"Insufficient index file storage space is available; %1 GB needed, %2 GB available.", u"1.50",
       u"0.00", u"Insufficient index file storage space is available; 1.50 GB needed, 0.00 GB available."},
      {"an insert's own percent signs stay", u"[%1] [%2]", u"%2 and %1 and %n", u"100%", u"[%2 and %1 and %n] [100%]"},
      {"twice and out of order", u"%2-%1-%2", u"a", u"b", u"b-a-b"},
      {"the explicit string formats", u"%1!s!|%2!ls!|%1!ws!", u"x", u"y", u"x|y|x"},
      {"an empty insert", u"<%1>", u"", u"", u"<>"},
      {"no inserts at all", u"Storage folder has changed.", u"", u"", u"Storage folder has changed."},
  };
  for (const Case& c : cases) {
    Formatted formatted = Format(kFromString, c.text, c.first, c.second);
    EXPECT_EQ(formatted.text, c.expected) << c.what;
    EXPECT_EQ(formatted.result, std::u16string(c.expected).size()) << c.what;
    EXPECT_EQ(formatted.error, static_cast<DWORD>(ERROR_SUCCESS)) << c.what;
  }
}

TEST(MessageFormat, EscapesStandForTheirCharacters) {
  // An escaped percent sign, dot, exclamation mark or space gives that character; %t, %r and %n
  // give a tab, a carriage return and CR LF. A letter without a meaning, as in %q, is copied
  // without its percent sign.
  EXPECT_EQ(Format(kFromString, u"a%%b%.c%!d%te%rf%ng% h%qi").text, u"a%b.c!d\te\rf\r\ng hqi");
  // %0 ends the text, without a line break.
  EXPECT_EQ(Format(kFromString, u"kept%0dropped %1", u"x").text, u"kept");
  // Line breaks of the text are copied as written.
  EXPECT_EQ(Format(kFromString, u"one\r\ntwo\nthree").text, u"one\r\ntwo\nthree");
}

TEST(MessageFormat, InsertNumbersHaveOneOrTwoDigits) {
  const WCHAR* values[11] = {u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9", u"ten", u"eleven"};
  // At most two digits belong to an insert number, so %100 is insert 10 followed by a plain "0",
  // giving "ten0".
  Formatted formatted = Format(kFromString, u"%10 %100 %11 %9", values[0], values[1], values[2], values[3], values[4],
                               values[5], values[6], values[7], values[8], values[9], values[10]);
  EXPECT_EQ(formatted.text, u"ten ten0 eleven 9");
}

TEST(MessageFormat, AnInsertBeyondTheFirstTakesTheArgumentsBeforeIt) {
  // A va_list is read in order: %2 alone still skips the first argument.
  EXPECT_EQ(Format(kFromString, u"only %2", u"first", u"second").text, u"only second");
}

TEST(MessageFormat, ArgumentArraysHoldPointerSizedValues) {
  const WCHAR* first = u"alpha";
  const WCHAR* second = u"beta";
  // With FORMAT_MESSAGE_ARGUMENT_ARRAY the last parameter is not a va_list at all but the address
  // of this array, hence the cast in the call. The values are picked by index, so %2 can come
  // before %1.
  ULONG_PTR array[2] = {reinterpret_cast<ULONG_PTR>(first), reinterpret_cast<ULONG_PTR>(second)};
  WCHAR buffer[64];
  DWORD result = FormatMessageW(kFromString | FORMAT_MESSAGE_ARGUMENT_ARRAY, u"%2 %1", 0, 0, buffer, 64,
                                reinterpret_cast<va_list*>(array));
  // Four units of "beta", a space and five of "alpha"; the terminating NUL is not counted.
  EXPECT_EQ(result, 10u);
  EXPECT_EQ(std::u16string(buffer), u"beta alpha");
}

TEST(MessageFormat, ANullInsertPrintsNull) {
  // A null string is no reason to refuse the message; the placeholder is put in instead.
  EXPECT_EQ(Format(kFromString, u"[%1]", static_cast<const WCHAR*>(nullptr)).text, u"[(null)]");
}

TEST(MessageFormat, IgnoredInsertsAreCopiedAsWritten) {
  // Only the inserts keep their percent signs; %n is still turned into a line break.
  Formatted formatted = Format(kFromString | FORMAT_MESSAGE_IGNORE_INSERTS, u"%1 and %2!s!%n");
  EXPECT_EQ(formatted.text, u"%1 and %2!s!\r\n");
  // No arguments are needed then.
  WCHAR buffer[16];
  // The two units "%1" are copied unread, so null arguments are accepted, although the same text
  // without the flag is refused.
  EXPECT_EQ(FormatMessageW(kFromString | FORMAT_MESSAGE_IGNORE_INSERTS, u"%1", 0, 0, buffer, 16, nullptr), 2u);
}

TEST(MessageFormat, TheCallersBufferMustHoldTheTextAndItsNul) {
  // "abc b" has five units and needs a sixth for the NUL: a size of 6 fits, and 5 fails with
  // nothing returned.
  Formatted fits = FormatSized(6, u"%1 b", u"abc");
  EXPECT_EQ(fits.result, 5u);
  EXPECT_EQ(fits.text, u"abc b");
  Formatted short1 = FormatSized(5, u"%1 b", u"abc");
  EXPECT_EQ(short1.result, 0u);
  EXPECT_EQ(short1.error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // An empty result is no failure: 0 with ERROR_SUCCESS and an empty text.
  Formatted empty = FormatSized(1, u"%0ignored");
  EXPECT_EQ(empty.result, 0u);
  EXPECT_EQ(empty.error, static_cast<DWORD>(ERROR_SUCCESS));
}

// With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer parameter carries the address of the caller's
// pointer, hence the cast. On success with some text the caller owns the block and frees it with
// LocalFree.
DWORD FormatAllocated(const WCHAR* text, DWORD size, LPWSTR* block, ...) {
  va_list arguments;
  va_start(arguments, block);
  DWORD result = FormatMessageW(kFromString | FORMAT_MESSAGE_ALLOCATE_BUFFER, text, 0, 0,
                                reinterpret_cast<LPWSTR>(block), size, &arguments);
  va_end(arguments);
  return result;
}

TEST(MessageFormat, AnAllocatedResultIsFreedWithLocalFree) {
  const std::u16string expected = u"Target index file location \\\\srv\\idx is inaccessible.";
  // A non-null marker that is no real block, so the test can tell whether the call stored a
  // pointer of its own.
  LPWSTR block = reinterpret_cast<LPWSTR>(1);
  ASSERT_EQ(FormatAllocated(u"Target index file location %1 is inaccessible.", 0, &block, u"\\\\srv\\idx"),
            expected.size());
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::u16string(block), expected);
  EXPECT_EQ(LocalFree(block), nullptr);

  // size is the least to allocate: the block may be written up to it.
  ASSERT_EQ(FormatAllocated(u"ab", 100, &block), 2u);
  // Units 0 to 2 hold "ab" and its NUL; writing 3 to 99 uses the rest of the 100 units asked for,
  // and a memory checker would report a smaller block.
  for (int i = 3; i < 100; ++i) block[i] = u'x';
  EXPECT_EQ(LocalFree(block), nullptr);

  // Nothing to give: no block, and no failure.
  block = reinterpret_cast<LPWSTR>(1);
  SetLastError(12345);
  EXPECT_EQ(FormatAllocated(u"%1", 0, &block, u""), 0u);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
}

TEST(MessageFormat, AFailedAllocationIsReported) {
  LPWSTR block = reinterpret_cast<LPWSTR>(1);
  // Set up directly before the call, so the first allocation it counts is the one for the message.
  // Triggered() confirms that the error came from that failure, and the marker in block must have
  // been replaced by null.
  mav::test::FailNthAllocation failure(1);
  EXPECT_EQ(FormatAllocated(u"text", 0, &block), 0u);
  EXPECT_TRUE(failure.Triggered());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(block, nullptr);
}

TEST(MessageFormat, RefusalsAreInvalidParameters) {
  WCHAR buffer[16];
  struct Case {
    const char* what;
    DWORD flags;
    const WCHAR* text;
  };
  // Exactly one source flag is accepted, and only the caller's string. The low byte of the flags
  // is a line width, so both 40 and the full mask are refused. Every row gets a valid first
  // insert, so a refusal comes from the flags or the text.
  const Case cases[] = {
      {"no source named", 0, u"text"},
      {"the system's messages", FORMAT_MESSAGE_FROM_SYSTEM, u"text"},
      {"a module's messages", FORMAT_MESSAGE_FROM_HMODULE, u"text"},
      {"two sources", kFromString | FORMAT_MESSAGE_FROM_SYSTEM, u"text"},
      {"a line width", kFromString | 40, u"text"},
      {"no line breaks", kFromString | FORMAT_MESSAGE_MAX_WIDTH_MASK, u"text"},
      {"a null text", kFromString, nullptr},
      {"a percent sign at the end", kFromString, u"100%"},
      {"a number format", kFromString, u"%1!d!"},
      {"an unterminated format", kFromString, u"%1!s"},
      // An insert is put in as it is: no width or precision, so none can outgrow the text.
      {"a width taken from the arguments", kFromString, u"%1!*s!"},
      {"a width", kFromString, u"%1!999999999s!"},
      {"a width beyond int", kFromString, u"%1!-99999999999999999999ls!"},
      {"a precision", kFromString, u"%1!.99999ws!"},
  };
  for (const Case& c : cases) {
    Formatted formatted = Format(c.flags, c.text, u"x");
    EXPECT_EQ(formatted.result, 0u) << c.what;
    EXPECT_EQ(formatted.error, static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << c.what;
  }
  SetLastError(0);
  // A valid text and buffer, but %1 has nothing to read from, so the call must refuse instead of
  // using the null pointer.
  EXPECT_EQ(FormatMessageW(kFromString, u"%1", 0, 0, buffer, 16, nullptr), 0u) << "inserts without arguments";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SetLastError(0);
  EXPECT_EQ(FormatMessageW(kFromString, u"text", 0, 0, nullptr, 16, nullptr), 0u) << "a null buffer";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(LocalMemory, BlocksAreFixedAndZeroedOnRequest) {
  auto* zeroed = static_cast<unsigned char*>(LocalAlloc(LPTR, 64));
  ASSERT_NE(zeroed, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(zeroed[i], 0) << i;
  EXPECT_EQ(LocalFree(zeroed), nullptr);
  EXPECT_EQ(LocalFree(nullptr), nullptr);
  SetLastError(0);
  // Only fixed blocks are offered, where the handle is the pointer itself; a movable one is
  // refused.
  EXPECT_EQ(LocalAlloc(0x0002 /* movable */, 8), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Stays in force until the end of the test, so it comes after the allocations that have to
  // succeed.
  mav::test::FailNthAllocation failure(1);
  EXPECT_EQ(LocalAlloc(LMEM_FIXED, 8), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
}

}  // namespace
