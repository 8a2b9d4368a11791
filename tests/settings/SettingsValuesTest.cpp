// What a loaded document hands out: every value, absent parts, strings exactly as written,
// the file's encodings and paths, and the parts' lifetimes.
#include <unistd.h>

#include <string>
#include <vector>

#include "SettingsTestSupport.h"
#include "platform/Paths.h"
#include "platform/WideString.h"
#include "support/FaultInjection.h"

namespace {

using namespace mav::test;
using Strings = std::vector<std::u16string>;

class SettingsValuesTest : public SettingsTest {
 protected:
  // Loads the document and reads everything back; the load must succeed silently.
  SettingsValues LoadValues(const std::string& document) {
    CComPtr<IMAVSettings> settings = NewSettings();
    if (!settings) return {};
    HRESULT hr = Load(settings, Write(document));
    EXPECT_EQ(hr, S_OK) << document;
    EXPECT_TRUE(NewLines().empty());
    // After a failed load nothing is read back, and the caller gets default values to compare.
    return SUCCEEDED(hr) ? ReadAll(settings) : SettingsValues();
  }
};

// Written out by hand to match MAV.XML, so that the reader is not checked against itself. A change
// to the fixture has to be made here too.
SettingsValues FixtureValues() {
  SettingsValues values;
  values.name = u"Gatehouse NVR";
  values.storageFolder = u"D:\\Video";
  values.driveLetters = u"DE";
  values.leaveSpaceFree = 2000;
  values.indexLocations = {u"I:\\Index"};
  values.contentLocations = {u"\\\\archive\\video\\gatehouse", u"/srv/recorder/video"};
  values.channels = 3;
  return values;
}

const std::string kFixture = MAV_SETTINGS_FIXTURES "/MAV.XML";

TEST_F(SettingsValuesTest, TheSampleDocumentReadsBackWhole) {
  // The fixture's bytes are written to a file of the test's own, and that copy is what gets
  // loaded.
  EXPECT_EQ(LoadValues(ReadFileText(kFixture)), FixtureValues());
}

TEST_F(SettingsValuesTest, AbsentPartsAreEmptyZeroOrNone) {
  // Default values stand for an absent element, an empty element and a list without entries alike,
  // so a caller cannot tell these apart.
  SettingsValues none;
  EXPECT_EQ(LoadValues("<MAV><Recorder/></MAV>"), none);
  EXPECT_EQ(LoadValues(RecorderDocument("<IndexLocations/><ContentLocations></ContentLocations>")), none);
  EXPECT_EQ(LoadValues("<MAV><Recorder/><Channels/></MAV>"), none);
  // 0 megabytes is "not set", as absence is.
  EXPECT_EQ(LoadValues(RecorderDocument("<LeaveSpaceFree>0</LeaveSpaceFree>")), none);
}

TEST_F(SettingsValuesTest, TextIsHandedOutExactlyAsWritten) {
  struct Case {
    const char* written;
    std::u16string expected;
  };
  // The literals that begin with \xC3\x9C are split because a hex escape takes in every hex digit
  // that follows: the "b" and "e" of "berwachung" would become part of it. The reference &#128512;
  // is U+1F600, which takes two UTF-16 units. In the last case "]] >" is plain text, since only an
  // unbroken "]]>" is forbidden there.
  const Case cases[] = {
      {"  D:\\Video  ", u"  D:\\Video  "},
      {"\n\tD:\\Video\n", u"\n\tD:\\Video\n"},
      {"", u""},
      {"   ", u"   "},
      {"&amp;&lt;&gt;&quot;&apos;", u"&<>\"'"},
      {"&#x20AC;&#233;&#128512;", u"\u20AC\u00E9\U0001F600"},
      {"\xC3\x9C"
       "berwachung/\xE8\xA7\x86\xE9\xA2\x91",
       u"\u00DCberwachung/\u89C6\u9891"},
      {"<![CDATA[<not markup> &amp; ]]>", u"<not markup> &amp; "},
      {"D:\\<!-- a comment -->Video<?mark it?>\\2024", u"D:\\Video\\2024"},
      {"a<![CDATA[ b ]]>c", u"a b c"},
      // XML makes every line end LF, in CDATA too; a character reference keeps a CR.
      {"one\r\ntwo\rthree<![CDATA[\r\n]]>four", u"one\ntwo\nthree\nfour"},
      {"&#13;&#10;", u"\r\n"},
      {"]] > ]", u"]] > ]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    std::string text = c.written;
    // The same text goes through a single element and through a list entry, so both ways of
    // reading must keep it unchanged.
    SettingsValues values =
        LoadValues(RecorderDocument("<StorageFolder>" + text + "</StorageFolder><IndexLocations><Location>" + text +
                                    "</Location></IndexLocations>"));
    EXPECT_EQ(values.storageFolder, c.expected);
    // Even the empty text makes a list of one entry, an empty string, and not an empty list.
    EXPECT_EQ(values.indexLocations, Strings{c.expected});
  }
}

TEST_F(SettingsValuesTest, TheRecorderNameFollowsXmlAttributeRules) {
  struct Case {
    const char* written;
    std::u16string expected;
  };
  // An attribute without a declared type is treated as CDATA, so blanks at the ends and double
  // blanks inside are kept. In the mixed case the CR LF between c and d is first made a single LF
  // and then one space, which gives "c d".
  const Case cases[] = {
      {" Gate  1 ", u" Gate  1 "},
      {"", u""},
      {"A&amp;B &lt;C&gt; &quot;D&quot;", u"A&B <C> \"D\""},
      // Blanks in an attribute become spaces, one per line end; references keep what they name.
      {"a\tb\nc\r\nd", u"a b c d"},
      {"a&#9;b&#10;c", u"a\tb\nc"},
      {"\xC3\x9C"
       "berwachung",
       u"\u00DCberwachung"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    // The second argument goes into the Recorder tag as written, so it has to begin with a blank.
    EXPECT_EQ(LoadValues(RecorderDocument("", std::string(" name=\"") + c.written + "\"")).name, c.expected);
  }
  // Single quotes round the value allow double quotes inside it without references.
  EXPECT_EQ(LoadValues(RecorderDocument("", " name='single \"quoted\"'")).name, u"single \"quoted\"");
}

TEST_F(SettingsValuesTest, EveryLocationIsKeptInOrderEmptyAndRepeatedOnesToo) {
  SettingsValues values = LoadValues(RecorderDocument(
      "<IndexLocations>\n  <Location/>\n  <Location></Location>\n  <Location> </Location>\n  "
      "<Location>X:\\</Location>\n"
      "  <Location>X:\\</Location>\n</IndexLocations>\n<ContentLocations><Location>C</Location><!-- none -->"
      "<Location>B</Location><Location>A</Location></ContentLocations>"));
  // Both spellings of an empty element give an empty string, and the lone blank survives. The line
  // breaks and indentation between the elements add no entries, so five elements make five
  // strings.
  EXPECT_EQ(values.indexLocations, (Strings{u"", u"", u" ", u"X:\\", u"X:\\"}));
  // The order runs against the alphabet, so a list that had been sorted would fail here. The
  // comment between the elements adds nothing.
  EXPECT_EQ(values.contentLocations, (Strings{u"C", u"B", u"A"}));
}

TEST_F(SettingsValuesTest, LeaveSpaceFreeIsWholeMegabytes) {
  struct Case {
    const char* written;
    ULONG expected;
  };
  // Blanks round the digits, leading zeros and CDATA are all accepted. 4294967295 is the largest
  // value 32 bits can hold, so it would show a conversion through a signed or narrower type.
  const Case cases[] = {
      {"2000", 2000}, {"0", 0}, {" \n 2000\t", 2000}, {"4294967295", 4294967295u}, {"007", 7}, {"<![CDATA[12]]>", 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(
        LoadValues(RecorderDocument(std::string("<LeaveSpaceFree>") + c.written + "</LeaveSpaceFree>")).leaveSpaceFree,
        c.expected);
  }
}

TEST_F(SettingsValuesTest, WhatTheComponentDoesNotReadIsIgnored) {
  SettingsValues values = LoadValues(
      "<?xml version='1.0'?>\n<?editor keep-this?>\n<!-- site -->\n"
      "<MAV version=\"7.4\">\n"
      "  <Network><Port>80</Port></Network>\n"
      "  stray text the recorder tools write\n"
      "  <Recorder name=\"R\" model=\"X\">\n"
      "    <Unknown><Deep>1</Deep></Unknown>\n"
      "    <storagefolder>names are case-sensitive</storagefolder>\n"
      "    <StorageFolder>S</StorageFolder>\n"
      "  </Recorder>\n"
      "  <Channels count=\"99\">\n"
      "    <Channel/>\n"
      "    <Group><Channel/><Channel/></Group>\n"
      "    <channel/>\n"
      "    <Channel id=\"2\" name=\"Yard\" enabled=\"no\"><Camera model=\"any\"/></Channel>\n"
      "  </Channels>\n"
      "</MAV>\n<!-- end -->\n");
  EXPECT_EQ(values.name, u"R");
  // The lower-case element comes first in the document, so a match that ignored case would have
  // something else to find.
  EXPECT_EQ(values.storageFolder, u"S");
  // Only direct children of Channels spelled exactly "Channel" count: the bare one and the one
  // with id 2. The two inside Group, the lower-case one and the count attribute of 99 make no
  // difference.
  EXPECT_EQ(values.channels, 2);
}

TEST_F(SettingsValuesTest, TheChannelCountIsTheNumberOfChannelElements) {
  for (int count : {0, 1, 2, 64, 1000}) {
    std::string channels;
    // A count of 0 leaves an empty Channels element, and the ids start at 1.
    for (int i = 0; i < count; ++i) channels += "<Channel id=\"" + std::to_string(i + 1) + "\"/>";
    EXPECT_EQ(LoadValues("<MAV><Recorder/><Channels>" + channels + "</Channels></MAV>").channels, count);
  }
}

// The file's encoding is the document's own business: a byte-order mark or the declaration.
TEST_F(SettingsValuesTest, EveryEncodingOfTheDocumentGivesTheSameValues) {
  // The text has characters of two, three and four bytes in UTF-8. The last, U+1F600, becomes a
  // surrogate pair in UTF-16, so converting unit by unit is tested as well.
  const std::string body =
      "<MAV><Recorder name=\"\xC3\x9C"
      "berwachung \xE2\x82\xAC\"><StorageFolder>D:\\Vid\xC3\xA9o</StorageFolder>"
      "<IndexLocations><Location>\xF0\x9F\x98\x80</Location></IndexLocations></Recorder></MAV>";
  SettingsValues expected;
  expected.name = u"\u00DCberwachung \u20AC";
  expected.storageFolder = u"D:\\Vid\u00E9o";
  expected.indexLocations = {u"\U0001F600"};

  // Puts the byte-order mark in front and then splits each unit into two bytes. The euro sign,
  // 0x20AC, is written as AC 20 in little-endian order and as 20 AC in big-endian order.
  auto utf16 = [](const std::string& utf8, bool bigEndian) {
    std::u16string text = mav::platform::Utf8ToUtf16(utf8);
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t unit : text) {
      char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
      // The braces build a string from exactly two characters, so the zero byte of an ASCII unit
      // is kept and does not end the string.
      bytes += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
  };
  // With neither a mark nor a declaration, XML takes the document to be UTF-8.
  EXPECT_EQ(LoadValues(body), expected);
  EXPECT_EQ(LoadValues("\xEF\xBB\xBF" + body), expected);
  EXPECT_EQ(LoadValues(utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + body, false)), expected);
  EXPECT_EQ(LoadValues(utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + body, true)), expected);

  // This encoding needs a smaller document, as it has neither the euro sign nor the emoji. The
  // byte E9 is é here but is not valid UTF-8 before an "o", so the load works only if the
  // declaration is followed.
  SettingsValues latin1;
  latin1.storageFolder = u"D:\\Vid\u00E9o";
  EXPECT_EQ(LoadValues("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><MAV><Recorder><StorageFolder>D:\\Vid\xE9o"
                       "</StorageFolder></Recorder></MAV>"),
            latin1);
}

TEST_F(SettingsValuesTest, ThePathMayBeWindowsStyleOrNative) {
  std::string document = ReadFileText(kFixture);
  MakeFolders(m_folder / "config");
  Write(document, "config/MAV.XML");
  // The drive and the share both stand for the test's folder, so all four paths below lead to the
  // same file. The drive is mapped in lower case and used in both cases.
  MapDevice("k:", m_folder.path());
  MapDevice("unc/server/share", m_folder.path());

  // The third path also goes up and down again through "..", which has to be resolved on the way
  // to the file.
  for (const std::u16string& path :
       {U16(m_folder / "config/MAV.XML"), std::u16string(u"K:\\config\\MAV.XML"),
        std::u16string(u"k:\\config\\..\\config\\MAV.XML"), std::u16string(u"\\\\server\\share\\config\\MAV.XML")}) {
    SCOPED_TRACE(U8(path));
    CComPtr<IMAVSettings> settings = NewSettings();
    ASSERT_EQ(Load(settings, path), S_OK);
    EXPECT_EQ(ReadAll(settings), FixtureValues());
  }
  // The drive letter's case does not matter; a file name's is the file system's.
  CComPtr<IMAVSettings> settings = NewSettings();
  // This result depends on a file system that tells upper and lower case apart; on another kind
  // mav.xml would be found.
  EXPECT_EQ(Load(settings, u"K:\\config\\mav.xml"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  OneLine();
}

TEST_F(SettingsValuesTest, ThePartsAreSnapshotsThatOutliveTheSettingsAndItsReloads) {
  // The first document has no Channels, so its count of 0 can be told from the second document's 1
  // after the reload.
  std::string first = Write(RecorderDocument("<StorageFolder>first</StorageFolder>"), "first.xml");
  std::string second = Write(
      "<MAV><Recorder><StorageFolder>second</StorageFolder></Recorder>"
      "<Channels><Channel/></Channels></MAV>",
      "second.xml");
  std::string broken = Write("<MAV><Recorder>", "broken.xml");

  CComPtr<IMAVSettings> settings = NewSettings();
  ASSERT_EQ(Load(settings, first), S_OK);
  CComPtr<IRecorderSettings> firstRecorder;
  CComPtr<IChannels> firstChannels;
  ASSERT_EQ(settings->get_Recorder(&firstRecorder), S_OK);
  ASSERT_EQ(settings->get_Channels(&firstChannels), S_OK);

  ASSERT_EQ(Load(settings, second), S_OK);
  EXPECT_EQ(ReadAll(settings).storageFolder, u"second");
  EXPECT_EQ(ReadAll(settings).channels, 1);
  EXPECT_EQ(ReadRecorder(firstRecorder).storageFolder, u"first");
  // Starting at -1 shows that the 0 was really written by the getter.
  LONG count = -1;
  EXPECT_EQ(firstChannels->get_Count(&count), S_OK);
  EXPECT_EQ(count, 0);

  // A failed load leaves no document, but the parts handed out before keep theirs.
  CComPtr<IRecorderSettings> secondRecorder;
  // This part has to be taken before the broken load, because afterwards get_Recorder has nothing
  // to give.
  ASSERT_EQ(settings->get_Recorder(&secondRecorder), S_OK);
  EXPECT_EQ(Load(settings, broken), HRESULT_FROM_WIN32(ERROR_XML_PARSE_ERROR));
  // Takes the failed load's log line without looking at it.
  NewLines();
  CComPtr<IRecorderSettings> none;
  EXPECT_EQ(settings->get_Recorder(&none), E_UNEXPECTED);
  // Drops the test's last reference to the settings, so the reads that follow work only if the
  // parts keep their data alive themselves.
  settings.Release();
  EXPECT_EQ(ReadRecorder(secondRecorder).storageFolder, u"second");
  EXPECT_EQ(ReadRecorder(firstRecorder).storageFolder, u"first");
}

TEST_F(SettingsValuesTest, EachEnumeratorIsANewCursor) {
  CComPtr<IMAVSettings> settings = NewSettings();
  ASSERT_EQ(Load(settings, kFixture), S_OK);
  CComPtr<IRecorderSettings> recorder;
  ASSERT_EQ(settings->get_Recorder(&recorder), S_OK);
  CComPtr<IRecorderSettings9> recorder9;
  ASSERT_EQ(recorder->QueryInterface(&recorder9), S_OK);

  CComPtr<IEnumString> first, second;
  ASSERT_EQ(recorder9->get_ContentLocations(&first), S_OK);
  EXPECT_EQ(Drain(first).size(), 2u);
  // The second enumerator is asked for after the first has been read to its end. If they shared a
  // position, it would come out empty.
  ASSERT_EQ(recorder9->get_ContentLocations(&second), S_OK);
  // Comparing addresses means something only because the first enumerator is still held and its
  // memory cannot have been used again.
  EXPECT_NE(first.p, second.p);
  EXPECT_EQ(Drain(second), FixtureValues().contentLocations);
  // Reading the second one through has not moved the first back to the start.
  EXPECT_TRUE(Drain(first).empty());
}

TEST_F(SettingsValuesTest, BeforeADocumentIsLoadedThereAreNoParts) {
  CComPtr<IMAVSettings> settings = NewSettings();
  ASSERT_TRUE(settings);
  // The pointers start as non-null rubbish, so the null checked below must have been written by
  // the getter. They are raw because a smart pointer would try to release address 1 when it is
  // destroyed.
  IRecorderSettings* recorder = reinterpret_cast<IRecorderSettings*>(1);
  IChannels* channels = reinterpret_cast<IChannels*>(1);
  EXPECT_EQ(settings->get_Recorder(&recorder), E_UNEXPECTED);
  EXPECT_EQ(recorder, nullptr);
  EXPECT_EQ(settings->get_Channels(&channels), E_UNEXPECTED);
  EXPECT_EQ(channels, nullptr);
  // Asking too early is an ordinary answer to the caller and is not logged.
  EXPECT_TRUE(NewLines().empty());
}

TEST_F(SettingsValuesTest, EachObjectAnswersItsInterfacesOnly) {
  CComPtr<IMAVSettings> settings = NewSettings();
  ASSERT_EQ(Load(settings, kFixture), S_OK);
  CComPtr<IRecorderSettings> recorder;
  CComPtr<IChannels> channels;
  ASSERT_EQ(settings->get_Recorder(&recorder), S_OK);
  ASSERT_EQ(settings->get_Channels(&channels), S_OK);

  void* object = reinterpret_cast<void*>(1);
  // The parts are objects of their own, reached through the getters and not by QueryInterface. A
  // refusal must also clear the caller's pointer.
  EXPECT_EQ(settings->QueryInterface(__uuidof(IRecorderSettings), &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(recorder->QueryInterface(__uuidof(IMAVSettings), &object), E_NOINTERFACE);
  EXPECT_EQ(recorder->QueryInterface(__uuidof(IChannels), &object), E_NOINTERFACE);
  EXPECT_EQ(channels->QueryInterface(__uuidof(IRecorderSettings), &object), E_NOINTERFACE);

  // One identity, whichever interface it is reached through.
  CComPtr<IRecorderSettings9> recorder9;
  CComPtr<IRecorderSettings> again;
  CComPtr<IUnknown> identity, identity9;
  ASSERT_EQ(recorder->QueryInterface(&recorder9), S_OK);
  ASSERT_EQ(recorder9->QueryInterface(&again), S_OK);
  // This asks for more than COM does, which promises a stable pointer for IUnknown only.
  EXPECT_EQ(again.p, recorder.p);
  ASSERT_EQ(recorder->QueryInterface(&identity), S_OK);
  ASSERT_EQ(recorder9->QueryInterface(&identity9), S_OK);
  // Comparing IUnknown pointers is COM's test for whether two interfaces belong to one object.
  EXPECT_EQ(identity.p, identity9.p);
  CComPtr<IChannels> channelsAgain;
  EXPECT_EQ(channels->QueryInterface(&channelsAgain), S_OK);
  CComPtr<IMAVSettings> settingsAgain;
  EXPECT_EQ(settings->QueryInterface(&settingsAgain), S_OK);
}

TEST_F(SettingsValuesTest, ANullOutPointerIsRefused) {
  CComPtr<IMAVSettings> settings = NewSettings();
  ASSERT_EQ(Load(settings, kFixture), S_OK);
  EXPECT_EQ(settings->get_Recorder(nullptr), E_POINTER);
  EXPECT_EQ(settings->get_Channels(nullptr), E_POINTER);
  EXPECT_EQ(settings->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

  CComPtr<IRecorderSettings> recorder;
  CComPtr<IChannels> channels;
  ASSERT_EQ(settings->get_Recorder(&recorder), S_OK);
  ASSERT_EQ(settings->get_Channels(&channels), S_OK);
  // The six recorder getters tested here can all be called through IRecorderSettings9, so one
  // pointer is enough.
  CComPtr<IRecorderSettings9> recorder9;
  ASSERT_EQ(recorder->QueryInterface(&recorder9), S_OK);
  EXPECT_EQ(recorder9->get_Name(nullptr), E_POINTER);
  EXPECT_EQ(recorder9->get_StorageFolder(nullptr), E_POINTER);
  EXPECT_EQ(recorder9->get_DriveLetters(nullptr), E_POINTER);
  EXPECT_EQ(recorder9->get_LeaveSpaceFree(nullptr), E_POINTER);
  EXPECT_EQ(recorder9->get_IndexLocations(nullptr), E_POINTER);
  EXPECT_EQ(recorder9->get_ContentLocations(nullptr), E_POINTER);
  EXPECT_EQ(channels->get_Count(nullptr), E_POINTER);
}

TEST_F(SettingsValuesTest, AStringThatCannotBeAllocatedIsOutOfMemory) {
  CComPtr<IMAVSettings> settings = NewSettings();
  ASSERT_EQ(Load(settings, kFixture), S_OK);
  CComPtr<IRecorderSettings> recorder;
  ASSERT_EQ(settings->get_Recorder(&recorder), S_OK);
  CComPtr<IRecorderSettings9> recorder9;
  ASSERT_EQ(recorder->QueryInterface(&recorder9), S_OK);

  using Getter = HRESULT (IRecorderSettings9::*)(BSTR*);
  // These three return a BSTR and so share one signature, which lets a single loop call them
  // through member pointers.
  const Getter getters[] = {&IRecorderSettings9::get_Name, &IRecorderSettings9::get_StorageFolder,
                            &IRecorderSettings9::get_DriveLetters};
  for (Getter getter : getters) {
    BSTR text = reinterpret_cast<BSTR>(1);
    {
      // The failure is confined to this block, so that it is over before the next getter and the
      // final read. Triggered shows that the getter really ran into it and did not return the
      // error for some other reason.
      FailNthAllocation failure(1);
      EXPECT_EQ((recorder9->*getter)(&text), E_OUTOFMEMORY);
      EXPECT_TRUE(failure.Triggered());
    }
    EXPECT_EQ(text, nullptr);
  }
  // The object is whole afterwards.
  EXPECT_EQ(ReadRecorder(recorder, 3), FixtureValues());
}

}  // namespace
