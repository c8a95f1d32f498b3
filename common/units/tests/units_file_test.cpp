/*
 * Checks the reading of units files from XML text to finished table. A test writes a document to a
 * temporary folder, imports it through the registry and then compares the table with expected text
 * or looks up single units. Describe flattens a table by visiting it, so that a whole table can be
 * compared as one string. An import hands its table over to the caller, so the tests hold tables
 * in a pointer that destroys them. The last test loads the units file placed by the build and
 * checks its counts against xmllint.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "common/units/quantity_mgr.h"
#include "common/app/app_context.h"
#include "common/app/conversion.h"
#include "common/app/log_mgr.h"
#include "tests/log_capture/log_capture.h"
#include "common/units/units_file.h"
#include "tests/temp_home.h"

namespace {

// Tables are freed through Destroy rather than delete, so the owning pointer needs its own way to
// let go.
struct TableDeleter {
  void operator()(IQuantityMgr* t) const {
    if (t) t->Destroy();
  }
};
using Table = std::unique_ptr<IQuantityMgr, TableDeleter>;

// Reads a units document through the registry's XML importer.
Table Import(const std::filesystem::path& file) {
  // The registry dies on return while the table lives on: the importer keeps only a plain pointer
  // to the table and does not free it.
  CUnitsFileFormats formats;
  return Table(formats.Import(Utf8ToWide(file.string())));
}

// The text goes through a real file, and the name ends in .xml because the registry chooses the
// importer by extension.
Table ImportText(const std::string& xml) {
  q7test::TempDir dir;
  q7test::WriteFile(dir / "units.xml", xml);
  return Import(dir / "units.xml");
}

std::string Wrap(const std::string& quantities) {
  return "<?xml version=\"1.0\"?>\n<Voren.Storage>\n<Quantities>\n" + quantities + "</Quantities>\n</Voren.Storage>\n";
}

// The scalar turns an SI value into the unit's value, so 5000 m * 0.001 = 5 km. The metre has no
// conversion child and keeps scalar 1 and offset 0.
const char* const kLength =
    "<Quantity Name=\"Length\" Symbol=\"m\" SI=\"m\"><Units>"
    "<Unit Name=\"Metre\" Symbol=\"m\"/>"
    "<Unit Name=\"Kilometre\" Symbol=\"km\" Display=\"KM\"><Alias Symbol=\"kms\"/><SI2Unit Scalar=\"0.001\"/></Unit>"
    "</Units></Quantity>\n";

// "symbol/unit count" for each quantity in symbol order, and "symbol=scalar,offset" for each unit.
std::string Describe(IQuantityMgr* table) {
  // kLength comes out as "[m/2 km=0.001,0 m=1,0]": km stands before m because units are visited in
  // symbol order, not in file order.
  struct Writer final : IUnitsAction {
    std::string text;
    bool BeginQuantity(IQuantity* q) override {
      text += "[" + q->GetSymbol() + "/" + std::to_string(q->GetUnitCount());
      return true;
    }
    bool EndQuantity(IQuantity*) override {
      text += "]";
      return true;
    }
    bool VisitUnit(IUnit* u) override {
      char buf[64];
      // The %g format drops trailing zeros, so expected texts can say 1 instead of 1.000000.
      std::snprintf(buf, sizeof buf, "%g,%g", u->GetScalar(), u->GetOffset());
      text += " " + u->GetSymbol() + "=" + buf;
      return true;
    }
  } w;
  // A missing table must not look like an empty one, whose text is "".
  if (!table) return "null";
  table->Accept(w);
  return w.text;
}

// Returns what the command prints and puts the wait status from pclose in *status, 0 when the
// command ran and exited with 0. If popen fails, *status keeps the caller's value, so a caller
// that starts it at -1 can tell.
std::string RunCommand(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  *status = pclose(p);
  return out;
}

}  // namespace

// Each case is a document with the whole table it must give, so a wrongly kept entry shows up just
// as a missing one does. File order counts for SI expressions: quantity a names b before b exists
// and is dropped, while c names v, which was read earlier, and stays.
TEST(UnitsFile, ImporterReadsWhatTheRulesAllowAndSkipsTheRest) {
  struct Case {
    const char* what;
    std::string xml;
    std::string expected;
  };
  // Factor 1000 gives k2 the scalar 1 / 1000 = 0.001, but km ends at 2 because its SI2Unit comes
  // later. 1e999 does not fit a double, so x falls back to factor 1 and also loses the offset 3
  // set before. Unit g survives with 4 because only its final conversion is tested, and the second
  // a is accepted because removing the first freed the symbol. A unit whose symbol is already an
  // alias, such as b, is refused, whereas d stays although its alias is taken.
  const Case cases[] = {
      {"Voren.Storage root", Wrap(kLength), "[m/2 km=0.001,0 m=1,0]"},
      {"bare container", std::string("<Quantities>") + kLength + "</Quantities>", "[m/2 km=0.001,0 m=1,0]"},
      {"element names in any case, attribute names exact",
       Wrap("<quantity Name=\"L\" Symbol=\"m\"><UNITS><UNIT Name=\"Metre\" Symbol=\"m\"><si2unit Scalar=\"3\"/>"
            "</UNIT></UNITS></quantity><Quantity Name=\"T\" symbol=\"s\"/><Quantity Name=\"M\" Symbol=\"kg\">"
            "<Unit Name=\"Gram\" symbol=\"g\"/><Unit name=\"Gram\" Symbol=\"g\"/></Quantity>"),
       "[kg/0][m/1 m=3,0]"},
      {"prefix then SI2Unit: the last wins",
       Wrap("<Quantity Symbol=\"m\"><Unit Name=\"Kilometre\" Symbol=\"km\"><Prefix Factor=\"1000\"/>"
            "<SI2Unit Scalar=\"2\"/></Unit><Unit Name=\"Km\" Symbol=\"k2\"><Prefix Factor=\"1000\"/></Unit>"
            "<Unit Name=\"X\" Symbol=\"x\"><SI2Unit Scalar=\"5\" Offset=\"3\"/><Prefix Factor=\"1e999\"/></Unit>"
            "<Unit Name=\"Y\" Symbol=\"y\"><Prefix/></Unit><Unit Name=\"Z\" Symbol=\"z\"><SI2Unit Offset=\"7\"/></Unit>"
            "</Quantity>"),
       "[m/5 k2=0.001,0 km=2,0 x=1,0 y=1,0 z=1,7]"},
      {"units two groups deep",
       Wrap("<Quantity Symbol=\"m\"><Units><Units><Unit Name=\"Deep\" Symbol=\"d\"/></Units></Units>"
            "<Unit Name=\"Flat\" Symbol=\"f\"/><Other><Unit Name=\"Hidden\" Symbol=\"h\"/></Other></Quantity>"),
       "[m/2 d=1,0 f=1,0]"},
      {"a second quantity with a symbol is dropped with its units",
       Wrap(std::string(kLength) + "<Quantity Name=\"Again\" Symbol=\"m\"><Unit Name=\"Mile\" Symbol=\"mi\"/></Quantity>"),
       "[m/2 km=0.001,0 m=1,0]"},
      {"an SI naming a later quantity drops it",
       Wrap("<Quantity Symbol=\"v\" SI=\"m.s-1\"><Unit Name=\"V\" Symbol=\"v\"/></Quantity>"
            "<Quantity Symbol=\"a\" SI=\"v.s-1.b\"><Unit Name=\"A\" Symbol=\"a\"/></Quantity>"
            "<Quantity Symbol=\"b\" SI=\"\"/><Quantity Symbol=\"c\" SI=\"v.s-1\"/>"),
       "[b/0][c/0][v/1 v=1,0]"},
      {"units that would convert to infinities or NaN are skipped",
       Wrap("<Quantity Symbol=\"m\"><Unit Name=\"A\" Symbol=\"a\"><SI2Unit Scalar=\"0\"/></Unit>"
            "<Unit Name=\"B\" Symbol=\"b\"><Prefix Factor=\"0\"/></Unit>"
            "<Unit Name=\"C\" Symbol=\"c\"><SI2Unit Scalar=\"inf\"/></Unit>"
            "<Unit Name=\"D\" Symbol=\"d\"><SI2Unit Scalar=\"nan\"/></Unit>"
            "<Unit Name=\"E\" Symbol=\"e\"><SI2Unit Offset=\"-inf\"/></Unit>"
            "<Unit Name=\"F\" Symbol=\"f\"><Prefix Factor=\"inf\"/></Unit>"
            "<Unit Name=\"G\" Symbol=\"g\"><SI2Unit Scalar=\"0\"/><SI2Unit Scalar=\"4\"/></Unit>"
            "<Unit Name=\"A again\" Symbol=\"a\"><Alias Symbol=\"aa\"/></Unit></Quantity>"),
       "[m/2 a=1,0 g=4,0]"},
      {"units need a name and a symbol; an empty symbol counts",
       Wrap("<Quantity Symbol=\"\" Name=\"Other\"><Unit Symbol=\"n\"/><Unit Name=\"\" Symbol=\"e\"/>"
            "<Unit Name=\"NoSymbol\"/><Unit Name=\"None\" Symbol=\"\"/></Quantity><Quantity Name=\"NoSymbol\"/>"),
       "[/1 =1,0]"},
      {"taken symbols and aliases",
       Wrap("<Quantity Symbol=\"m\"><Unit Name=\"A\" Symbol=\"a\"><Alias Symbol=\"b\"/><Alias/><Alias Symbol=\"\"/>"
            "</Unit><Unit Name=\"B\" Symbol=\"b\"/><Unit Name=\"C\" Symbol=\"a\"/><Unit Name=\"D\" Symbol=\"d\">"
            "<Alias Symbol=\"a\"/></Unit></Quantity>"),
       "[m/2 a=1,0 d=1,0]"},
      {"a well-formed file with no quantities", Wrap(""), ""},
      {"a root with nothing inside", "<Voren.Storage/>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Table t = ImportText(c.xml);
    // Documents without quantities must pass here too: they give an empty table, not null.
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Describe(t.get()), c.expected);
  }
}

// Covers what Describe leaves out: aliases, names, display symbols and the SI expression.
TEST(UnitsFile, AliasesDisplayAndIndexComeFromTheFile) {
  Table t = ImportText(Wrap(kLength));
  ASSERT_NE(t, nullptr);
  IUnit* km = t->FindUnit("kms");  // indexed by the import
  ASSERT_NE(km, nullptr);
  EXPECT_EQ(km->GetSymbol(), "km");
  EXPECT_EQ(km->GetDisplaySymbol(), L"KM");
  EXPECT_EQ(km->GetName(), L"Kilometre");
  EXPECT_FALSE(km->IsPlaceholder());
  // The metre has no Display attribute, so its symbol is shown instead.
  EXPECT_EQ(t->FindUnit("m")->GetDisplaySymbol(), L"m");
  EXPECT_EQ(t->FindQuantity("m")->GetName(), L"Length");
  EXPECT_EQ(t->FindQuantity("m")->GetSI(), "m");
  EXPECT_EQ(t->FindUnit("zz"), nullptr);  // no catch-all quantity in this file
}

// A missing file, an empty one, unclosed elements and an extension that no importer claims all
// give null. good.txt has the same content as good.xml, so the extension alone decides there.
TEST(UnitsFile, UnreadableFilesGiveNoTable) {
  q7test::TempDir dir;
  q7test::WriteFile(dir / "empty.xml", "");
  q7test::WriteFile(dir / "broken.xml", "<Quantities><Quantity Symbol=\"m\">");
  q7test::WriteFile(dir / "good.xml", Wrap(kLength));
  q7test::WriteFile(dir / "good.txt", Wrap(kLength));
  for (const char* name : {"missing.xml", "empty.xml", "broken.xml", "good.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Import(dir / name), nullptr);
  }
  // After a good import, one that fails hands out nothing: the first table already has its owner.
  CUnitsFileFormats formats;
  Table first(formats.Import(Utf8ToWide((dir / "good.xml").string())));
  ASSERT_NE(first, nullptr);
  // If the importer kept its old pointer after a failure, the registry would return the first
  // table again and two owners would destroy it.
  EXPECT_EQ(formats.Import(Utf8ToWide((dir / "missing.xml").string())), nullptr);
  Table second(formats.Import(Utf8ToWide((dir / "good.xml").string())));
  ASSERT_NE(second, nullptr);
  // Both tables are alive here, so different addresses prove that the second import made a new
  // one.
  EXPECT_NE(second.get(), first.get());
}

// Follows the registry from before InitUnitsLibrary to after TermUnitsLibrary. The first check
// needs a process in which nothing has left a registry in place.
TEST(UnitsFile, RegistryFindsImportersByExtension) {
  EXPECT_EQ(GetUnitsFileFormats(), nullptr);
  InitUnitsLibrary();
  CUnitsFileFormats* formats = GetUnitsFileFormats();
  ASSERT_NE(formats, nullptr);
  CUnitsImporter* xml = formats->FindImporter(nullptr);
  ASSERT_NE(xml, nullptr);
  EXPECT_EQ(xml->GetExtension(), L"xml");
  EXPECT_EQ(xml->GetDescription(), L"XML Units File");
  // No import has run on this importer yet, so it has no table.
  EXPECT_EQ(xml->GetQuantityMgr(), nullptr);
  struct Case {
    std::wstring path;
    bool found;
  };
  // Only the text after the last dot counts. "/u.xml/units" gives "xml/units" and
  // "/u/units.xml.bak" gives "bak", so neither matches. A path without a dot and one ending in a
  // dot both give an empty extension.
  const Case cases[] = {{L"/u/units.xml", true}, {L"/u/UNITS.XmL", true}, {L"/u.xml/units", false},
                        {L"/u/units.xml.bak", false}, {L"units", false}, {L"", false}, {L"/u/units.", false}};
  for (const Case& c : cases) EXPECT_EQ(formats->FindImporter(&c.path) == xml, c.found) << WideToUtf8(c.path);
  TermUnitsLibrary();
  EXPECT_EQ(GetUnitsFileFormats(), nullptr);
}

// German writes decimals with a comma, so a parser that followed the thread's locale would stop at
// the point in "0.001" and read 0.
TEST(UnitsFile, NumbersReadInTheDocumentsLocaleNotTheUsers) {
  locale_t german = newlocale(LC_ALL_MASK, "de_DE.UTF-8", nullptr);
  if (!german) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  locale_t previous = uselocale(german);
  Table t = ImportText(Wrap(kLength));
  // The old locale returns before the checks, because a failing ASSERT leaves the test at once and
  // later tests would run in the German one. It also has to come before freelocale, since a locale
  // still in use must not be freed.
  uselocale(previous);
  freelocale(german);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->FindUnit("km")->GetScalar(), 0.001);
}

// Compares the placed file with its source byte by byte, then uses xmllint as a second,
// independent reader. Without xmllint the rest is skipped, the conversions included.
TEST(UnitsFile, ShippedFileIsValidAndLoadsWhole) {
  const std::filesystem::path shipped = std::filesystem::path(Q7_TEST_BINARY_DIR) / "Common/1.0/Units/en/units.xml";
  const std::filesystem::path source = std::filesystem::path(Q7_TEST_SOURCE_DIR) / "common/units/units.xml";
  ASSERT_TRUE(std::filesystem::exists(shipped)) << "the build places the file where q7 looks by default";
  EXPECT_EQ(q7test::ReadFile(shipped), q7test::ReadFile(source));

  int status = -1;
  std::string out = RunCommand("xmllint --version 2>&1", &status);
  if (status != 0) GTEST_SKIP() << "xmllint is not installed";
  RunCommand("xmllint --noout '" + shipped.string() + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  // Counts elements at any depth when the path starts with "//". The shell command puts the path
  // in single quotes, so it cannot contain one itself, and std::stoul throws when no number comes
  // back.
  auto count = [&](const char* xpath) {
    int st = -1;
    std::string n = RunCommand("xmllint --xpath 'count(" + std::string(xpath) + ")' '" + shipped.string() + "'", &st);
    EXPECT_EQ(st, 0) << xpath;
    return std::stoul(n);
  };

  Table t = Import(shipped);
  ASSERT_NE(t, nullptr);
  // The importer drops bad entries without failing, so equal counts are what shows that nothing in
  // the file was skipped.
  EXPECT_EQ(t->GetQuantityCount(), count("//Quantity"));
  // Every unit and alias of the file made it in, and each symbol finds its own unit.
  struct Check final : IUnitsAction {
    IQuantityMgr* table;
    std::size_t units = 0, aliases = 0;
    std::vector<std::string> clashes;
    bool BeginQuantity(IQuantity*) override { return true; }
    bool EndQuantity(IQuantity*) override { return true; }
    bool VisitUnit(IUnit* u) override {
      ++units;
      // Finding a different unit means that two entries claim the same symbol and the lookup
      // prefers the other.
      if (table->FindUnit(u->GetSymbol()) != u) clashes.push_back(u->GetSymbol());
      // IUnit has no access to aliases, so this makes the same cast to CUnit as the importer does.
      for (const std::string& a : static_cast<CUnit*>(u)->GetAliases()) {
        ++aliases;
        if (table->FindUnit(a) != u) clashes.push_back(a);
      }
      return !u->IsPlaceholder();
    }
  } check;
  // The member has no initial value and VisitUnit uses it, so it must be set before the walk.
  check.table = t.get();
  t->Accept(check);
  EXPECT_EQ(check.units, count("//Unit"));
  EXPECT_EQ(check.aliases, count("//Alias"));
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(check.clashes.empty()) << check.clashes.front();

  // The SI unit of every quantity is in it, with scalar 1 and offset 0.
  struct SIUnits final : IUnitsAction {
    std::vector<std::string> bad;
    bool BeginQuantity(IQuantity* q) override {
      IUnit* si = q->GetSIUnit();
      // With u = s * scalar + offset, only 1 and 0 leave an SI value unchanged. Both are exact in
      // a double, so no tolerance is needed.
      if (!si || si->GetScalar() != 1.0 || si->GetOffset() != 0.0) bad.push_back(q->GetSymbol());
      return false;
    }
    bool EndQuantity(IQuantity*) override { return true; }
    bool VisitUnit(IUnit*) override { return true; }
  } si;
  t->Accept(si);
  EXPECT_TRUE(si.bad.empty()) << si.bad.front();

  // A few conversions a race engineer would check by heart.
  struct Case {
    const char* from;
    const char* to;
    double in, out;
  };
  // 36 km/h is 36000 m in 3600 s, so 10 m/s, and 60 rpm is one turn a second, so 2 pi rad/s. The
  // temperatures bring in the offset as well: 300 - 273.15 = 26.85.
  const Case cases[] = {{"km/h", "m/s", 36, 10},    {"degF", "degC", 212, 100}, {"K", "degC", 300, 26.85},
                        {"psi", "kPa", 1, 6.894757}, {"bar", "psi", 1, 14.503774}, {"rpm", "rad/s", 60, 2 * M_PI},
                        {"ratio", "%", 0.25, 25},   {"L/min", "L/h", 1, 60},      {"lbft", "Nm", 1, 1.3558179},
                        {"kW", "hp", 1, 1.3410221}, {"mph", "km/h", 100, 160.9344}, {"G", "m/s2", 1, 9.80665}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    IUnit* from = t->FindUnit(c.from);
    IUnit* to = t->FindUnit(c.to);
    // This file has a catch-all quantity, so an unknown symbol gives a placeholder rather than
    // null; both must be ruled out.
    ASSERT_TRUE(from && to && !from->IsPlaceholder() && !to->IsPlaceholder());
    EXPECT_EQ(from->GetQuantity(), to->GetQuantity());
    IUnitConverter* conv = new CUnitConverter(from, to);
    // The tolerance is relative, one millionth of the expected value: 0.00001 for 10. An expected
    // value of 0 would therefore allow no error at all.
    EXPECT_NEAR(conv->Convert(c.in), c.out, 1e-6 * std::fabs(c.out));
    conv->Destroy();
  }
  // No unit is the catch-all's own unit; an unknown one becomes its placeholder.
  q7::testing::CLogCapture log;
  IUnit* none = t->FindUnit("");
  ASSERT_NE(none, nullptr);
  EXPECT_FALSE(none->IsPlaceholder());
  IUnit* unknown = t->FindUnit("furlong/fortnight");
  ASSERT_NE(unknown, nullptr);
  EXPECT_TRUE(unknown->IsPlaceholder());
  EXPECT_EQ(unknown->GetQuantity(), none->GetQuantity());
}
