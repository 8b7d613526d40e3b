#pragma once
// The class factory of Orvane2 and the module's object and lock counts, behind the four
// exports of liborvax2.so (DllGetClassObject, DllRegisterServer, DllUnregisterServer,
// DllCanUnloadNow).
//
// Lifetime: objects made here are counted and delete themselves at their last Release; the
// factory itself is one static object whose references count as module locks.

#include "control/com.h"

HRESULT Orvane2GetClassObject(const CLSID& clsid, const IID& iid, void** out);
// S_OK when no object made here is alive and no lock is held; S_FALSE otherwise.
HRESULT Orvane2CanUnloadNow();
