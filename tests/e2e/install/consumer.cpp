// A program outside the tree: it sees only the installed headers and liborvax2.so, creates the
// control through the class factory as any host would, and prints the control's version text.
#include <control/iorvane2.h>

#include <cstdio>
#include <string>

extern "C" HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** out);

int main() {
  IClassFactory* factory = nullptr;
  if (DllGetClassObject(CLSID_Orvane2, IID_IClassFactory, reinterpret_cast<void**>(&factory)) !=
          S_OK ||
      factory == nullptr)
    return 1;
  IOrvane2* control = nullptr;
  const HRESULT made =
      factory->CreateInstance(nullptr, IID_IOrvane2, reinterpret_cast<void**>(&control));
  factory->Release();
  if (made != S_OK || control == nullptr) return 2;
  BSTR version;
  control->GetVersion(&version);
  control->Release();
  std::string text;
  for (char16_t c : version) text += c < 0x80 ? static_cast<char>(c) : '?';
  std::printf("%s\n", text.c_str());
  return text.empty() ? 3 : 0;
}
