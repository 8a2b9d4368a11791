/*
 * Builds error objects that carry their finished diagnostic text. XvEx formats the text into its
 * own buffer and keeps the failing expression apart. XvEx2 then prints that text and calls the
 * observer, if one is set, before the object can be thrown.
 */
#include "diag/XvEx.h"

#include <atomic>
#include <cstring>

#include "platform/WideFormat.h"

namespace XV {

namespace {
std::atomic<RaiseObserver> g_raiseObserver{nullptr};
}

void SetRaiseObserver(RaiseObserver observer) { g_raiseObserver = observer; }

XvEx::XvEx(const WCHAR* file, LONG line, const WCHAR* expression, HRESULT result, IErrorInfo* info, bool addRef)
    : _com_error(result, info, addRef), m_line(line), m_file(file), m_expression(expression) {
  // The expression stays out of the line: it is kept in the object for whoever catches it.
  mav::platform::FormatWide(m_message, kDiagnosticBufferSize, u"%s(%i): exception %s -> 0x%08x\r\n", m_file, m_line,
                            u"", static_cast<uint32_t>(result));
}

XvEx::XvEx(const XvEx& other)
    : _com_error(other), m_line(other.m_line), m_file(other.m_file), m_expression(other.m_expression) {
  std::memcpy(m_message, other.m_message, sizeof m_message);
}

XvEx& XvEx::operator=(const XvEx& other) {
  if (this != &other) {
    _com_error::operator=(other);
    m_line = other.m_line;
    m_file = other.m_file;
    m_expression = other.m_expression;
    std::memcpy(m_message, other.m_message, sizeof m_message);
  }
  return *this;
}

XvEx::~XvEx() = default;

XvEx2::XvEx2(const WCHAR* file, LONG line, const WCHAR* expression, HRESULT result, IErrorInfo* info, bool addRef)
    : XvEx(file, line, expression, result, info, addRef) {
  // Printing happens in this constructor and not on copying, so a copied error does not write its
  // line again.
  Print(GetMessage());
  // Loaded once, so the pointer tested is the one called even if another thread replaces it
  // meanwhile.
  if (RaiseObserver observer = g_raiseObserver.load()) observer(*this);
}

}  // namespace XV
