/*
 * Loads a settings document from a path, keeps it as one shared snapshot that is not changed
 * afterwards, and hands out objects built from it. put_XML runs Load, which checks the argument,
 * reads the file, parses it and prints a diagnostic line for what it refuses; SetDocument then
 * stores the result, or null after a failure. The getters take their own reference through
 * Document, so the lock covers just a pointer copy and a reload on another thread cannot pull the
 * data from under them. Without a loaded document they return E_UNEXPECTED.
 */
#include "components/settings/MavSettings.h"

#include <new>
#include <string>
#include <utility>

#include "components/settings/ChannelSettings.h"
#include "components/settings/DiagnosticText.h"
#include "components/settings/RecorderSettings.h"
#include "components/settings/SettingsDocument.h"
#include "components/settings/SettingsFile.h"
#include "platform/Paths.h"
#include "platform/WideString.h"
#include "videolog/MavPrintRoot.h"
#include "videolog/SourceFileName.h"

namespace mav::settings {

namespace {

const WCHAR* FileErrorText(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return u"no such file";
    case ERROR_PATH_NOT_FOUND:
      return u"no such folder or drive";
    case ERROR_ACCESS_DENIED:
      return u"access denied, or not a regular file";
    case ERROR_CANT_RESOLVE_FILENAME:
      return u"a loop of symbolic links";
    default:
      return u"read failure";
  }
}

// The path as the caller wrote it, and where it led when that differs.
std::u16string ShownPath(const WCHAR* path) {
  if (!*path) return u"(an empty path)";
  std::u16string written = path;
  std::u16string native = mav::platform::Utf8ToUtf16(mav::platform::TranslatePath(path));
  std::u16string shown = DiagnosticText(written);
  // The raw texts are compared, not the escaped ones, so the second path appears just when
  // translation really changed something.
  if (native != written) shown += u" (" + DiagnosticText(native) + u")";
  return shown;
}

// The one diagnostic line of a failed load.
void Report(const WCHAR* path, const LoadFailure& failure) {
  // Must stay alive until the end of the function: file points into it, as message points into
  // failure.
  std::u16string shown = ShownPath(path);
  const WCHAR* file = shown.c_str();
  const WCHAR* message = failure.message.c_str();
  XV::CMavPrintRoot print(XV_SOURCE_FILE_NAME, __LINE__);
  switch (failure.kind) {
    case LoadFailure::Kind::File:
      print.Printf(u"MAVSettings: cannot read the settings document (%s, Win32 error %u): %s",
                   FileErrorText(failure.error), failure.error, file);
      break;
    case LoadFailure::Kind::TooLarge:
      print.Printf(u"MAVSettings: the settings document has %llu bytes, more than the %llu accepted: %s", failure.size,
                   kMaxDocumentBytes, file);
      break;
    case LoadFailure::Kind::Parse:
      // Offset 0 is a real place, the first byte; a negative offset means unknown and is left out
      // of the line.
      if (failure.offset >= 0)
        print.Printf(u"MAVSettings: the settings document is not well-formed XML (%s, at byte %lli): %s", message,
                     failure.offset, file);
      else
        print.Printf(u"MAVSettings: the settings document is not well-formed XML (%s): %s", message, file);
      break;
    case LoadFailure::Kind::Shape:
      if (failure.offset >= 0)
        print.Printf(u"MAVSettings: the settings document is not a recorder settings document (%s, at byte %lli): %s",
                     message, failure.offset, file);
      else
        print.Printf(u"MAVSettings: the settings document is not a recorder settings document (%s): %s", message, file);
      break;
    case LoadFailure::Kind::OutOfMemory:
    // Load reports only a set failure, so None is listed just to make the switch cover each kind.
    case LoadFailure::Kind::None:
      print.Printf(u"MAVSettings: out of memory loading the settings document: %s", file);
      break;
  }
}

template <class Part, class Interface, class... Arguments>
HRESULT HandOut(Interface** out, Arguments&&... arguments) {
  Part* part = new (std::nothrow) Part(std::forward<Arguments>(arguments)...);
  if (!part) return E_OUTOFMEMORY;
  // This reference holds the part during QueryInterface and is given back whatever the result, so
  // on success the caller keeps the one QueryInterface took.
  part->AddRef();
  HRESULT hr = part->QueryInterface(__uuidof(Interface), reinterpret_cast<void**>(out));
  part->Release();
  return hr;
}

}  // namespace

HRESULT MavSettings::put_XML(VARIANT xml) {
  // The new document replaces the old one at once; a failed load leaves none.
  std::shared_ptr<const SettingsSnapshot> loaded;
  HRESULT hr;
  // Building strings and parsing can throw, and an exception must not leave a COM method. The line
  // printed here is a plain literal, so it needs no further string to be built.
  try {
    hr = Load(xml, loaded);
  } catch (const std::bad_alloc&) {
    XV::CMavPrintRoot(XV_SOURCE_FILE_NAME, __LINE__)
        .Printf(u"MAVSettings: out of memory loading the settings document");
    hr = E_OUTOFMEMORY;
  }
  // A refused argument counts as a failed load too: a VARIANT of the wrong type also drops the
  // document held so far.
  SetDocument(SUCCEEDED(hr) ? std::move(loaded) : nullptr);
  return hr;
}

HRESULT MavSettings::Load(const VARIANT& xml, std::shared_ptr<const SettingsSnapshot>& loaded) {
  // The type must match exactly; a string passed by reference (VT_BSTR | VT_BYREF, 0x4008) is
  // refused as well.
  if (xml.vt != VT_BSTR) {
    XV::CMavPrintRoot(XV_SOURCE_FILE_NAME, __LINE__)
        .Printf(u"MAVSettings: put_XML takes the settings document's path as a VT_BSTR, not a VARIANT of type 0x%04x",
                static_cast<UINT>(xml.vt));
    return E_INVALIDARG;
  }
  // By COM convention a null BSTR is an empty string, so it takes the same way as an empty path.
  const WCHAR* path = xml.bstrVal ? xml.bstrVal : u"";
  // A BSTR carries its own length and may hold a NUL inside. A path of "a.xml", NUL and "b" has
  // length 7 but reads as 5 characters, so without this test a different file from the one named
  // would be opened.
  if (xml.bstrVal && SysStringLen(xml.bstrVal) != mav::platform::WideLength(xml.bstrVal)) {
    XV::CMavPrintRoot(XV_SOURCE_FILE_NAME, __LINE__)
        .Printf(u"MAVSettings: the settings document's path holds a NUL character: %s", DiagnosticText(path).c_str());
    return E_INVALIDARG;
  }

  std::string bytes;
  SettingsSnapshot snapshot;
  LoadFailure failure = ReadSettingsFile(path, bytes);
  if (!failure) failure = ParseSettingsDocument(bytes, snapshot);
  if (failure) {
    Report(path, failure);
    return failure.result;
  }
  // Reached only when all steps succeeded; each earlier return leaves loaded as the caller passed
  // it.
  loaded = std::make_shared<const SettingsSnapshot>(std::move(snapshot));
  return S_OK;
}

HRESULT MavSettings::get_Recorder(IRecorderSettings** recorder) {
  if (!recorder) return E_POINTER;
  *recorder = nullptr;
  std::shared_ptr<const SettingsSnapshot> document = Document();
  if (!document) return E_UNEXPECTED;
  // Passes on a shared reference to the recorder data, while get_Channels copies its count; both
  // parts therefore stay valid after a reload.
  return HandOut<RecorderSettings>(recorder, document->recorder);
}

HRESULT MavSettings::get_Channels(IChannels** channels) {
  if (!channels) return E_POINTER;
  *channels = nullptr;
  std::shared_ptr<const SettingsSnapshot> document = Document();
  if (!document) return E_UNEXPECTED;
  return HandOut<ChannelSettings>(channels, document->channelCount);
}

std::shared_ptr<const SettingsSnapshot> MavSettings::Document() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_document;
}

void MavSettings::SetDocument(std::shared_ptr<const SettingsSnapshot> document) {
  std::lock_guard<std::mutex> lock(m_lock);
  // The replaced snapshot loses this reference under the lock; its recorder data lives on while a
  // handed-out part still holds it.
  m_document = std::move(document);
}

}  // namespace mav::settings
