/*
 * Implements the exception object that carries an HRESULT, an optional IErrorInfo reference and a
 * message text. The text is built on the first call of ErrorMessage and cached in an atomic
 * pointer, so an error that nobody prints costs no allocation. Each object owns its own text and
 * its own reference: copies share the IErrorInfo through AddRef but build their text anew.
 */
#include "platform/ComError.h"

#include <new>

#include "platform/WideString.h"

namespace {

struct KnownText {
  HRESULT result;
  const WCHAR* text;
};

// The results this system raises and meets most; the rest are shown by their number.
const KnownText kKnownTexts[] = {
    {S_OK, u"The operation completed successfully."},
    {S_FALSE, u"The operation completed with a negative answer."},
    {E_NOTIMPL, u"Not implemented."},
    {E_NOINTERFACE, u"The interface is not supported."},
    {E_POINTER, u"A required pointer is null."},
    {E_ABORT, u"The operation was aborted."},
    {E_UNEXPECTED, u"Unexpected failure."},
    {E_BOUNDS, u"An index is out of range."},
    {E_ACCESSDENIED, u"Access is denied."},
    {E_HANDLE, u"The handle is not valid."},
    {E_OUTOFMEMORY, u"Not enough memory."},
    {E_INVALIDARG, u"An argument is not valid."},
    {DISP_E_TYPEMISMATCH, u"The value has the wrong type."},
    {REGDB_E_READREGDB, u"The class registration could not be read from the registry."},
    {REGDB_E_CLASSNOTREG, u"The class is not registered."},
    {CLASS_E_NOAGGREGATION, u"The class does not support aggregation."},
    {CLASS_E_CLASSNOTAVAILABLE, u"The library does not provide the class."},
    {CO_E_NOTINITIALIZED, u"COM has not been initialized on this thread."},
    {CO_E_DLLNOTFOUND, u"The library of the class could not be loaded."},
    {CO_E_ERRORINDLL, u"The library of the class does not export DllGetClassObject."},
    {RPC_E_CHANGED_MODE, u"The thread was already initialized in another apartment."},
};

WCHAR* CopyText(const WCHAR* text) {
  size_t length = mav::platform::WideLength(text);
  WCHAR* copy = new (std::nothrow) WCHAR[length + 1];
  if (copy) mav::platform::WideCopy(copy, length + 1, text);
  return copy;
}

// Known texts are copied too, although they are literals, so that the cached pointer can be
// released with delete[] whichever way it was made.
WCHAR* BuildMessage(HRESULT result) {
  for (const KnownText& known : kKnownTexts)
    if (known.result == result) return CopyText(known.text);
  static const char16_t kDigits[] = u"0123456789ABCDEF";
  WCHAR text[] = u"Unknown error 0x00000000";
  // The literal has 17 units with its NUL, so first is 16, the index of the first zero after 0x.
  const size_t first = sizeof(u"Unknown error 0x") / sizeof(WCHAR) - 1;
  uint32_t value = static_cast<uint32_t>(result);
  // The highest four bits come first: 0x80070002 gives 8 at shift 28 and 2 at shift 0, hence
  // "Unknown error 0x80070002".
  for (size_t i = 0; i < 8; ++i) text[first + i] = kDigits[(value >> (28 - 4 * i)) & 0x0F];
  return CopyText(text);
}

}  // namespace

// With addRef false the object takes over the caller's reference, which the destructor later
// releases.
_com_error::_com_error(HRESULT result, IErrorInfo* info, bool addRef) noexcept : m_result(result), m_info(info) {
  if (m_info && addRef) m_info->AddRef();
}

_com_error::_com_error(const _com_error& other) noexcept : m_result(other.m_result), m_info(other.m_info) {
  if (m_info) m_info->AddRef();
}

_com_error& _com_error::operator=(const _com_error& other) noexcept {
  if (this != &other) {
    // AddRef comes before Release because both objects may hold the same IErrorInfo, whose last
    // reference could otherwise go.
    if (other.m_info) other.m_info->AddRef();
    if (m_info) m_info->Release();
    m_info = other.m_info;
    m_result = other.m_result;
    // The cached text describes the old result, so pointers obtained from ErrorMessage earlier end
    // here.
    delete[] m_message.exchange(nullptr);
  }
  return *this;
}

_com_error::~_com_error() {
  if (m_info) m_info->Release();
  delete[] m_message.load();
}

const WCHAR* _com_error::ErrorMessage() const noexcept {
  WCHAR* message = m_message.load();
  if (message) return message;
  WCHAR* built = BuildMessage(m_result);
  // This literal is not cached, so a later call tries to build the text again.
  if (!built) return u"Unknown error";
  // Two threads may build at once; the first stored text is the one kept.
  if (m_message.compare_exchange_strong(message, built)) return built;
  // The failed exchange has put the other thread's pointer into message.
  delete[] built;
  return message;
}

IErrorInfo* _com_error::ErrorInfo() const noexcept {
  if (m_info) m_info->AddRef();
  return m_info;
}

void _com_issue_error(HRESULT result) { throw _com_error(result); }
