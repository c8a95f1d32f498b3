// An in-process server for the activation tests: one aggregatable class and a registration script
// that uses each of the script's forms.
#include "platform/com/dll_module.h"
#include "platform/com/tests/module/test_interfaces.h"

namespace {

class CTestCounter : public com::CComObjectRootEx<com::MultiThreadModel>, public ITestCounter {
 public:
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry entries[] = {{&uuidof<ITestCounter>(), &com::CastTo<CTestCounter, ITestCounter>},
                                                  {nullptr, nullptr}};
    return entries;
  }
  HRESULT Increment(LONG* value) override {
    // Refused before m_count moves, so a failed call does not use up a number.
    if (!value) return E_POINTER;
    *value = ++m_count;
    return S_OK;
  }

 private:
  LONG m_count = 0;
};

// The class id is spelled out twice as text here and must stay equal to CLSID_TestCounter, which
// the object map uses; otherwise the registry would lead clients to a class this module does not
// serve.
constexpr std::string_view kScript = R"(
HKCR
{
	NoRemove CLSID
	{
		ForceRemove {7D3C1B52-64A1-4E0B-9C7F-2B5E8A41D901} = s 'Test Counter Class'
		{
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Apartment'
			}
			val Order = d '7'
		}
	}
	Q7Test.Counter.1 = s 'Test Counter Class'
	{
		CLSID = s '{7D3C1B52-64A1-4E0B-9C7F-2B5E8A41D901}'
	}
	Q7Test.Counter = s 'Test Counter Class'
	{
		CurVer = s 'Q7Test.Counter.1'
	}
}
)";

// Pairs the class id with the function that creates its object; kAllowed is what lets an outer
// object aggregate the counter.
const com::ObjectMapEntry kObjects[] = {
    {&CLSID_TestCounter, &com::CreateObject<CTestCounter, com::Aggregation::kAllowed>}};
com::CAtlDllModule g_module(kObjects, kScript);

}  // namespace

Q7_DLL_ENTRY_POINTS(g_module)
