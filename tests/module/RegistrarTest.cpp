// The registrar on scripts of the tests' own: the syntax it reads, the replacements it puts
// in, and what registering and unregistering do to the registry.
#include <gtest/gtest.h>

#include "ModuleTestSupport.h"
#include "module/Registrar.h"
#include "platform/RegKey.h"

namespace {

using mav::module::CMavRegistrar;
using mav::module::kScriptSyntaxError;
using namespace mav::test;

class RegistrarTest : public ::testing::Test {
 protected:
  std::vector<std::string> Machine() { return ReadRegistryTree(HKEY_LOCAL_MACHINE, u"Software\\Test"); }

  FreshMachine m_machine;
  CMavRegistrar m_registrar;
};

TEST_F(RegistrarTest, ReplacementsAreMatchedWithoutCaseAndPutInAsTheyAre) {
  m_registrar.AddReplacement(u"Module", u"/opt/o''brien/lib.so");
  m_registrar.AddReplacement(u"APPID", u"{A}");
  m_registrar.AddReplacement(u"Value", u"%APPID%");
  struct Case {
    const WCHAR* script;
    const WCHAR* expanded;
  };
  const Case cases[] = {
      {u"'%MODULE%' %module% %Module%", u"'/opt/o''brien/lib.so' /opt/o''brien/lib.so /opt/o''brien/lib.so"},
      {u"%APPID%-%appid%", u"{A}-{A}"},
      {u"100%% sure", u"100% sure"},
      {u"%VALUE%", u"%APPID%"},  // a value is not searched again
      {u"no replacements", u"no replacements"},
  };
  for (const Case& c : cases) {
    std::u16string expanded;
    EXPECT_EQ(m_registrar.Expand(c.script, &expanded), S_OK) << U8(c.script);
    EXPECT_EQ(expanded, c.expanded) << U8(c.script);
  }
  // A later value under any spelling replaces the earlier one.
  m_registrar.AddReplacement(u"module", u"/other.so");
  std::u16string expanded;
  EXPECT_EQ(m_registrar.Expand(u"%Module%", &expanded), S_OK);
  EXPECT_EQ(expanded, u"/other.so");

  for (const WCHAR* bad : {u"%UNKNOWN%", u"50% off", u"%MODULE"}) {
    EXPECT_EQ(m_registrar.Expand(bad, &expanded), kScriptSyntaxError) << U8(bad);
    EXPECT_EQ(m_registrar.RegisterScript(bad), kScriptSyntaxError) << U8(bad);
  }
}

TEST_F(RegistrarTest, AScriptThatDoesNotFollowTheSyntaxWritesNothing) {
  const WCHAR* scripts[] = {
      u"HKLM { NoRemove Software { Test { A = s 'x' } } ",       // a bracket not closed
      u"HKLM { NoRemove Software { Test } } }",                  // one too many
      u"HKXX { Software }",                                      // no such root
      u"HKLM Software",                                          // no block after the root
      u"HKLM { NoRemove Software { Test { val V = d '1' } } }",  // a type other than s
      u"HKLM { NoRemove Software { Test { val V s 'x' } } }",    // no equals sign
      u"HKLM { NoRemove Software { Test { val = s 'x' } } }",    // no value name
      u"HKLM { NoRemove Software { Test = s 'open } } }",        // a quote not closed
      u"HKLM { NoRemove Software { 'Test\\Sub' } }",             // a path where a name belongs
      u"HKLM { NoRemove Software { '' } }",                      // an empty key name
      u"HKLM { val Loose = s 'x' }",                             // a value directly in a root
      u"HKLM { NoRemove Software { Test { = s 'x' } } }",        // an assignment without a key
      u"HKLM { NoRemove Software { Test { ForceRemove } } }",    // a keyword without a key
      u"HKLM { NoRemove Software { Test = s } }",                // a type without data
  };
  for (const WCHAR* script : scripts) {
    EXPECT_EQ(m_registrar.RegisterScript(script), kScriptSyntaxError) << U8(script);
    EXPECT_EQ(m_registrar.UnregisterScript(script), kScriptSyntaxError) << U8(script);
  }
  EXPECT_EQ(ReadRegistryTree(HKEY_LOCAL_MACHINE, nullptr), std::vector<std::string>{});
}

// HKLM with keys nested levels deep: Software, Test and below them keys named k.
std::u16string NestedScript(size_t levels) {
  std::u16string script = u"HKLM { NoRemove Software { Test ";
  for (size_t level = 2; level < levels; ++level) script += u"{ k ";
  script += u"= s 'deepest' ";
  for (size_t level = 1; level < levels; ++level) script += u"} ";
  return script + u"}";
}

TEST_F(RegistrarTest, KeysNestDownToTheRegistrysDepthAndNoFurther) {
  // Past the depth the registry allows, a script is refused before anything is written,
  // however deep it goes.
  for (size_t levels : {mav::module::kScriptKeyDepthLimit + 1, size_t{100000}}) {
    SCOPED_TRACE(levels);
    std::u16string script = NestedScript(levels);
    EXPECT_EQ(m_registrar.RegisterScript(script.c_str()), kScriptSyntaxError);
    EXPECT_EQ(m_registrar.UnregisterScript(script.c_str()), kScriptSyntaxError);
    EXPECT_EQ(ReadRegistryTree(HKEY_LOCAL_MACHINE, nullptr), std::vector<std::string>{});
  }

  std::u16string script = NestedScript(mav::module::kScriptKeyDepthLimit);
  ASSERT_EQ(m_registrar.RegisterScript(script.c_str()), S_OK);
  std::u16string deepest = u"Software\\Test";
  for (size_t level = 2; level < mav::module::kScriptKeyDepthLimit; ++level) deepest += u"\\k";
  CRegKey key;
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, deepest.c_str(), KEY_READ), ERROR_SUCCESS);
  key.Close();
  EXPECT_EQ(m_registrar.UnregisterScript(script.c_str()), S_OK);
  EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, u"Software\\Test", KEY_READ), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistrarTest, KeywordsAreWordsWithoutQuotesInAnyCase) {
  const WCHAR* script =
      uR"(
    hkey_local_machine {
      noremove Software {
        FORCEREMOVE Test = S 'it''s'
        {
          'val' = s 'a key named val'
          VAL 'NoRemove' = s ''
          'Spaced Name' = s 'x y'
          {CEF58DCA-4A22-4DC5-970D-439A62392334} = s {braced}
        }
      }
    })";
  ASSERT_EQ(m_registrar.RegisterScript(script), S_OK);
  EXPECT_EQ(Machine(), (std::vector<std::string>{
                           "KEY Spaced Name",
                           "KEY val",
                           "KEY {CEF58DCA-4A22-4DC5-970D-439A62392334}",
                           "VALUE Spaced Name|(default)|REG_SZ|\"x y\"",
                           "VALUE val|(default)|REG_SZ|\"a key named val\"",
                           "VALUE {CEF58DCA-4A22-4DC5-970D-439A62392334}|(default)|REG_SZ|\"{braced}\"",
                           "VALUE |(default)|REG_SZ|\"it's\"",
                           "VALUE |NoRemove|REG_SZ|\"\"",
                       }));
}

constexpr const WCHAR* kScript =
    uR"(
HKLM
{
  NoRemove Software
  {
    NoRemove Test
    {
      Plain = s 'plain'
      {
        val Named = s 'named'
        Inner = s 'inner'
      }
      ForceRemove Forced = s 'forced'
      {
        Inner
      }
    }
  }
})";

TEST_F(RegistrarTest, ForceRemoveRebuildsItsKeyAndOtherKeysKeepWhatOthersAdded) {
  ASSERT_EQ(m_registrar.RegisterScript(kScript), S_OK);
  const std::vector<std::string> registered = {
      "KEY Forced",
      "KEY Forced\\Inner",
      "KEY Plain",
      "KEY Plain\\Inner",
      "VALUE Forced|(default)|REG_SZ|\"forced\"",
      "VALUE Plain\\Inner|(default)|REG_SZ|\"inner\"",
      "VALUE Plain|(default)|REG_SZ|\"plain\"",
      "VALUE Plain|Named|REG_SZ|\"named\"",
  };
  EXPECT_EQ(Machine(), registered);

  // Others add to both keys and change a value; registering again rebuilds the ForceRemove
  // key from nothing and writes the script's values into the other one.
  CRegKey key;
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, u"Software\\Test\\Forced\\Foreign"), ERROR_SUCCESS);
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, u"Software\\Test\\Forced"), ERROR_SUCCESS);
  ASSERT_EQ(key.SetStringValue(u"Foreign", u"f"), ERROR_SUCCESS);
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, u"Software\\Test\\Plain"), ERROR_SUCCESS);
  ASSERT_EQ(key.SetStringValue(u"Foreign", u"f"), ERROR_SUCCESS);
  ASSERT_EQ(key.SetStringValue(u"Named", u"changed"), ERROR_SUCCESS);
  ASSERT_EQ(m_registrar.RegisterScript(kScript), S_OK);
  std::vector<std::string> expected = registered;
  expected.push_back("VALUE Plain|Foreign|REG_SZ|\"f\"");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Machine(), expected);
}

TEST_F(RegistrarTest, UnregisteringRemovesTheScriptsValuesAndTheKeysLeftEmptyOfSubkeys) {
  ASSERT_EQ(m_registrar.RegisterScript(kScript), S_OK);
  CRegKey key;
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, u"Software\\Test\\Plain\\Foreign"), ERROR_SUCCESS);
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, u"Software\\Test\\Forced"), ERROR_SUCCESS);
  ASSERT_EQ(key.SetStringValue(u"Foreign", u"f"), ERROR_SUCCESS);
  key.Close();

  ASSERT_EQ(m_registrar.UnregisterScript(kScript), S_OK);
  // Plain keeps the subkey that others put there (and so stays, with its default value); its
  // named value and its scripted subkey go. Forced goes with the value others put in it, as
  // nothing is below it any more. NoRemove keys stay.
  EXPECT_EQ(Machine(), (std::vector<std::string>{
                           "KEY Plain",
                           "KEY Plain\\Foreign",
                           "VALUE Plain|(default)|REG_SZ|\"plain\"",
                       }));
  // What is not there is passed over.
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, u"Software\\Test\\Plain"), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteKeyW(key, u"Foreign"), ERROR_SUCCESS);
  key.Close();
  EXPECT_EQ(m_registrar.UnregisterScript(kScript), S_OK);
  EXPECT_EQ(Machine(), std::vector<std::string>{});
  EXPECT_EQ(m_registrar.UnregisterScript(kScript), S_OK);
  CRegKey test;
  EXPECT_EQ(test.Open(HKEY_LOCAL_MACHINE, u"Software\\Test", KEY_READ), ERROR_SUCCESS) << "NoRemove";
}

TEST_F(RegistrarTest, PerUserRegistrationMovesOnlyTheClassesRoot) {
  const WCHAR* script =
      uR"(
    HKCR { ForceRemove Test.Class = s 'class' }
    HKLM { NoRemove Software { Test = s 'machine' } })";
  m_registrar.SetPerUser(true);
  ASSERT_EQ(m_registrar.RegisterScript(script), S_OK);
  EXPECT_EQ(ReadRegistryTree(HKEY_CURRENT_USER, u"Software\\Classes"),
            (std::vector<std::string>{"KEY Test.Class", "VALUE Test.Class|(default)|REG_SZ|\"class\""}));
  CRegKey key;
  EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, u"Software\\Classes\\Test.Class", KEY_READ), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, u"Software\\Test", KEY_READ), ERROR_SUCCESS);
  key.Close();

  ASSERT_EQ(m_registrar.UnregisterScript(script), S_OK);
  EXPECT_EQ(ReadRegistryTree(HKEY_CURRENT_USER, u"Software\\Classes"), std::vector<std::string>{});
  EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, u"Software\\Test", KEY_READ), ERROR_FILE_NOT_FOUND);

  // Unregistering per user where nothing was ever written per user is no failure.
  FreshMachine other;
  CMavRegistrar registrar;
  registrar.SetPerUser(true);
  EXPECT_EQ(registrar.UnregisterScript(script), S_OK);
}

TEST_F(RegistrarTest, TheFirstFailureStopsTheRunAndWhatWasWrittenStays) {
  const WCHAR* script =
      uR"(
    HKCU { NoRemove Software { Test = s 'user' } }
    HKLM { NoRemove Software { Test = s 'machine' } }
    HKCU { NoRemove Software { Later = s 'not reached' } })";
  {
    ScopedEnv readOnly("MAV_REGISTRY_READONLY", "machine");
    EXPECT_EQ(m_registrar.RegisterScript(script), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  }
  EXPECT_EQ(ReadRegistryTree(HKEY_CURRENT_USER, u"Software"),
            (std::vector<std::string>{"KEY Test", "VALUE Test|(default)|REG_SZ|\"user\""}));
  EXPECT_EQ(Machine(), std::vector<std::string>{});

  ASSERT_EQ(m_registrar.RegisterScript(script), S_OK);
  {
    ScopedEnv readOnly("MAV_REGISTRY_READONLY", "user");
    EXPECT_EQ(m_registrar.UnregisterScript(script), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  }
  CRegKey key;
  EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, u"Software\\Test", KEY_READ), ERROR_SUCCESS) << "not reached";
}

}  // namespace
