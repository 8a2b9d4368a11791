// Reads a file of `reg export --json` as it streams by, event by event, into the keys and
// values it names: no document is built, so a file takes little more memory than what it
// holds, and anything out of place is refused where it stands.
#include <nlohmann/json.hpp>

#include <set>
#include <stdexcept>

#include "Command.h"
#include "RegistryFile.h"
#include "platform/WideString.h"

namespace mavstorage {

namespace {

using Json = nlohmann::json;

class RegistryFileReader final : public nlohmann::json_sax<Json> {
 public:
  explicit RegistryFileReader(RegistryFile& file) : m_file(file) {}

  // Members the file must have, checked once it has been read whole.
  void Finish() const { Require(m_seen[0], {"format", "key", "keys"}, "the file"); }

  bool null() override { return Scalar("null"); }
  bool boolean(bool /*value*/) override { return Scalar("boolean"); }
  bool number_integer(number_integer_t /*value*/) override { return Scalar("number"); }
  bool number_unsigned(number_unsigned_t /*value*/) override { return Scalar("number"); }
  bool number_float(number_float_t /*value*/, const string_t& /*text*/) override { return Scalar("number"); }
  bool binary(binary_t& /*value*/) override { return Scalar("binary"); }

  bool string(string_t& text) override {
    Expect("string");
    if (m_level == Level::File) FileMember(text);
    if (m_level == Level::Key) KeyPath(text);
    if (m_level == Level::Value) ValueMember(text);
    return true;
  }

  bool start_object(std::size_t /*size*/) override {
    if (m_level == Level::Outside) {
      m_level = Level::File;
    } else if (m_level == Level::Keys) {
      m_entry = RegistryFileKey{};
      m_seen[1].clear();
      m_names.clear();
      m_level = Level::Key;
    } else if (m_level == Level::Values) {
      m_value = RegistryValue{};
      m_seen[2].clear();
      m_level = Level::Value;
    } else {
      Expect("object");
    }
    return true;
  }

  bool key(string_t& name) override {
    static const std::set<std::string> kMembers[] = {
        {"format", "key", "keys"}, {"path", "values"}, {"name", "type", "data"}};
    const int object = ObjectIndex();
    if (!kMembers[object].count(name)) throw std::invalid_argument(Where() + ": unknown member \"" + name + "\"");
    // JSON lets a member come twice, the last one winning: refused, so nothing is lost unseen.
    if (!m_seen[object].insert(name).second) throw std::invalid_argument(Where() + ": \"" + name + "\" is there twice");
    m_member = name;
    return true;
  }

  bool end_object() override {
    if (m_level == Level::Value) {
      EndValue();
    } else if (m_level == Level::Key) {
      EndKey();
    } else {
      m_level = Level::Outside;
    }
    return true;
  }

  bool start_array(std::size_t /*size*/) override {
    Expect("array");
    m_level = m_level == Level::File ? Level::Keys : Level::Values;
    return true;
  }

  bool end_array() override {
    m_level = m_level == Level::Values ? Level::Key : Level::File;
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& error) override {
    // 1e400 is JSON that no number can hold.
    if (dynamic_cast<const nlohmann::detail::out_of_range*>(&error) != nullptr)
      throw std::invalid_argument(std::string("a number out of range: ") + error.what());
    throw std::invalid_argument(std::string("not JSON: ") + error.what());
  }

 private:
  enum class Level { Outside, File, Keys, Key, Values, Value };

  // 0 the file, 1 a key, 2 a value: the object being read.
  int ObjectIndex() const { return m_level == Level::File ? 0 : m_level == Level::Key ? 1 : 2; }

  // What is being read, as the messages name it: "the file", "keys[3]", "keys[3].values[0]".
  std::string Where() const {
    const std::string key = "keys[" + std::to_string(m_file.keys.size()) + "]";
    switch (m_level) {
      case Level::Keys:
      case Level::Key:
        return key;
      case Level::Values:
      case Level::Value:
        return key + ".values[" + std::to_string(m_entry.values.size()) + "]";
      default:
        return "the file";
    }
  }

  static void Require(const std::set<std::string>& seen, std::initializer_list<const char*> names,
                      const std::string& where) {
    for (const char* name : names)
      if (!seen.count(name)) throw std::invalid_argument(where + ": no \"" + name + "\"");
  }

  // Each member holds one kind of thing, and an array only objects: anything else is refused
  // before it is read.
  void Expect(const std::string& found) const {
    if (m_level == Level::Outside) throw std::invalid_argument("the file is not an object");
    if (m_level == Level::Keys || m_level == Level::Values) throw std::invalid_argument(Where() + " is not an object");
    const std::string wanted = m_member == "keys" || m_member == "values" ? "array" : "string";
    if (found != wanted) throw std::invalid_argument(Where() + ": \"" + m_member + "\" is not " + wanted);
  }

  bool Scalar(const char* kind) {
    Expect(kind);
    return true;
  }

  // The registry's names end at their first NUL: a name with one inside would be written as
  // another, shorter name.
  static void RefuseNul(const std::u16string& name, const std::string& where, const char* member) {
    if (name.find(u'\0') != std::u16string::npos)
      throw std::invalid_argument(where + ": \"" + member + "\" has a NUL character in it");
  }

  void FileMember(const std::string& text) {
    if (m_member == "format") {
      if (text != kRegistryFileFormat)
        throw std::invalid_argument(std::string("the file's \"format\" is not \"") + kRegistryFileFormat + "\"");
      return;
    }
    try {
      m_file.key = ParseRegistryKeyName(text);
    } catch (const UsageError& error) {
      throw std::invalid_argument(std::string("the file's \"key\": ") + error.what());
    }
    RefuseNul(m_file.key.subKey, "the file", "key");
  }

  void KeyPath(const std::string& text) {
    const std::string where = Where();
    m_entry.path = mav::platform::Utf8ToUtf16(text);
    const std::u16string& path = m_entry.path;
    RefuseNul(path, where, "path");
    if (!path.empty() && (path.front() == u'\\' || path.back() == u'\\' || path.find(u"\\\\") != std::u16string::npos))
      throw std::invalid_argument(where + ": \"path\" has an empty key name in it");
    // Names compare without case in the registry: a second spelling would overwrite the first.
    if (!m_paths.insert(mav::platform::FoldCase(path)).second)
      throw std::invalid_argument(where + ": the key \"" + text + "\" is there twice");
  }

  void ValueMember(const std::string& text) {
    const std::string where = Where();
    if (m_member == "name") {
      m_value.name = mav::platform::Utf8ToUtf16(text);
      RefuseNul(m_value.name, where, "name");
    } else if (m_member == "type") {
      const auto parsed = ParseTypeName(text);
      if (!parsed) throw std::invalid_argument(where + ": \"" + text + "\" is not a registry type");
      m_value.type = *parsed;
    } else {
      try {
        m_value.data = EncodeRegistryData(REG_BINARY, text);
      } catch (const UsageError&) {
        throw std::invalid_argument(where + ": \"data\" is not pairs of hex digits");
      }
    }
  }

  void EndValue() {
    const std::string where = Where();
    Require(m_seen[2], {"name", "type", "data"}, where);
    if (!m_names.insert(mav::platform::FoldCase(m_value.name)).second)
      throw std::invalid_argument(where + ": the value \"" + mav::platform::Utf16ToUtf8(m_value.name) +
                                  "\" is there twice");
    m_entry.values.push_back(std::move(m_value));
    m_level = Level::Values;
  }

  void EndKey() {
    Require(m_seen[1], {"path", "values"}, Where());
    m_entry.values.shrink_to_fit();
    m_file.keys.push_back(std::move(m_entry));
    m_level = Level::Keys;
  }

  RegistryFile& m_file;
  Level m_level = Level::Outside;
  std::string m_member;              // the member whose value comes next
  std::set<std::string> m_seen[3];   // the members read of the file, the key and the value being read
  RegistryFileKey m_entry;           // the key being read
  RegistryValue m_value;             // the value being read
  std::set<std::u16string> m_paths;  // folded, of the keys read
  std::set<std::u16string> m_names;  // folded, of the values of the key being read
};

}  // namespace

RegistryFile ParseRegistryFile(std::FILE* in) {
  RegistryFile file;
  RegistryFileReader reader(file);
  Json::sax_parse(in, &reader);
  reader.Finish();
  return file;
}

}  // namespace mavstorage
