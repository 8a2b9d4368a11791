// IMavSrvObjInfo as a server object hands it to the tracker: the callback form, with the three
// information methods left for the object root to answer.
#pragma once

#include "srvobj/CallbackInterface.h"
#include "tracker/ServerObjectInterfaces.h"

class IMavSrvObjInfoImpl : public XV::CCallbackInterfaceWRefImplT<IMavSrvObjInfo> {
 protected:
  IMavSrvObjInfoImpl() = default;
  ~IMavSrvObjInfoImpl() = default;
};
