// The module's object map: its creatable classes, in the order in which registration,
// unregistration and class-object lookup walk them, each with a cache slot for its class object.
#pragma once

#include <atomic>
#include <cstddef>

#include "module/CachedClassFactory.h"

namespace mav::module {

struct ObjectMapEntry {
  const CLSID* clsid;
  UINT scriptId;  // the class's registry script
  // Builds the class object (the same for every class) around the class's own creator.
  HRESULT (*createClassObject)(CCachedClassFactory::Creator createInstance, REFIID riid, void** object);
  CCachedClassFactory::Creator createInstance;
  // The class object once it was first asked for; it holds the object's first reference.
  std::atomic<IUnknown*> classObject;
};

// The entries, in map order.
ObjectMapEntry* ObjectMapBegin();
ObjectMapEntry* ObjectMapEnd();

}  // namespace mav::module
