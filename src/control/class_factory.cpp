/*
 * Creates Orvane2 objects on demand and keeps the two counts that tell whether the module is in
 * use. Orvane2GetClassObject hands out one static factory, whose CreateInstance builds the
 * objects; their construction and destruction move g_objects, while factory references and
 * LockServer share g_locks. Orvane2CanUnloadNow reads both.
 */
#include "control/class_factory.h"

#include <atomic>

#include "control/orvane2.h"

namespace {

std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};

// An Orvane2 owned by its references.
class COrvane2Object final : public Orvane2 {
 public:
  COrvane2Object() { ++g_objects; }
  ~COrvane2Object() override { --g_objects; }
  uint32_t Release() override {
    const uint32_t left = Orvane2::Release();
    // The count sits in a local because no member may be read once delete has run.
    if (left == 0) delete this;
    return left;
  }
};

class COrvane2Factory final : public IClassFactory {
 public:
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  // Counted as a module lock; g_factory is static, so reaching 0 frees nothing.
  uint32_t AddRef() override { return static_cast<uint32_t>(++g_locks); }
  uint32_t Release() override { return static_cast<uint32_t>(--g_locks); }

  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* obj = new (std::nothrow) COrvane2Object();
    if (!obj) return E_OUTOFMEMORY;
    HRESULT hr = obj->FinalConstruct();
    if (hr == S_OK) {
      obj->AddRef();  // held while QueryInterface runs, so a refusal frees the object
      hr = obj->QueryInterface(iid, out);
      obj->Release();
    } else {
      // No reference was taken on this path, so the object is deleted directly, which also lowers
      // g_objects again.
      delete obj;
    }
    return hr;
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock)
      ++g_locks;
    else
      --g_locks;
    return S_OK;
  }
};

COrvane2Factory g_factory;

}  // namespace

HRESULT Orvane2GetClassObject(const CLSID& clsid, const IID& iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (clsid != CLSID_Orvane2) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(iid, out);
}

HRESULT Orvane2CanUnloadNow() { return (g_objects == 0 && g_locks == 0) ? S_OK : S_FALSE; }
