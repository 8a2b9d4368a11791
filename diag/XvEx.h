// Error objects: a failed HRESULT with the place it was raised and the text of the failing
// expression. Building one writes its diagnostic line at once; interface methods catch it as
// _com_error and return Error().
#pragma once

#include "platform/ComError.h"
#include "videolog/MavPrintRoot.h"
#include "videolog/SourceFileName.h"

namespace XV {

class XvEx : public _com_error {
 public:
  XvEx(const WCHAR* file, LONG line, const WCHAR* expression, HRESULT result, IErrorInfo* info = nullptr,
       bool addRef = false);
  XvEx(const XvEx& other);
  XvEx& operator=(const XvEx& other);
  ~XvEx() override;

  const WCHAR* GetMessage() const { return m_message; }
  LONG GetLine() const { return m_line; }
  const WCHAR* GetFile() const { return m_file; }
  const WCHAR* GetExpression() const { return m_expression; }

 protected:
  LONG m_line;
  const WCHAR* m_file;        // a literal, not owned
  const WCHAR* m_expression;  // a literal, not owned
  WCHAR m_message[kDiagnosticBufferSize];
};

class XvEx2 : public XvEx, public CMavPrintRoot {
 public:
  XvEx2(const WCHAR* file, LONG line, const WCHAR* expression, HRESULT result, IErrorInfo* info = nullptr,
        bool addRef = false);
};

// Called with every error object once it is built and its line written, before it is thrown;
// null (the default) calls nothing. For tests and tools that watch failures in-process.
typedef void (*RaiseObserver)(const XvEx2& error);
void SetRaiseObserver(RaiseObserver observer);

// Raises XvEx2 for a negative result; returns the result otherwise.
inline HRESULT Check(HRESULT result, const WCHAR* file, LONG line, const WCHAR* expression) {
  if (FAILED(result)) throw XvEx2(file, line, expression, result);
  return result;
}

}  // namespace XV

// The expression's text after macro expansion: E_OUTOFMEMORY reads "((HRESULT)0x8007000EL)".
#define XV_EXPANDED_TEXT(...) XV_TEXT_OF_(__VA_ARGS__)
#define XV_TEXT_OF_(...) u"" #__VA_ARGS__

// Tests an HRESULT-yielding expression; a failure raises XV::XvEx2 with this file and line.
#define XV_CHECK(...) ::XV::Check((__VA_ARGS__), XV_SOURCE_FILE_NAME, __LINE__, XV_EXPANDED_TEXT(__VA_ARGS__))
