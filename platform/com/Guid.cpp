/*
 * Converts GUIDs to and from the braced text form. Both directions pass through a 16-byte array in
 * text order, which keeps the layout of the GUID fields apart from the placing of digits and
 * dashes. Output uses capital digits; input may use either case.
 */
#include "platform/Guid.h"

const GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

namespace {

// 32 digits, 4 dashes and 2 braces.
constexpr int kBracedLength = 38;  // without the NUL

// The 16 bytes in text order: Data1..Data3 as big-endian numbers, then Data4.
void ToTextBytes(REFGUID guid, uint8_t bytes[16]) {
  // Data1 0xF1183191 becomes F1 18 31 91, whatever the byte order of the machine.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(guid.Data1 >> (24 - 8 * i));
  bytes[4] = static_cast<uint8_t>(guid.Data2 >> 8);
  bytes[5] = static_cast<uint8_t>(guid.Data2);
  bytes[6] = static_cast<uint8_t>(guid.Data3 >> 8);
  bytes[7] = static_cast<uint8_t>(guid.Data3);
  for (int i = 0; i < 8; ++i) bytes[8 + i] = guid.Data4[i];
}

void FromTextBytes(const uint8_t bytes[16], GUID* guid) {
  // Widened first, since a byte of 0x80 or more shifted by 24 would reach the sign bit of an int.
  guid->Data1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
  guid->Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  guid->Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) guid->Data4[i] = bytes[8 + i];
}

// Positions of the dashes in the braced form; every other inner position is a hex digit.
bool IsDashPosition(int i) { return i == 9 || i == 14 || i == 19 || i == 24; }

int HexValue(OLECHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

// Returns the units written including the NUL, 39, or 0 when the buffer is null or too small.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int capacity) {
  if (!buffer || capacity < kBracedLength + 1) return 0;
  static const char16_t kDigits[] = u"0123456789ABCDEF";
  uint8_t bytes[16];
  ToTextBytes(guid, bytes);
  int out = 0;
  int next = 0;
  buffer[out++] = u'{';
  while (out < kBracedLength - 1) {
    if (IsDashPosition(out)) {
      buffer[out++] = u'-';
      continue;
    }
    // The digit groups have 8, 4, 4, 4 and 12 digits, all even, so a byte's two digits never
    // straddle a dash.
    buffer[out++] = kDigits[bytes[next] >> 4];
    buffer[out++] = kDigits[bytes[next] & 0x0F];
    ++next;
  }
  buffer[out++] = u'}';
  buffer[out++] = u'\0';
  return out;
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
  if (!clsid) return E_INVALIDARG;
  *clsid = GUID_NULL;
  if (!text || text[0] != u'{') return E_INVALIDARG;
  uint8_t bytes[16];
  int next = 0;
  int i = 1;
  while (i < kBracedLength - 1) {
    if (IsDashPosition(i)) {
      if (text[i] != u'-') return E_INVALIDARG;
      ++i;
      continue;
    }
    // Reading stops at the first bad unit, so a short text never reads past its NUL.
    int high = HexValue(text[i]);
    if (high < 0) return E_INVALIDARG;
    int low = HexValue(text[i + 1]);
    if (low < 0) return E_INVALIDARG;
    bytes[next++] = static_cast<uint8_t>((high << 4) | low);
    i += 2;
  }
  // The brace is tested first; only if it is there does the text reach as far as the next unit.
  if (text[kBracedLength - 1] != u'}' || text[kBracedLength] != u'\0') return E_INVALIDARG;
  // Written only after the whole text has passed, so a malformed text leaves GUID_NULL in clsid.
  FromTextBytes(bytes, clsid);
  return S_OK;
}
