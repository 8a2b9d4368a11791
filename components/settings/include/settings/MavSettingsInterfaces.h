// The interfaces of the suite's settings component (MAVSettings), which loads the recorder
// settings document MAV.XML. The location manager reads the recorder's storage layout and
// the channel count through them.
#pragma once

#include "platform/EnumString.h"
#include "platform/Unknown.h"
#include "platform/Variant.h"

struct IRecorderSettings;
struct IChannels;

struct IMAVSettings : IUnknown {
  // Loads the document; xml is a VT_BSTR with the document's full path.
  virtual HRESULT put_XML(VARIANT xml) = 0;
  virtual HRESULT get_Recorder(IRecorderSettings** recorder) = 0;
  virtual HRESULT get_Channels(IChannels** channels) = 0;

 protected:
  ~IMAVSettings() = default;
};
MAV_DECLARE_UUID(IMAVSettings, 0xE94DA206, 0xE848, 0x4451, 0x88, 0x4E, 0x37, 0x62, 0x16, 0xFC, 0x28, 0x01);

// The recorder part of the settings, in its first version; later versions add to it.
struct IRecorderSettings : IUnknown {
  virtual HRESULT get_Name(BSTR* name) = 0;

 protected:
  ~IRecorderSettings() = default;
};
MAV_DECLARE_UUID(IRecorderSettings, 0x6162FA35, 0x488A, 0x46B2, 0xBD, 0x2F, 0x1F, 0xD2, 0xA7, 0x54, 0x19, 0x95);

// The recorder's storage layout. Strings handed out by the enumerators are freed with
// CoTaskMemFree; BSTRs with SysFreeString.
struct IRecorderSettings9 : IRecorderSettings {
  virtual HRESULT get_IndexLocations(IEnumString** locations) = 0;
  virtual HRESULT get_ContentLocations(IEnumString** locations) = 0;
  // One character per drive, e.g. "DE".
  virtual HRESULT get_DriveLetters(BSTR* letters) = 0;
  virtual HRESULT get_StorageFolder(BSTR* folder) = 0;
  // Megabytes; 0 means not set.
  virtual HRESULT get_LeaveSpaceFree(ULONG* megabytes) = 0;

 protected:
  ~IRecorderSettings9() = default;
};
MAV_DECLARE_UUID(IRecorderSettings9, 0x35459844, 0xB998, 0x4642, 0x92, 0x2A, 0x9B, 0x11, 0x99, 0xB1, 0xA4, 0x2D);

struct IChannels : IUnknown {
  virtual HRESULT get_Count(LONG* count) = 0;

 protected:
  ~IChannels() = default;
};
MAV_DECLARE_UUID(IChannels, 0xCB92554F, 0x51E7, 0x460A, 0xAC, 0xAB, 0xFD, 0x6F, 0x69, 0x39, 0x66, 0x49);

inline constexpr CLSID CLSID_MAVSettings = {
    0x63BF0DED, 0x794B, 0x49CF, {0x86, 0xD0, 0x47, 0xF3, 0x97, 0x3D, 0x1A, 0xD0}};
