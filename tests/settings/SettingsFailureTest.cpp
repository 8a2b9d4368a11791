// Loads that fail: each with its HRESULT, one diagnostic line that names the file (and for a
// document that is not well-formed XML, the parser's message and where), and no document
// left behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "SettingsTestSupport.h"
#include "platform/Paths.h"
#include "platform/SystemCalls.h"
#include "support/FaultInjection.h"

namespace {

using namespace mav::test;

// MAV_SETTINGS_FIXTURES has to expand to a string literal, because it is joined to the file name
// by literal concatenation.
const std::string kFixture = MAV_SETTINGS_FIXTURES "/MAV.XML";
// Two codes keep two kinds of failure apart: text that is not XML at all, and sound XML that does
// not describe recorder settings. Each builder below gives all its cases one of them.
const HRESULT kParseError = HRESULT_FROM_WIN32(ERROR_XML_PARSE_ERROR);
const HRESULT kWrongShape = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);

// The good document loaded first gives the later E_UNEXPECTED its meaning: the failed load has
// dropped what the object held, and not merely left an empty object empty.
class SettingsFailureTest : public SettingsTest {
 protected:
  // Loads path into an object that holds a good document, expects hr and no document after,
  // and returns the one diagnostic line.
  std::u16string FailedLoad(const std::u16string& path, HRESULT hr) {
    CComPtr<IMAVSettings> settings = NewSettings();
    // The empty string makes the caller's own checks on the line fail as well, so a missing object
    // cannot pass unnoticed.
    if (!settings) return u"";
    EXPECT_EQ(Load(settings, kFixture), S_OK);
    EXPECT_EQ(Load(settings, path), hr);
    CComPtr<IRecorderSettings> recorder;
    CComPtr<IChannels> channels;
    // Both getters are asked, since a load that cleared only one of the two objects would leave
    // half of the old document visible.
    EXPECT_EQ(settings->get_Recorder(&recorder), E_UNEXPECTED);
    EXPECT_EQ(settings->get_Channels(&channels), E_UNEXPECTED);
    // OneLine counts from its last call, so this also shows that the good load and the two refused
    // getters wrote nothing of their own.
    std::u16string line = OneLine();
    // Searching backwards from position 0 can match only at position 0, which makes this a test
    // for the prefix.
    EXPECT_EQ(line.rfind(u"MAVSettings: ", 0), 0u) << U8(line);
    EXPECT_EQ(line.find_first_of(u"\r\n"), std::u16string::npos) << U8(line);
    return line;
  }
};

bool Has(const std::u16string& line, const std::u16string& part) { return line.find(part) != std::u16string::npos; }

// One case of either table. The offset counts bytes of the file as written, including a byte-order
// mark. Only the parse-error test understands -1; the shape test puts the number into the expected
// text as it is, so its cases need a real offset.
struct BadDocument {
  std::string label;
  std::string document;
  HRESULT result;
  std::u16string message;  // the parser's, or what is wrong with the shape
  LONGLONG offset;         // -1: the line gives none
};

// Where marker starts in document, plus delta.
LONGLONG At(const std::string& document, const std::string& marker, LONGLONG delta = 0) {
  // A marker that is not found gives npos, which becomes -1 after the cast, the very value that
  // means "no offset". The expectation is what turns a mistyped marker into a failure. The first
  // match counts, so a marker must not occur earlier in the document.
  size_t found = document.find(marker);
  EXPECT_NE(found, std::string::npos) << marker;
  return static_cast<LONGLONG>(found) + delta;
}

// Builds the parse-error cases. Offsets are written as numbers where the document is short and
// fixed, and searched for with At where they depend on the fixture or on the text RecorderDocument
// puts around the value.
std::vector<BadDocument> NotWellFormedDocuments() {
  std::string fixture = ReadFileText(kFixture);
  std::vector<BadDocument> cases;
  // The strings arrive by value and only these copies are moved from, so a caller can reuse one
  // variable for case after case without changing those already stored.
  auto add = [&](std::string label, std::string document, std::u16string message, LONGLONG offset) {
    cases.push_back({std::move(label), std::move(document), kParseError, std::move(message), offset});
  };
  // Puts the damage into the text of an element that the component does read.
  auto in = [](const std::string& inner) { return RecorderDocument("<StorageFolder>" + inner + "</StorageFolder>"); };

  // What the parser itself refuses, with its message and where it stopped.
  add("truncated", fixture.substr(0, 200), u"Start-end tags mismatch", 197);
  // The expected place is 2 past the start of the last end tag, just behind its "</", and not the
  // point where the file was cut.
  add("truncated before the last end tag", fixture.substr(0, fixture.size() - 3), u"Start-end tags mismatch",
      At(fixture, "</MAV>", 2));
  // <MAV> takes bytes 0 to 4 and <Recorder> 5 to 14, so "</MAV>" starts at 15 and its name, where
  // the mismatch shows, at 17.
  add("end tag of another element", "<MAV><Recorder></MAV>", u"Start-end tags mismatch", 17);
  // The opening quote is byte 20; the error is placed at the first byte of the value that never
  // ends.
  add("unclosed attribute", "<MAV><Recorder name=\"x></Recorder></MAV>", u"Error parsing element attribute", 21);
  // Here byte 20 is the x itself, standing where a quote is required.
  add("unquoted attribute", "<MAV><Recorder name=x></Recorder></MAV>", u"Error parsing element attribute", 20);
  // The search for the end of the comment runs through the whole document, 39 bytes long, and
  // stops at the last one, 38.
  add("unclosed comment", "<MAV><Recorder><!-- x </Recorder></MAV>", u"Error parsing comment", 38);
  add("unclosed end tag", "<MAV><Recorder></Recorder></MAV", u"Error parsing end element tag", 30);
  // The first "<" is byte 8, after eight bytes of noise; the byte after it, 9, cannot begin any
  // kind of tag.
  add("binary noise", std::string("\x89PNG\r\n\x1a\n<\x01\x02\xfe\xff", 13), u"Could not determine tag type", 9);

  // What the parser lets through and XML does not.
  add("empty file", "", u"no root element", -1);
  // Nothing in such a file is a place to point at, so the line must give no offset.
  add("blanks only", " \n\t\r\n", u"no root element", -1);
  add("plain text", "This is a text file, not XML.\n", u"text outside the root element", 0);
  std::string trailing = "<MAV><Recorder/></MAV>\ntrailing words";
  // The offset is that of the line feed, 22, and not of the first word: the stray text begins
  // right behind the root's end tag.
  add("text after the root", trailing, u"text outside the root element", At(trailing, "\ntrailing"));
  std::string second = "<MAV><Recorder/></MAV><MAV><Recorder/></MAV>";
  // The first root is 5 + 11 + 6 = 22 bytes long, so the second one starts at 22.
  add("second root", second, u"a second root element", 22);
  // Fully expanded, &d; would be 8 * 8 * 8 * 10 = 5120 characters. The expected error is the
  // DOCTYPE itself, placed at the name behind "<!DOCTYPE ", so the entities do not matter.
  std::string bomb =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE MAV [\n <!ENTITY a \"aaaaaaaaaa\">\n <!ENTITY b "
      "\"&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
      " <!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">\n <!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;\">\n]>\n"
      "<MAV><Recorder><StorageFolder>&d;</StorageFolder></Recorder></MAV>";
  add("entity bomb", bomb, u"a document type declaration (DOCTYPE), which a settings document may not have",
      At(bomb, "MAV ["));
  // The line feed in front is enough to make the declaration an error, and it moves the offset to
  // 1.
  std::string late = "\n<?xml version=\"1.0\"?><MAV><Recorder/></MAV>";
  add("late declaration", late, u"an XML declaration that is not at the start of the document", 1);
  // The length is given because the literal would otherwise end at its first NUL: 22 bytes, the
  // NUL, and 22 bytes more make 45.
  std::string nul = std::string("<MAV><Recorder/></MAV>\0<MAV><Recorder/></MAV>", 45);
  add("NUL character", nul, u"a NUL character", 22);
  // The mark takes 2 bytes and the six characters of "<MAV/>" take 12, so the NUL unit is at byte
  // 14.
  std::string nul16("\xFF\xFE<\0M\0A\0V\0/\0>\0\0\0", 16);
  add("NUL character in UTF-16", nul16, u"a NUL character", 14);

  // A file in UTF-16 or UTF-32 is checked unit by unit before the parser converts it, which
  // would drop a surrogate without its pair; these offsets are the file's own.
  auto utf16 = [](const std::u16string& text) {
    // Writes little-endian UTF-16: the mark FF FE, then the low byte of each unit before the high
    // one. Unit n is therefore at byte 2 + 2 * n, the form in which the offsets below are written.
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : text) bytes += std::string{static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    return bytes;
  };
  // The 21 units before the value put the high surrogate at byte 44; an x follows where its low
  // half should be.
  add("UTF-16 high surrogate alone", utf16(u"<MAV><Recorder name=\"\xD800x\"/></MAV>"),
      u"a UTF-16 surrogate without its pair", 2 + 2 * 21);
  // The x in front moves the surrogate to unit 22, and is also what makes it a low half with no
  // high half before it.
  add("UTF-16 low surrogate alone", utf16(u"<MAV><Recorder name=\"x\xDC00\"/></MAV>"),
      u"a UTF-16 surrogate without its pair", 2 + 2 * 22);
  // The input ends where the low half should be, so a check that looks at the next unit has to
  // stop at the end of the file.
  add("UTF-16 surrogate at the end", utf16(u"<MAV><Recorder/></MAV>\xD83D"), u"a UTF-16 surrogate without its pair",
      2 + 2 * 22);
  // The last unit, bytes 00 00 11 00, is 0x110000, one above the highest code point, 0x10FFFF. The
  // mark and six characters of 4 bytes each put it at 28.
  std::string utf32("\xFF\xFE\0\0<\0\0\0M\0\0\0A\0\0\0V\0\0\0/\0\0\0>\0\0\0\0\0\x11\0", 32);
  add("UTF-32 beyond Unicode", utf32, u"a code unit that is not UTF-32", 28);

  // The parser takes a NUL for the end of its input, so that a document with a NUL inside an
  // element would read as cut short; the NUL is what is reported, wherever it is.
  const std::string kNul(1, '\0');
  const std::u16string kNulText = u"a NUL character";
  std::string cut = fixture;
  // The NUL goes into the value just before its last folder name, so a reader that stopped there
  // would see a shorter path and no end tags.
  cut.insert(fixture.find("Video</StorageFolder>"), kNul);
  add("NUL in a value", cut, kNulText, At(cut, kNul));
  cut = "<MAV><Recorder>" + kNul + "</Recorder></MAV>";
  add("NUL between tags", cut, kNulText, 15);
  cut = "<MAV><Recorder name=\"a" + kNul + "b\"/></MAV>";
  add("NUL in an attribute", cut, kNulText, At(cut, kNul));
  cut = "<MAV><Rec" + kNul + "order/></MAV>";
  add("NUL in a name", cut, kNulText, At(cut, kNul));
  cut = "\xEF\xBB\xBF<MAV><Recorder>" + kNul + "</Recorder></MAV>";
  // The three bytes of the mark count, which makes this 3 + 15.
  add("NUL after a byte-order mark", cut, kNulText, 18);
  cut = "<MAV><Recorder></MAV>" + kNul;
  // Without the NUL this document fails with mismatched tags at byte 17. The NUL at 21 comes later
  // and must still be the error reported.
  add("NUL after an error of the parser's", cut, kNulText, 21);
  add("NUL in UTF-16 between tags", utf16(u"<MAV><Recorder>" + std::u16string(1, u'\0') + u"</Recorder></MAV>"),
      kNulText, 2 + 2 * 15);
  // Units of 4 bytes: the mark at 0, "<" at 4, M at 8 and the NUL at 12, with the rest of the name
  // behind it.
  std::string nul32("\xFF\xFE\0\0<\0\0\0M\0\0\0\0\0\0\0A\0\0\0V\0\0\0/\0\0\0>\0\0\0", 32);
  add("NUL in UTF-32 in a name", nul32, kNulText, 12);

  const std::u16string kUndeclared =
      u"a reference to an entity that is not declared (only lt, gt, amp, apos and quot are known)";
  const std::u16string kStrayAmpersand = u"a '&' that starts no reference (write &amp;)";
  const std::u16string kBadReference = u"a character reference to a character that XML does not allow";
  const std::u16string kNotUtf8 = u"bytes that are not UTF-8";
  std::string text;
  text = in("D:\\&nbsp;Video");
  add("undeclared entity", text, kUndeclared, At(text, "&nbsp;"));
  // No semicolon follows before the next tag, so this is an ampersand on its own and not an
  // undeclared entity called Jerry.
  text = in("D:\\Tom&Jerry");
  add("stray ampersand", text, kStrayAmpersand, At(text, "&Jerry"));
  // There is a semicolon this time, but the blank directly after the ampersand already rules out a
  // reference.
  text = in("D:\\Tom & Jerry;");
  add("ampersand before a blank", text, kStrayAmpersand, At(text, "& Jerry"));
  text = in("D:\\&#0;");
  add("reference to NUL", text, kBadReference, At(text, "&#0;"));
  text = in("D:\\&#xD800;");
  add("reference to a surrogate", text, kBadReference, At(text, "&#xD800;"));
  text = in("D:\\&#x110000;");
  add("reference beyond Unicode", text, kBadReference, At(text, "&#x110000;"));
  // Twenty nines do not fit in 64 bits. A sum that wrapped around could land on a permitted
  // character, so the overflow must count as a character that is not allowed.
  text = in("D:\\&#99999999999999999999;");
  add("reference that overflows", text, kBadReference, At(text, "&#9"));
  // Without an x the digits are decimal, so the a is an error although it would be a valid
  // hexadecimal digit.
  text = in("D:\\&#12a;");
  add("reference with a letter", text, u"a character reference with a character that is not a digit",
      At(text, "&#12a;"));
  text = in("D:\\&#x;");
  add("reference without digits", text, u"a character reference without digits", At(text, "&#x;"));
  text = in("D:\\Vid\xFFo");
  add("byte that is no UTF-8", text, kNotUtf8, At(text, "\xFF"));
  // C0 AF is a slash, 0x2F, spelled in two bytes instead of one. UTF-8 allows the shortest form
  // only.
  text = in("D:\\\xC0\xAFVideo");
  add("overlong UTF-8", text, kNotUtf8, At(text, "\xC0"));
  // ED A0 80 has the pattern of a three-byte sequence but decodes to U+D800, a surrogate, which
  // UTF-8 may not encode.
  text = in("D:\\\xED\xA0\x80Video");
  add("UTF-8 surrogate", text, kNotUtf8, At(text, "\xED"));
  // E2 announces three bytes, and the "<" of the end tag comes where the third should be. The
  // offset is that of the first byte of the broken sequence.
  text = in("D:\\Video\xE2\x82");
  add("UTF-8 cut short", text, kNotUtf8, At(text, "\xE2"));
  text = in("D:\\\x01Video");
  add("control character", text, u"a character that XML does not allow", At(text, "\x01"));
  text = in("D:\\Video]]>");
  add("CDATA end in text", text, u"\"]]>\" in text (write ]]&gt;)", At(text, "]]>"));
  // The place given is the start of the element, not the second attribute.
  text = RecorderDocument("", " name=\"a\" name=\"b\"");
  add("attribute twice", text, u"an attribute given twice in one element", At(text, "<Recorder"));
  text = RecorderDocument("", " name=\"a<b\"");
  add("'<' in an attribute", text, u"a '<' in text (write &lt;)", At(text, "<b\""));
  // Well-formedness covers the whole document, not only what the component reads.
  text = "<MAV><Recorder/><Channels><Channel name=\"&bogus;\"/></Channels></MAV>";
  add("undeclared entity in an unread attribute", text, kUndeclared, At(text, "&bogus;"));
  text = "<MAV><Recorder/><Other>\xFF</Other></MAV>";
  add("no UTF-8 in an unread element", text, kNotUtf8, At(text, "\xFF"));
  return cases;
}

// Builds documents that are well-formed and still refused. The offset is that of the offending
// node, or of the parent where a required child is missing.
std::vector<BadDocument> WronglyShapedDocuments() {
  std::vector<BadDocument> cases;
  auto add = [&](std::string label, std::string document, std::u16string message, LONGLONG offset) {
    cases.push_back({std::move(label), std::move(document), kWrongShape, std::move(message), offset});
  };
  std::string text;
  add("another root", "<Settings><Recorder/></Settings>", u"the root element is <Settings>, not <MAV>", 0);
  // Element names are compared with their case. The line feed in front is allowed here, as there
  // is no declaration, and makes the offset 1.
  add("root in lower case", "\n<mav><Recorder/></mav>", u"the root element is <mav>, not <MAV>", 1);
  add("no recorder", "<MAV/>", u"<MAV> has no <Recorder> element", 0);
  // A <Recorder> deeper in the tree does not count; it has to be a direct child of <MAV>, whose
  // own offset, 0, is reported.
  add("recorder elsewhere", "<MAV><Channels><Recorder/></Channels></MAV>", u"<MAV> has no <Recorder> element", 0);
  text = "<MAV><Recorder/><Recorder/></MAV>";
  // The second element is the one reported: 5 bytes of <MAV> and 11 of the first <Recorder/> give
  // 16.
  add("recorder twice", text, u"<Recorder> appears more than once in <MAV>", 16);
  text = "<MAV><Recorder/><Channels/><Channels/></MAV>";
  add("channels twice", text, u"<Channels> appears more than once in <MAV>", 27);

  // 4294967296 is 2^32, one more than the largest value accepted; the next number is too long even
  // for 64 bits. The last entry is a superscript two, a digit to some character tables but not
  // here. Empty and blank values are refused too, not read as 0.
  for (const char* number : {"abc", "-1", "+5", "2 000", "2000MB", "1.5", "0x10", "4294967296",
                             "99999999999999999999999", "", "  ", "\xC2\xB2"}) {
    text = RecorderDocument(std::string("<LeaveSpaceFree>") + number + "</LeaveSpaceFree>");
    add(std::string("LeaveSpaceFree \"") + number + "\"", text,
        u"<LeaveSpaceFree> is not a whole number of megabytes (0 to 4294967295): \"" + U16(number) + u"\"",
        At(text, "<LeaveSpaceFree>"));
  }
  text = RecorderDocument("<LeaveSpaceFree>20</LeaveSpaceFree><LeaveSpaceFree>20</LeaveSpaceFree>");
  // Both elements read the same, so the second is reached by length: 16 bytes of start tag, 2 of
  // number and 17 of end tag make 35.
  add("LeaveSpaceFree twice", text, u"<LeaveSpaceFree> appears more than once in <Recorder>",
      At(text, "<LeaveSpaceFree>20</LeaveSpaceFree><", 35));
  text = RecorderDocument("<StorageFolder>D:\\</StorageFolder><StorageFolder>E:\\</StorageFolder>");
  add("StorageFolder twice", text, u"<StorageFolder> appears more than once in <Recorder>",
      At(text, "<StorageFolder>E"));
  text = RecorderDocument("<StorageFolder>D:\\<Sub>Video</Sub></StorageFolder>");
  add("element in StorageFolder", text, u"<StorageFolder> holds an element, <Sub>; it takes text only",
      At(text, "<Sub>"));
  // A value is quoted with its line breaks escaped, so that the line stays one line.
  for (auto [letters, shown] : {std::pair{"D:", u"D:"},
                                {"D E", u"D E"},
                                {"1", u"1"},
                                {"DE\n", u"DE\\n"},
                                {"\xC3\x84", u"\u00C4"},
                                {"D&#9;", u"D\\t"}}) {
    // The value is checked after references are resolved, so &#9; is quoted as a tab. The line
    // feed after DE shows that blanks at the end are not trimmed away.
    text = RecorderDocument(std::string("<DriveLetters>") + letters + "</DriveLetters>");
    add(std::string("DriveLetters \"") + letters + "\"", text,
        u"<DriveLetters> holds a character that is not a drive letter (A to Z): \"" + std::u16string(shown) + u"\"",
        At(text, "<DriveLetters>"));
  }
  text = RecorderDocument("<IndexLocations>I:\\Index</IndexLocations>");
  add("text in IndexLocations", text, u"<IndexLocations> holds text; each location goes in a <Location> element",
      At(text, "I:\\"));
  // A CDATA section counts as text, and the offset is that of its content, behind "<![CDATA[".
  text = RecorderDocument("<ContentLocations><![CDATA[C:\\]]></ContentLocations>");
  add("CDATA in ContentLocations", text, u"<ContentLocations> holds text; each location goes in a <Location> element",
      At(text, "C:\\"));
  text = RecorderDocument("<ContentLocations><Location>A</Location><Path>B</Path></ContentLocations>");
  add("other element in ContentLocations", text, u"<ContentLocations> holds <Path>; it takes <Location> elements only",
      At(text, "<Path>"));
  text = RecorderDocument("<IndexLocations><Location>I:\\<Drive/></Location></IndexLocations>");
  add("element in a Location", text, u"<Location> holds an element, <Drive>; it takes text only", At(text, "<Drive/>"));
  // An empty list still counts as an occurrence. The first tag is 17 bytes long, which is the
  // distance to the second.
  text = RecorderDocument("<IndexLocations/><IndexLocations/>");
  add("IndexLocations twice", text, u"<IndexLocations> appears more than once in <Recorder>",
      At(text, "<IndexLocations/>", 17));
  return cases;
}

TEST_F(SettingsFailureTest, ADocumentThatIsNotWellFormedXmlIsAParseError) {
  for (const BadDocument& bad : NotWellFormedDocuments()) {
    SCOPED_TRACE(bad.label);
    std::string path = Write(bad.document, "bad.xml");
    std::u16string line = FailedLoad(U16(path), bad.result);
    EXPECT_TRUE(Has(line, U16(path))) << U8(line);
    EXPECT_TRUE(Has(line, u"not well-formed XML (" + bad.message)) << U8(line);
    // The closing bracket is part of the expected text, since without it an expected "at byte 2"
    // would also be found in "at byte 22".
    if (bad.offset >= 0)
      EXPECT_TRUE(Has(line, bad.message + u", at byte " + U16(std::to_string(bad.offset)) + u")")) << U8(line);
    else
      EXPECT_FALSE(Has(line, u"at byte")) << U8(line);
  }
}

TEST_F(SettingsFailureTest, AWellFormedDocumentOfAnotherShapeIsInvalidData) {
  for (const BadDocument& bad : WronglyShapedDocuments()) {
    SCOPED_TRACE(bad.label);
    std::string path = Write(bad.document, "bad.xml");
    std::u16string line = FailedLoad(U16(path), bad.result);
    EXPECT_TRUE(Has(line, U16(path))) << U8(line);
    EXPECT_TRUE(Has(line, u"not a recorder settings document (" + bad.message + u", at byte " +
                              U16(std::to_string(bad.offset)) + u")"))
        << U8(line);
  }
}

TEST_F(SettingsFailureTest, AFileThatCannotBeOpenedGivesItsWin32Error) {
  std::string devices = mav::platform::MachineRoot() + "/dosdevices";
  MapDevice("k:", m_folder.path());
  // The drive is a link to itself, so that resolving any path on it runs in a circle.
  MapDevice("l:", devices + "/l:");
  MakeFolders(m_folder / "folder.xml");
  ASSERT_EQ(mkfifo((m_folder / "pipe.xml").c_str(), 0600), 0);
  // The target gone.xml is not created, which leaves the link itself in place but nothing behind
  // it.
  ASSERT_EQ(symlink((m_folder / "gone.xml").c_str(), (m_folder / "dangling.xml").c_str()), 0);
  ASSERT_EQ(symlink((m_folder / "self.xml").c_str(), (m_folder / "self.xml").c_str()), 0);
  // The first argument is the target: pong.xml leads to ping.xml, and the next line leads back.
  ASSERT_EQ(symlink((m_folder / "ping.xml").c_str(), (m_folder / "pong.xml").c_str()), 0);
  ASSERT_EQ(symlink((m_folder / "pong.xml").c_str(), (m_folder / "ping.xml").c_str()), 0);
  // A relative target is resolved in the link's own folder, so this is a loop met on the way to a
  // file and not at the file.
  ASSERT_EQ(symlink("circle", (m_folder / "circle").c_str()), 0);

  struct Case {
    std::u16string path;
    DWORD error;
    std::u16string shown;  // the file as the line names it
  };
  // A missing file in a folder that exists and a missing folder or drive have different codes. The
  // names are matched without looking at what follows them, so a row may leave out the part in
  // brackets.
  const Case cases[] = {
      {U16(m_folder / "missing.xml"), ERROR_FILE_NOT_FOUND, U16(m_folder / "missing.xml")},
      {U16(m_folder / "dangling.xml"), ERROR_FILE_NOT_FOUND, U16(m_folder / "dangling.xml")},
      {U16(m_folder / "no/such/folder/MAV.XML"), ERROR_PATH_NOT_FOUND, U16(m_folder / "no/such/folder/MAV.XML")},
      // A Windows-style path is named as written and as the file system saw it.
      {u"K:\\missing.xml", ERROR_FILE_NOT_FOUND, u"K:\\missing.xml (" + U16(devices) + u"/k:/missing.xml)"},
      {u"Q:\\MAV.XML", ERROR_PATH_NOT_FOUND,
       u"Q:\\MAV.XML (" + U16(mav::platform::MachineRoot()) + u"/dosdevices/q:/MAV.XML)"},
      {u"", ERROR_PATH_NOT_FOUND, u"(an empty path)"},
      {U16(m_folder / "MAV\r\n.XML"), ERROR_FILE_NOT_FOUND, U16(m_folder / "MAV\\r\\n.XML")},
      // Only a regular file is read: a folder, a pipe (which must not block) or a device is refused.
      {U16(m_folder / "folder.xml"), ERROR_ACCESS_DENIED, U16(m_folder / "folder.xml")},
      {u"K:\\folder.xml", ERROR_ACCESS_DENIED, u"K:\\folder.xml"},
      {U16(m_folder / "pipe.xml"), ERROR_ACCESS_DENIED, U16(m_folder / "pipe.xml")},
      {u"/dev/null", ERROR_ACCESS_DENIED, u"/dev/null"},
      // A loop of symbolic links, at the file, on the way to it or as the drive, is no missing file.
      {U16(m_folder / "self.xml"), ERROR_CANT_RESOLVE_FILENAME, U16(m_folder / "self.xml")},
      {U16(m_folder / "ping.xml"), ERROR_CANT_RESOLVE_FILENAME, U16(m_folder / "ping.xml")},
      {U16(m_folder / "circle/MAV.XML"), ERROR_CANT_RESOLVE_FILENAME, U16(m_folder / "circle/MAV.XML")},
      {u"L:\\MAV.XML", ERROR_CANT_RESOLVE_FILENAME, u"L:\\MAV.XML (" + U16(devices) + u"/l:/MAV.XML)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.path));
    std::u16string line = FailedLoad(c.path, HRESULT_FROM_WIN32(c.error));
    EXPECT_TRUE(Has(line, u"Win32 error " + U16(std::to_string(c.error)) + u"): " + c.shown)) << U8(line);
    if (c.error == ERROR_CANT_RESOLVE_FILENAME) {
      EXPECT_TRUE(Has(line, u"(a loop of symbolic links, Win32 error 1921)")) << U8(line);
    }
  }
}

// The open of one file fails as the kernel fails it for a user without read permission
// (the tests run as root, who may read anything).
TEST_F(SettingsFailureTest, AFileWithoutReadPermissionIsAccessDenied) {
  // The content is that of the good fixture, so the refused open is the only reason for the load
  // to fail.
  std::string path = Write(ReadFileText(kFixture), "locked.xml");
  std::u16string line;
  {
    // The filter lets the fixture through, which FailedLoad opens first. From the first open of
    // locked.xml on, each one fails with EACCES, so trying again would not help.
    mav::test::FailNthCall<&mav::platform::SystemCalls::open> locked(
        1, EACCES, [](const char* opened, int, mode_t) { return std::strstr(opened, "/locked.xml") != nullptr; },
        mav::test::Failing::FromThenOn);
    line = FailedLoad(U16(path), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    // One matching open shows that the load gives up at the first refusal.
    EXPECT_EQ(locked.Calls(), 1);
  }
  EXPECT_TRUE(Has(line, u"access denied")) << U8(line);
  EXPECT_TRUE(Has(line, U16(path))) << U8(line);
}

TEST_F(SettingsFailureTest, AnythingButAPathInAStringIsAnInvalidArgument) {
  CComPtr<IMAVSettings> settings = NewSettings();
  ASSERT_TRUE(settings);
  // The string is a path that loads, so the by-reference case below is refused for its type and
  // not for its content. It must outlive the loop, because that VARIANT only points at it.
  CComBSTR path(U16(kFixture).c_str());
  std::vector<VARIANT> arguments;
  VARIANT v;
  VariantInit(&v);
  arguments.push_back(v);  // VT_EMPTY
  v.vt = VT_NULL;
  arguments.push_back(v);
  v.vt = VT_I4;
  v.lVal = 7;
  arguments.push_back(v);
  v.vt = VT_UNKNOWN;
  v.punkVal = nullptr;
  arguments.push_back(v);
  v.vt = VT_BSTR | VT_BYREF;
  v.byref = &path.m_str;
  arguments.push_back(v);

  for (const VARIANT& argument : arguments) {
    SCOPED_TRACE(argument.vt);
    // Loaded anew for each argument, as the previous refusal has emptied the object; otherwise
    // E_UNEXPECTED below would prove nothing.
    ASSERT_EQ(Load(settings, kFixture), S_OK);
    EXPECT_EQ(settings->put_XML(argument), E_INVALIDARG);
    CComPtr<IRecorderSettings> recorder;
    EXPECT_EQ(settings->get_Recorder(&recorder), E_UNEXPECTED);
    EXPECT_TRUE(Has(OneLine(), u"not a VARIANT of type 0x")) << argument.vt;
  }

  // A path with a NUL in it would name another file than the caller meant.
  std::u16string withNul = U16(kFixture) + std::u16string(1, u'\0') + u".bak";
  CComVariant nulPath;
  nulPath.vt = VT_BSTR;
  // The explicit length carries the NUL into the string. The part before it names the good
  // fixture, so code that stopped at the NUL would load that and return S_OK.
  nulPath.bstrVal = SysAllocStringLen(withNul.data(), static_cast<UINT>(withNul.size()));
  EXPECT_EQ(settings->put_XML(nulPath), E_INVALIDARG);
  EXPECT_TRUE(Has(OneLine(), u"holds a NUL character: " + U16(kFixture)));

  // A null string is the empty path.
  CComVariant nullPath;
  nullPath.vt = VT_BSTR;
  nullPath.bstrVal = nullptr;
  EXPECT_EQ(settings->put_XML(nullPath), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  EXPECT_TRUE(Has(OneLine(), u"no such folder or drive"));
}

}  // namespace
