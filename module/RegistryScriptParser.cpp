/*
 * Reads a script by recursive descent, one token at a time, straight from the text. Script takes
 * the root blocks, and Body takes the items between brackets and calls itself for the subkeys.
 * Lookahead works by saving the read position and putting it back. An error sets m_ok to false,
 * and nothing sets it back, so a failure found while looking ahead still fails the whole script.
 */
#include "module/RegistryScriptParser.h"

#include "platform/WideString.h"

namespace mav::module {

namespace {

// The quoted flag is kept because '{' or 'val' in quotes has the same text as the mark or keyword
// but must be taken as a plain name or value.
struct Token {
  std::u16string text;
  bool quoted = false;
};

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

class Parser {
 public:
  explicit Parser(const std::u16string& script) : m_script(script) {}

  bool Script(std::vector<ScriptRoot>* roots) {
    Token token;
    while (Next(&token)) {
      ScriptRoot root;
      std::vector<ScriptValue> values;  // a root holds keys only
      root.root = RootKey(token);
      if (!root.root || !Expect(u"{") || !Body(&values, &root.keys, 1) || !values.empty()) return false;
      roots->push_back(std::move(root));
    }
    // Next also returns false on an unterminated quote, so m_ok tells a proper end from a broken
    // one.
    return m_ok;
  }

 private:
  // The next token; false at the end of the script or on an unterminated quote.
  bool Next(Token* token) {
    while (m_at < m_script.size() && IsBlank(m_script[m_at])) ++m_at;
    if (m_at >= m_script.size()) return false;
    token->text.clear();
    token->quoted = m_script[m_at] == u'\'';
    // An unquoted token runs up to the next blank, so "name{" is one token and a bracket needs
    // blanks around it.
    if (!token->quoted) {
      while (m_at < m_script.size() && !IsBlank(m_script[m_at])) token->text += m_script[m_at++];
      return true;
    }
    // Inside quotes a pair of quotes gives one and a single quote ends the token: 'it''s' is read
    // as it's.
    for (++m_at; m_at < m_script.size(); ++m_at) {
      if (m_script[m_at] != u'\'') {
        token->text += m_script[m_at];
      } else if (m_at + 1 < m_script.size() && m_script[m_at + 1] == u'\'') {
        token->text += u'\'';
        ++m_at;
      } else {
        ++m_at;
        return true;
      }
    }
    return m_ok = false;
  }

  // Takes the next token if it is the given unquoted word or mark; leaves it otherwise.
  bool Accept(const char16_t* word) {
    size_t at = m_at;
    Token token;
    if (Next(&token) && Is(token, word)) return true;
    m_at = at;
    return false;
  }
  // For a mark that has to be there: unlike Accept, a mismatch fails the script.
  bool Expect(const char16_t* word) { return Accept(word) || (m_ok = false); }

  static bool Is(const Token& token, const char16_t* word) {
    return !token.quoted && platform::CompareNoCase(token.text.c_str(), word) == 0;
  }

  static HKEY RootKey(const Token& token) {
    if (Is(token, u"HKCR") || Is(token, u"HKEY_CLASSES_ROOT")) return HKEY_CLASSES_ROOT;
    if (Is(token, u"HKCU") || Is(token, u"HKEY_CURRENT_USER")) return HKEY_CURRENT_USER;
    if (Is(token, u"HKLM") || Is(token, u"HKEY_LOCAL_MACHINE")) return HKEY_LOCAL_MACHINE;
    return nullptr;
  }

  // "= s 'text'" after a key or value name.
  bool Assignment(std::u16string* text) {
    Token type;
    Token value;
    if (!Expect(u"=") || !Next(&type) || !Is(type, u"s") || !Next(&value) || IsPunctuation(value)) return m_ok = false;
    *text = value.text;
    return true;
  }

  // Items up to the closing bracket, which it takes; its keys lie level keys below the root.
  // A key deeper than the registry nests keys is refused, which also bounds the recursion.
  bool Body(std::vector<ScriptValue>* values, std::vector<ScriptKey>* keys, size_t level) {
    for (;;) {
      Token token;
      if (!Next(&token)) return m_ok = false;
      // The closing bracket is the only successful way out; the end of the script inside a block
      // is an error.
      if (Is(token, u"}")) return true;
      if (Is(token, u"{") || Is(token, u"=")) return m_ok = false;
      if (Is(token, u"val")) {
        ScriptValue value;
        // The name may be an empty quoted token here, which stands for the key's default value,
        // while an empty key name is refused below.
        if (!Next(&token) || IsPunctuation(token) || !Assignment(&value.text)) return m_ok = false;
        value.name = token.text;
        values->push_back(std::move(value));
        continue;
      }
      ScriptKey key;
      if (Is(token, u"NoRemove") || Is(token, u"ForceRemove")) {
        key.removal = Is(token, u"NoRemove") ? ScriptKey::Removal::NoRemove : ScriptKey::Removal::ForceRemove;
        // The token after the keyword is always taken as the key's name, so "NoRemove val" names a
        // key val and does not begin a value.
        if (!Next(&token)) return m_ok = false;
      }
      // The keys directly below a root have level 1, so with a limit of 512 a key at level 512
      // passes and one at 513 is refused.
      if (IsPunctuation(token) || token.text.empty() || token.text.find(u'\\') != std::u16string::npos ||
          level > kScriptKeyDepthLimit)
        return m_ok = false;
      key.name = token.text;
      // Looks before it calls Assignment, because a missing "=" is allowed here but would fail the
      // script there.
      if (Peek(u"=")) {
        if (!Assignment(&key.defaultText)) return false;
        key.hasDefault = true;
      }
      if (Accept(u"{") && !Body(&key.values, &key.subkeys, level + 1)) return false;
      keys->push_back(std::move(key));
    }
  }

  bool Peek(const char16_t* word) {
    size_t at = m_at;
    bool found = Accept(word);
    m_at = at;
    return found;
  }

  static bool IsPunctuation(const Token& token) { return Is(token, u"{") || Is(token, u"}") || Is(token, u"="); }

  // Only a reference, so the script text has to outlive the parser.
  const std::u16string& m_script;
  size_t m_at = 0;
  bool m_ok = true;
};

}  // namespace

HRESULT ParseRegistryScript(const std::u16string& script, std::vector<ScriptRoot>* roots) {
  // Collected apart and moved out once the whole script has been read, so the caller never gets
  // part of a script.
  std::vector<ScriptRoot> parsed;
  Parser parser(script);
  if (!parser.Script(&parsed)) return kScriptSyntaxError;
  *roots = std::move(parsed);
  return S_OK;
}

}  // namespace mav::module
