// The interfaces between server objects and the outside object tracker: what every server
// object is (IServerObject), what it tells the tracker about itself (IMavSrvObjInfo), and the
// tracker's own interfaces and class.
#pragma once

#include "platform/EnumString.h"
#include "platform/Unknown.h"

// A server object as itself. Neither accessor adds a reference. Through this part the IUnknown
// methods are the object's own, or the outer object's for an object inside an aggregate.
struct IServerObject : IUnknown {
  // The object's own address: that of this part.
  virtual IUnknown* GetObjectUnknown() = 0;
  // The same address.
  virtual IServerObject* GetObjectRoot() = 0;

 protected:
  ~IServerObject() = default;
};
MAV_DECLARE_UUID(IServerObject, 0x8F8FDC2B, 0x07AC, 0x426F, 0xBE, 0x8B, 0x64, 0x07, 0x8A, 0xEE, 0x5C, 0x12);
inline constexpr const IID& IID_IServerObject = __uuidof(IServerObject);

// What a server object tells the tracker about itself. None of the three checks its out
// pointer or takes the object's lock; each returns S_OK. QueryInterface answers IUnknown and
// this interface with this same pointer; AddRef and Release are the object's.
struct IMavSrvObjInfo : IUnknown {
  // The class name (a static string the caller does not free); null before registration.
  virtual HRESULT STDMETHODCALLTYPE GetObjName(const char** name) = 0;
  // The object's IServerObject address, without a reference.
  virtual HRESULT STDMETHODCALLTYPE GetObjPtr(IServerObject** object) = 0;
  // The object's reference-count word as it is now; inside an aggregate that word holds the
  // outer object's address.
  virtual HRESULT STDMETHODCALLTYPE GetObjRefCount(LONG* count) = 0;

 protected:
  ~IMavSrvObjInfo() = default;
};
MAV_DECLARE_UUID(IMavSrvObjInfo, 0x5B680623, 0x4B7F, 0x4462, 0x99, 0xE3, 0x5B, 0xA1, 0x03, 0x26, 0xF0, 0x92);
inline constexpr const IID& IID_IMavSrvObjInfo = __uuidof(IMavSrvObjInfo);

// The object tracker: keeps the server objects that announced themselves and have not yet
// withdrawn. The pointers it is given carry no reference; it may use one from AddObject until
// RemoveObject with the same pointer returns, and never after.
struct IMavSrvObjTracker : IUnknown {
  // The number of objects announced and not yet withdrawn.
  virtual HRESULT STDMETHODCALLTYPE GetObjectCount(ULONG* count) = 0;
  // S_OK when objects are to be announced, S_FALSE when not.
  virtual HRESULT STDMETHODCALLTYPE IsTrackingEnabled() = 0;
  virtual HRESULT STDMETHODCALLTYPE AddObject(IMavSrvObjInfo* info) = 0;
  // An object never announced (or already withdrawn) is no failure: S_FALSE.
  virtual HRESULT STDMETHODCALLTYPE RemoveObject(IMavSrvObjInfo* info) = 0;

 protected:
  ~IMavSrvObjTracker() = default;
};
MAV_DECLARE_UUID(IMavSrvObjTracker, 0xB9B6A614, 0x7031, 0x4893, 0xAA, 0xB2, 0x30, 0x71, 0x81, 0x87, 0x3D, 0xA7);
inline constexpr const IID& IID_IMavSrvObjTracker = __uuidof(IMavSrvObjTracker);

// What a host reads from the tracker, for instance at exit to name the objects still alive.
struct IMavSrvObjTrackerReport : IUnknown {
  // The class names of the live objects, in the order they were announced.
  virtual HRESULT STDMETHODCALLTYPE GetLiveObjects(IEnumString** names) = 0;

 protected:
  ~IMavSrvObjTrackerReport() = default;
};
MAV_DECLARE_UUID(IMavSrvObjTrackerReport, 0x66DCA3B9, 0xE2FF, 0x47CE, 0x92, 0xBD, 0x0D, 0xB7, 0x0B, 0x49, 0x13, 0x9E);
inline constexpr const IID& IID_IMavSrvObjTrackerReport = __uuidof(IMavSrvObjTrackerReport);

// The tracker's class, so that __uuidof(MavSrvObjTracker) names it.
class MavSrvObjTracker;
MAV_DECLARE_UUID(MavSrvObjTracker, 0x0DEEBC7C, 0x71C4, 0x4D30, 0x9F, 0x20, 0x71, 0xCD, 0x10, 0x74, 0x3C, 0x41);
inline constexpr const CLSID& CLSID_MavSrvObjTracker = __uuidof(MavSrvObjTracker);
