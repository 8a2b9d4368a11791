/*
 * Turns the bytes of a settings document into a SettingsSnapshot, or into a LoadFailure that says
 * what is wrong and where. ParseSettingsDocument builds the tree with pugixml, has it checked for
 * well-formedness, and only then walks down from the root through the reader functions. Each
 * reader returns an empty LoadFailure on success, and its callers pass the first real one straight
 * up, so one problem is reported per load. Only the Recorder element is required; other missing
 * elements give empty or zero values, and unknown elements directly in the root or the recorder
 * are passed over.
 */
#include "components/settings/SettingsDocument.h"

#include <pugixml.hpp>

#include <cstring>

#include "components/settings/DiagnosticText.h"
#include "components/settings/WellFormedCheck.h"
#include "components/settings/XmlOffsets.h"
#include "components/settings/XmlText.h"
#include "platform/WideString.h"

namespace mav::settings {

namespace {

using mav::platform::Utf8ToUtf16;

// Character data, references and line ends are left to WellFormedCheck and XmlText, so that
// every offset points into the file as written.
constexpr unsigned kParseOptions =
    pugi::parse_cdata | pugi::parse_ws_pcdata | pugi::parse_doctype | pugi::parse_fragment | pugi::parse_declaration;

// The name comes from the document, so it is escaped and cut to 40 characters before it enters a
// diagnostic line.
std::u16string Tag(const char* name) { return u"<" + DiagnosticText(Utf8ToUtf16(name), 40) + u">"; }

LoadFailure ProblemAt(const XmlTextProblem& problem, LONGLONG start) {
  // The problem's offset counts from the start of its text: a text at byte 120 with a problem at 5
  // gives 125. An unknown start stays -1; adding to it would give a false position such as 4.
  return LoadFailure::ParseError(problem.what, start < 0 ? -1 : start + static_cast<LONGLONG>(problem.offset));
}

// The child element of parent called name, or an empty node when there is none; a second
// one is refused.
LoadFailure OptionalChild(const pugi::xml_node& parent, const char* name, pugi::xml_node& found) {
  // Cleared first, or a node left in found by the caller would make the first match look like a
  // duplicate.
  found = pugi::xml_node();
  for (pugi::xml_node child = parent.child(name); child; child = child.next_sibling(name)) {
    if (found)
      return LoadFailure::ShapeError(Tag(name) + u" appears more than once in " + Tag(parent.name()),
                                     NodeOffset(child));
    found = child;
  }
  return {};
}

// The text of an element that holds text only: its character data and CDATA sections, in
// order, exactly as written.
LoadFailure ReadText(const pugi::xml_node& element, std::u16string& text) {
  std::string utf8;
  std::string part;
  // The text can lie in several nodes, for example when a CDATA section interrupts it; the pieces
  // are joined without a separator.
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element)
      return LoadFailure::ShapeError(
          Tag(element.name()) + u" holds an element, " + Tag(child.name()) + u"; it takes text only",
          NodeOffset(child));
    if (child.type() != pugi::node_pcdata && child.type() != pugi::node_cdata) continue;
    // In character data an ampersand starts a reference, in a CDATA section it stands for itself,
    // so the two are decoded differently.
    auto kind = child.type() == pugi::node_pcdata ? XmlTextKind::CharacterData : XmlTextKind::CData;
    XmlTextProblem problem = DecodeXmlText(child.value(), kind, &part);
    if (problem.what) return ProblemAt(problem, NodeOffset(child));
    utf8 += part;
  }
  text = Utf8ToUtf16(utf8);
  return {};
}

LoadFailure ReadOptionalText(const pugi::xml_node& parent, const char* name, std::u16string& text) {
  text.clear();
  pugi::xml_node element;
  if (LoadFailure failure = OptionalChild(parent, name, element)) return failure;
  // A missing element and an empty one both give empty text and success; the caller cannot tell
  // them apart.
  return element ? ReadText(element, text) : LoadFailure();
}

// A list of <Location> elements; blanks between them are layout.
LoadFailure ReadLocations(const pugi::xml_node& recorder, const char* name, std::vector<std::u16string>& locations) {
  locations.clear();
  pugi::xml_node list;
  if (LoadFailure failure = OptionalChild(recorder, name, list)) return failure;
  for (pugi::xml_node child = list.first_child(); child; child = child.next_sibling()) {
    switch (child.type()) {
      case pugi::node_element:
        if (std::strcmp(child.name(), "Location") != 0)
          return LoadFailure::ShapeError(
              Tag(name) + u" holds " + Tag(child.name()) + u"; it takes <Location> elements only", NodeOffset(child));
        // Added before it is read, so an empty Location element yields an empty string in the
        // list. After a failure the list may be incomplete, but the parse then fails as a whole.
        locations.emplace_back();
        if (LoadFailure failure = ReadText(child, locations.back())) return failure;
        break;
      case pugi::node_pcdata:
        // True when the whole text is blanks. The value is still undecoded at this point, so a
        // space written as a character reference counts as text and is refused.
        if (std::strspn(child.value(), " \t\r\n") == std::strlen(child.value())) break;
        [[fallthrough]];
      // A CDATA section is refused even when it holds only blanks.
      case pugi::node_cdata:
        return LoadFailure::ShapeError(Tag(name) + u" holds text; each location goes in a <Location> element",
                                       NodeOffset(child));
      default:
        break;
    }
  }
  return {};
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Megabytes as a decimal number; blanks around it are layout.
LoadFailure ReadMegabytes(const pugi::xml_node& recorder, const char* name, ULONG& megabytes) {
  megabytes = 0;
  pugi::xml_node element;
  if (LoadFailure failure = OptionalChild(recorder, name, element)) return failure;
  if (!element) return {};
  std::u16string text;
  if (LoadFailure failure = ReadText(element, text)) return failure;

  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  ULONGLONG value = 0;
  // An element with nothing but blanks is refused, unlike a missing one, which means 0.
  bool number = begin < end;
  for (size_t i = begin; i < end && number; ++i) {
    number = text[i] >= u'0' && text[i] <= u'9';
    value = value * 10 + static_cast<ULONGLONG>(text[i] - u'0');
    // Checked after each digit, so value is at most 4294967295 before the next step and ten times
    // that plus nine cannot overflow 64 bits. For 4294967296 the first nine digits give 429496729,
    // the last one gives 4294967296, and the loop stops. After a character that is no digit the
    // value is meaningless, but it is not used.
    number = number && value <= 0xFFFFFFFFull;
  }
  if (!number) {
    return LoadFailure::ShapeError(
        Tag(name) + u" is not a whole number of megabytes (0 to 4294967295): \"" + DiagnosticText(text, 40) + u"\"",
        NodeOffset(element));
  }
  megabytes = static_cast<ULONG>(value);
  return {};
}

LoadFailure ReadDriveLetters(const pugi::xml_node& recorder, std::u16string& letters) {
  if (LoadFailure failure = ReadOptionalText(recorder, "DriveLetters", letters)) return failure;
  // Separators are refused too: "CD" passes, "C D" and "C:" do not. Case and repeated letters are
  // kept as written, and an empty text passes.
  for (char16_t c : letters) {
    if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) continue;
    return LoadFailure::ShapeError(u"<DriveLetters> holds a character that is not a drive letter (A to Z): \"" +
                                       DiagnosticText(letters, 40) + u"\"",
                                   NodeOffset(recorder.child("DriveLetters")));
  }
  return {};
}

LoadFailure ReadName(const pugi::xml_node& recorder, size_t limit, std::u16string& name) {
  name.clear();
  pugi::xml_attribute attribute = recorder.attribute("name");
  if (!attribute) return {};
  std::string utf8;
  XmlTextProblem problem = DecodeXmlText(attribute.value(), XmlTextKind::Attribute, &utf8);
  // The problem's offset is relative to the attribute's value, so the value's own position in the
  // document is the start to add it to.
  if (problem.what) return ProblemAt(problem, ValueOffset(recorder, attribute, limit));
  name = Utf8ToUtf16(utf8);
  return {};
}

LoadFailure ReadRecorder(const pugi::xml_node& root, size_t limit, RecorderSnapshot& recorder) {
  pugi::xml_node element;
  if (LoadFailure failure = OptionalChild(root, "Recorder", element)) return failure;
  if (!element) return LoadFailure::ShapeError(u"<MAV> has no <Recorder> element", NodeOffset(root));
  // The order of these reads decides which problem is reported when the document has several.
  if (LoadFailure failure = ReadName(element, limit, recorder.name)) return failure;
  if (LoadFailure failure = ReadOptionalText(element, "StorageFolder", recorder.storageFolder)) return failure;
  if (LoadFailure failure = ReadMegabytes(element, "LeaveSpaceFree", recorder.leaveSpaceFreeMB)) return failure;
  if (LoadFailure failure = ReadDriveLetters(element, recorder.driveLetters)) return failure;
  if (LoadFailure failure = ReadLocations(element, "IndexLocations", recorder.indexLocations)) return failure;
  return ReadLocations(element, "ContentLocations", recorder.contentLocations);
}

LoadFailure ReadChannelCount(const pugi::xml_node& root, LONG& count) {
  count = 0;
  pugi::xml_node channels;
  if (LoadFailure failure = OptionalChild(root, "Channels", channels)) return failure;
  // Counts only direct children named Channel, whatever they contain; with no Channels element the
  // loop does not run and the count stays 0.
  for (pugi::xml_node channel = channels.child("Channel"); channel; channel = channel.next_sibling("Channel")) ++count;
  return {};
}

}  // namespace

LoadFailure ParseSettingsDocument(const std::string& bytes, SettingsSnapshot& snapshot) {
  pugi::xml_document document;
  pugi::xml_parse_result parsed = document.load_buffer(bytes.data(), bytes.size(), kParseOptions, pugi::encoding_auto);
  // Tested before the general case, since running out of memory says nothing about the document's
  // form.
  if (parsed.status == pugi::status_out_of_memory) return LoadFailure::NoMemory();
  if (!parsed) {
    // The parser stops at a NUL as at the end of its input, so that a NUL inside an element
    // reads as a document cut short: what it could not see is the cause to report.
    if (LoadFailure failure = CheckCodeUnits(bytes, parsed.encoding)) return failure;
    return LoadFailure::ParseError(Utf8ToUtf16(parsed.description()), static_cast<LONGLONG>(parsed.offset));
  }
  // Must come before the tree is read: the parse options accept fragments and leave references
  // undecoded, so a successful parse alone does not prove the document well-formed.
  if (LoadFailure failure = CheckWellFormed(document, bytes, parsed.encoding)) return failure;

  pugi::xml_node root = document.document_element();
  // The comparison is case-sensitive. An empty node has the name "" in pugixml, so it is refused
  // here as well.
  if (std::strcmp(root.name(), "MAV") != 0)
    return LoadFailure::ShapeError(u"the root element is " + Tag(root.name()) + u", not <MAV>", NodeOffset(root));

  auto recorder = std::make_shared<RecorderSnapshot>();
  // Offsets count bytes of the document as UTF-8, which can be longer than the file: a Latin-1
  // byte takes up to two bytes, a two-byte UTF-16 unit up to three. Twice the file size is
  // therefore an upper bound.
  if (LoadFailure failure = ReadRecorder(root, bytes.size() * 2, *recorder)) return failure;
  if (LoadFailure failure = ReadChannelCount(root, snapshot.channelCount)) return failure;
  // Set last, so a failed parse never puts a half-read recorder into the snapshot.
  snapshot.recorder = std::move(recorder);
  return {};
}

}  // namespace mav::settings
