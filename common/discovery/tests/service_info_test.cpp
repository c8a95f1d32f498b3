// Service records: the name's type code and serial number, the TXT keys, and a record built from the
// service's objects with or without an interface entry.
#include <string>

#include <gtest/gtest.h>

#include "common/discovery/service_info.h"
#include "tests/discovery/fake_discovery.h"

namespace {

using vrn::discovery::CServiceInfo;

TEST(ServiceRecord, TypeCodeAndSerialNumberFromTheName) {
  struct Case {
    const char* name;
    int typeCode;
    int serial;
  };
  const Case cases[] = {{"0A:1234", 10, 1234}, {"PITS.Sim.Live", 0, 0}, {"B2", 0xB2, 0},
                        {"1F:", 31, 0},       {"FF:65535", 255, 65535}, {"1ff:7x", 0xFF, 7},
                        {":12", 0, 12},       {"ab:70000", 0xAB, 0},
                        // The serial number reads as a stream reads it: blanks skipped, a sign taken.
                        {"1: 42", 1, 42},     {"1:+7", 1, 7},           {"1:-1", 1, 65535},
                        {"1:-", 1, 0},        {"1:x5", 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CServiceInfo record;
    record.name = c.name;
    record.ReadName();
    EXPECT_EQ(record.typeCode, c.typeCode);
    EXPECT_EQ(record.serialNumber, c.serial);
  }
}

TEST(ServiceRecord, TxtKeys) {
  struct Case {
    const char* txt;
    int comver, canif, cankbaud, reqbase, resbase, gwSet, gwExamine, gwOverlap;
    const char* gwName;
  };
  const Case cases[] = {
      {R"("comver=2" "reqbase=0x600" "gw_name=Rear Gateway")", 2, 0, 0, 0x600, 0, 0, 0, 0, "Rear Gateway"},
      {R"("comver=2" "canif=a=b")", 2, 0, 0, 0, 0, 0, 0, 0, ""},  // two "=": ignored
      {"comver=7", 7, 0, 0, 0, 0, 0, 0, 0, ""},                   // no quotes: one piece
      {"comver=7 canif=3", 0, 0, 0, 0, 0, 0, 0, 0, ""},           // one piece with two "="
      {R"("cankbaud=500")", 0, 0, 500, 0, 0, 0, 0, 0, ""},
      {R"("cankbaud=0x1F4")", 0, 0, 500, 0, 0, 0, 0, 0, ""},
      {R"("cankbaud=250,500")", 0, 0, 0x250, 0, 0, 0, 0, 0, ""},  // left over: read again as hexadecimal
      {R"("resbase=700" "reqbase=1A0")", 0, 0, 0, 0x1A0, 0x700, 0, 0, 0, ""},
      {R"("gw_set=70000" "gw_examine=65535" "gw_overlap=300")", 0, 0, 0, 0, 0, 70000 & 0xFFFF, 65535, 300 & 0xFF, ""},
      {R"("comver=1" "comver=4")", 4, 0, 0, 0, 0, 0, 0, 0, ""},  // the later one
      {R"("canif=" "" "=5")", 0, 0, 0, 0, 0, 0, 0, 0, ""},
      {R"("gw_name=a b" "canif=3")", 0, 3, 0, 0, 0, 0, 0, 0, "a b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.txt);
    CServiceInfo record;
    record.txt = c.txt;
    record.ReadTxt();
    EXPECT_EQ(record.comver, c.comver);
    EXPECT_EQ(record.canif, c.canif);
    EXPECT_EQ(record.cankbaud, c.cankbaud);
    EXPECT_EQ(record.reqbase, c.reqbase);
    EXPECT_EQ(record.resbase, c.resbase);
    EXPECT_EQ(record.gwSet, c.gwSet);
    EXPECT_EQ(record.gwExamine, c.gwExamine);
    EXPECT_EQ(record.gwOverlap, c.gwOverlap);
    EXPECT_EQ(record.gwName, c.gwName);
  }
}

// The service's objects as the fake service hands them out.
CComPtr<IVrnFoundService> Found(q7test::CFakeBackend& fake, const std::string& name) {
  CComPtr<IVrnDiscoveryService> service;
  EXPECT_EQ(plat::discovery::CreateService(&service), S_OK);
  CComPtr<IUnknown> object;
  service->FindService(CComBSTR(L"_voren-q7._tcp"), CComBSTR(std::wstring(name.begin(), name.end())), &object);
  CComPtr<IVrnFoundService> found;
  if (object) object.QueryInterface(&found);
  (void)fake;
  return found;
}

TEST(ServiceRecord, BuiltFromTheServiceAndAnEntry) {
  q7test::CFakeDiscovery fake;
  fake->PutEntry("_voren-q7._tcp", "0A:77", "local", q7test::FakeEntry("12/4"));  // not resolved
  fake->PutEntry("_voren-q7._tcp", "0A:77", "local",
                 q7test::FakeEntry("10/6", 23, "fe80::9", 8888, R"("comver=2" "gw_name=G")"));
  CComPtr<IVrnFoundService> found = Found(*fake, "0A:77");
  ASSERT_TRUE(found);
  CComPtr<IUnknown> entries;
  ASSERT_EQ(found->GetInterfaces(&entries), S_OK);
  CComPtr<IVrnInterfaceCollection> collection;
  entries.QueryInterface(&collection);
  CComPtr<IUnknown> unresolved, resolved;
  collection->GetEntry(0, &unresolved);
  collection->GetEntryByKey(CComBSTR(L"10/6"), &resolved);

  const CServiceInfo alone = CServiceInfo::Build(found, nullptr);
  EXPECT_EQ(alone.name, "0A:77");
  EXPECT_EQ(alone.type, "_voren-q7._tcp");
  EXPECT_EQ(alone.domain, "local");
  EXPECT_EQ(alone.typeCode, 10);
  EXPECT_EQ(alone.serialNumber, 77);
  EXPECT_EQ(alone.comver, 2);  // the service's TXT: its resolved entry's
  EXPECT_TRUE(alone.valid);    // family 23
  EXPECT_EQ(alone.loc, "");

  const CServiceInfo withEntry = CServiceInfo::Build(found, resolved);
  EXPECT_TRUE(withEntry.valid);
  EXPECT_EQ(withEntry.loc, "10/6");
  EXPECT_EQ(withEntry.family, 23);
  EXPECT_EQ(withEntry.metric, 0);
  EXPECT_EQ(withEntry.adapterName, L"v0");
  EXPECT_EQ(withEntry.adapterType, L"Ethernet");
  EXPECT_EQ(withEntry.gwName, "G");
  EXPECT_EQ(withEntry.endpoint.family, 23);
  EXPECT_EQ(withEntry.endpoint.port, 8888);
  EXPECT_EQ(withEntry.endpoint.scopeId, 10u);
  EXPECT_EQ(withEntry.rawEndpoint.port, 8888);
  std::wstring text;
  ASSERT_TRUE(withEntry.endpoint.ToString(text));
  EXPECT_EQ(text, L"[fe80::9%10]:8888");

  const CServiceInfo pending = CServiceInfo::Build(found, unresolved);
  EXPECT_FALSE(pending.valid);
  EXPECT_EQ(pending.loc, "12/4");
  EXPECT_EQ(pending.family, 2);
  EXPECT_EQ(pending.comver, 0);  // the entry's own (empty) TXT
  EXPECT_EQ(pending.endpoint.family, 0);

  // A service whose only entry is not resolved: no endpoint, so not valid.
  fake->PutEntry("_voren-q7._tcp", "Quiet", "local", q7test::FakeEntry("12/6"));
  EXPECT_FALSE(CServiceInfo::Build(Found(*fake, "Quiet"), nullptr).valid);
  // What is not a found service builds the empty record.
  EXPECT_EQ(CServiceInfo::Build(nullptr, nullptr).name, "");
}

}  // namespace
