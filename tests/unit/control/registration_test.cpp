/*
 * Drives the built module the way a host does: it is opened with dlopen and reached through its
 * four exported entry points. Registration is observed in the file system, with XDG_DATA_HOME and
 * HOME pointed into a temporary folder and put back afterwards. Object lifetime is observed
 * through DllCanUnloadNow, which must answer S_OK once factories, controls and server locks are
 * all gone.
 */
#include "control/registration.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/control_test_util.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace {

using GetClassObjectFn = HRESULT (*)(const CLSID&, const IID&, void**);
using PlainFn = HRESULT (*)();

// Loads liborvax2.so as a host would and points the user's data folder at a fresh directory.
class ServerModuleTest : public ::testing::Test {
 protected:
  CTempDir m_temp{"orvane-reg"};
  void SetUp() override {
    // RTLD_NOW resolves the symbols at once, so an unresolved function fails here with a dlerror
    // text and not in the middle of a test.
    m_module = ::dlopen(ORVAX2_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_module, nullptr) << ::dlerror();
    m_getClassObject = reinterpret_cast<GetClassObjectFn>(::dlsym(m_module, "DllGetClassObject"));
    m_register = reinterpret_cast<PlainFn>(::dlsym(m_module, "DllRegisterServer"));
    m_unregister = reinterpret_cast<PlainFn>(::dlsym(m_module, "DllUnregisterServer"));
    m_canUnload = reinterpret_cast<PlainFn>(::dlsym(m_module, "DllCanUnloadNow"));
    ASSERT_TRUE(m_getClassObject && m_register && m_unregister && m_canUnload);

    m_dir = m_temp.path();
    ASSERT_FALSE(m_dir.empty());
    // The environment belongs to the whole process, so the values are kept here before a test
    // changes them.
    Save("XDG_DATA_HOME", &m_savedXdg);
    Save("HOME", &m_savedHome);
  }
  void TearDown() override {
    Restore("XDG_DATA_HOME", m_savedXdg);
    Restore("HOME", m_savedHome);
    if (m_module) ::dlclose(m_module);
  }
  // Leaves out empty when the variable is unset, which keeps "unset" apart from "set to an empty
  // text". Restore needs that difference to choose between setenv and unsetenv.
  static void Save(const char* name, std::optional<std::string>* out) {
    const char* v = std::getenv(name);
    if (v) *out = v;
  }
  static void Restore(const char* name, const std::optional<std::string>& v) {
    if (v)
      ::setenv(name, v->c_str(), 1);
    else
      ::unsetenv(name);
  }

  void* m_module = nullptr;
  GetClassObjectFn m_getClassObject = nullptr;
  PlainFn m_register = nullptr, m_unregister = nullptr, m_canUnload = nullptr;
  std::string m_dir;
  std::optional<std::string> m_savedXdg, m_savedHome;
};

TEST_F(ServerModuleTest, RegisterWritesOneRecordAndUnregisterRemovesIt) {
  // A null xdg with setXdg true stands for the xdg folder under m_dir. The folder column is
  // relative to m_dir as well.
  const struct {
    const char* what;
    bool setXdg;
    const char* xdg;
    std::string folder;
  } cases[] = {
      {"XDG_DATA_HOME", true, nullptr, "/xdg/orvax2/classes"},
      {"fallback ~/.local/share", false, nullptr, "/home/.local/share/orvax2/classes"},
      {"relative XDG_DATA_HOME is ignored", true, "relative/dir",
       "/home/.local/share/orvax2/classes"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    ::setenv("HOME", (m_dir + "/home").c_str(), 1);
    if (tc.setXdg)
      ::setenv("XDG_DATA_HOME", tc.xdg ? tc.xdg : (m_dir + "/xdg").c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");

    ASSERT_EQ(m_register(), S_OK);
    const std::string folder = m_dir + tc.folder;
    std::vector<std::string> files;
    for (auto& e : std::filesystem::directory_iterator(folder)) files.push_back(e.path().string());
    ASSERT_EQ(files.size(), 1u) << "exactly one record, no temporary left";
    EXPECT_EQ(files[0], Orvane2RecordPath());
    const std::string text = ReadAllText(files[0]);
    // The record holds the resolved path, so symbolic links in the build path have to be followed
    // before comparing.
    const std::string module = std::filesystem::canonical(ORVAX2_MODULE_PATH).string();
    for (const std::string& line : std::vector<std::string>{
             "[CLSID\\{478F2CDB-8E1E-4334-BE8C-B071C58EB479}]", "@=Orvane2 Class",
             "ProgID=Orvax2.Orvane2.1", "VersionIndependentProgID=Orvax2.Orvane2",
             "InprocServer32=" + module, "ThreadingModel=Apartment",
             "Programmable=", "Control=", "Insertable=", "ToolboxBitmap32=" + module + ", 102",
             "MiscStatus\\1=132497", "TypeLib={FDC6175F-94D7-460A-8D63-35714C3F6172}",
             "Version=1.0", "[Orvax2.Orvane2]", "CurVer=Orvax2.Orvane2.1"}) {
      // The newline is part of the search, so a value with extra text behind it does not match:
      // "Version=1.0" is not found in a line "Version=1.01".
      EXPECT_NE(text.find(line + "\n"), std::string::npos) << line;
    }
    // Registering twice keeps one record.
    ASSERT_EQ(m_register(), S_OK);
    ASSERT_EQ(m_unregister(), S_OK);
    EXPECT_FALSE(std::filesystem::exists(files[0]));
    // Unregistering also removes the folder. The last two cases share one, so each of them has to
    // create it anew.
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(m_unregister(), S_OK) << "nothing to remove is not an error";
  }
}

TEST_F(ServerModuleTest, RegistrationThatCannotBeWrittenFails) {
  const std::string blocker = m_dir + "/plain";
  std::ofstream(blocker) << "x";
  ::setenv("XDG_DATA_HOME", blocker.c_str(), 1);
  // The data folder would lie below a plain file, where no directory can be made.
  EXPECT_EQ(m_register(), SELFREG_E_CLASS);
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  // With neither variable set the call fails and does not look for a home folder in some other
  // way.
  EXPECT_EQ(m_register(), SELFREG_E_CLASS);
}

TEST_F(ServerModuleTest, ClassFactoryMakesCountedControls) {
  void* p = nullptr;
  EXPECT_EQ(m_getClassObject(IID_IOrvane2, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(p, nullptr);
  ASSERT_EQ(m_getClassObject(CLSID_Orvane2, IID_IClassFactory, &p), S_OK);
  auto* factory = static_cast<IClassFactory*>(p);
  EXPECT_EQ(m_canUnload(), S_FALSE) << "a factory reference keeps the module";

  void* obj = nullptr;
  // The factory serves as a handy non-null outer object; aggregation is refused for it.
  EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory), IID_IOrvane2, &obj),
            CLASS_E_NOAGGREGATION);
  // A control left behind by this refused request would still be counted, and the later S_OK from
  // m_canUnload would not come.
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &obj), E_NOINTERFACE);
  EXPECT_EQ(obj, nullptr);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IOrvane2, &obj), S_OK);
  // Released before the control is used, so the next check depends on the control alone.
  factory->Release();
  auto* control = static_cast<IOrvane2*>(obj);
  EXPECT_EQ(m_canUnload(), S_FALSE) << "a live control keeps the module";

  BSTR version;
  ASSERT_EQ(control->GetVersion(&version), S_OK);
  EXPECT_EQ(version, u"1.002");
  void* persist = nullptr;
  ASSERT_EQ(control->QueryInterface(IID_IPersistStream, &persist), S_OK);
  // QueryInterface added a second reference. Both interfaces share one count, so releasing twice
  // through control goes from 2 to 1 to 0, and persist is dead from then on.
  EXPECT_EQ(control->Release(), 1u);
  EXPECT_EQ(control->Release(), 0u);  // the object is gone (ASan reports a leak otherwise)
  EXPECT_EQ(m_canUnload(), S_OK);

  ASSERT_EQ(m_getClassObject(CLSID_Orvane2, IID_IClassFactory, &p), S_OK);
  factory = static_cast<IClassFactory*>(p);
  factory->LockServer(TRUE);
  factory->Release();
  // No control exists and the factory reference was given back; the server lock by itself keeps
  // the module.
  EXPECT_EQ(m_canUnload(), S_FALSE);
  factory->LockServer(FALSE);
  EXPECT_EQ(m_canUnload(), S_OK);
}

}  // namespace
