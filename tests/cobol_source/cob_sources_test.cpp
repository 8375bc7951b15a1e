// The COBOL sources this project ships (the demo shop, the test and benchmark programs,
// the gateway's copybook) read through the tokenizer and the table builder, checked
// against what GnuCOBOL itself declares for them and against the shop's project file.
#include "cobol_source/cob_tables.hpp"

#include "cobol_source/cob_project.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "common/http_project.hpp"
#include "common/text.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = TESSALY_SOURCE_DIR;

std::vector<fs::path> ProjectSources() {
  std::vector<fs::path> out;
  for (const char* folder : {"examples/shop/cobol", "tests/server/cobol/programs", "tests/cobol", "bench/cobol", "cobol/copy"}) {
    for (const auto& entry : fs::directory_iterator(kSource / folder)) {
      const std::string ext = ToLower(entry.path().extension().string());
      if (ext == ".cbl" || ext == ".cpy") out.push_back(entry.path());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct Parsed {
  explicit Parsed(const fs::path& path) : tables(parser) {
    RegisterDataKeywords(parser);
    parser.MarkerMode = true;
    parser.BaseDir = path.parent_path();
    parser.CopyPath = (kSource / "cobol/copy").string();
    parser.Parse(ReadFile(path));
    ok = tables.BuildTables();
  }
  TCobParser parser;
  TCobTables tables;
  bool ok = false;
};

// One data item of cobc's symbol listing (-ftsymbols).
struct Symbol {
  long long size = 0;
  std::string type;
  std::string level;
  std::string name;
  std::string picture;
  int section = 1;  // 1 FILE, 2 WORKING-STORAGE, 3 LINKAGE
};

/** format: "-free" (the shipped sources) or "-fixed". */
std::vector<Symbol> CobcSymbols(const fs::path& program, const char* format = "-free") {
  test::TempDir dir;
  const auto result = test::RunProcess({TESSALY_COBC, "-fsyntax-only", format, "-I", program.parent_path().string(), "-I",
                                         (kSource / "cobol/copy").string(), "-T", (dir / "listing").string(), "-fno-tsource",
                                         "-ftsymbols", "-fno-tmessages", program.string()},
                                        {}, dir.Path());
  EXPECT_EQ(result.exit_code, 0) << result.output;
  std::vector<Symbol> out;
  int section = 1;
  std::size_t type_at = 0, level_at = 0, name_at = 0, picture_at = 0;
  for (const std::string& line : SplitLines(ReadFile(dir / "listing"))) {
    if (line.starts_with("SIZE ")) {
      type_at = line.find("TYPE");
      level_at = line.find("LVL");
      name_at = line.find("NAME");
      picture_at = line.find("PICTURE");
    } else if (line.find("WORKING-STORAGE SECTION") != std::string::npos) {
      section = 2;
    } else if (line.find("LINKAGE SECTION") != std::string::npos) {
      section = 3;
    } else if (name_at != 0 && line.size() > name_at && std::isdigit(static_cast<unsigned char>(line[0])) &&
               !Trim(line.substr(level_at, name_at - level_at)).empty()) {
      Symbol s;
      s.size = std::stoll(line.substr(0, type_at));
      s.type = Trim(line.substr(type_at, level_at - type_at));
      s.level = Trim(line.substr(level_at, name_at - level_at));
      s.name = Trim(line.substr(name_at, picture_at - name_at));
      if (line.size() > picture_at) s.picture = Trim(line.substr(picture_at));
      s.section = section;
      out.push_back(s);
    }
  }
  return out;
}

// Where the table builder and GnuCOBOL disagree about one entry; empty when they agree.
std::string Compare(const TcobVariable& v, int section, const std::vector<Symbol>& symbols) {
  std::string seen;
  for (const Symbol& s : symbols) {
    if (!IEquals(s.name, v.Name) || s.level != v.Level || s.section != section) continue;
    bool same = true;
    switch (v.Type) {
      case TcobVariable::Alphanumeric:
        // PIC X(n) COMP-X is an unsigned binary number of n bytes to cobc.
        same = s.size == v.Size && (s.type == "ALPHANUMERIC" || (!v.Usage.empty() && s.type == "NUMERIC"));
        break;
      case TcobVariable::Numeric:
        // Size holds a position for the decimal point and the sign; cobc counts digits
        // (and a separate sign), or bytes for binary usages.
        same = s.type == "NUMERIC" && (!v.Usage.empty() || s.size == v.Int + v.Dec || s.size == v.Int + v.Dec + 1);
        break;
      case TcobVariable::Edited: same = s.picture == v.EditPicture && s.size + (v.Sign != 0 ? 1 : 0) == v.Size; break;
      case TcobVariable::NoPicture:
        same = s.type == "GROUP" && (v.Occurs == 0 || s.picture == "OCCURS " + std::to_string(v.Occurs));
        break;
      default: same = false;
    }
    if (same) return {};
    seen += " [" + std::to_string(s.size) + " " + s.type + " " + s.picture + "]";
  }
  return v.Level + " " + v.Name + " (type " + std::to_string(v.Type) + ", size " + std::to_string(v.Size) + ")" +
         (seen.empty() ? " is not declared by cobc" : " differs from cobc's" + seen);
}

TEST(CobSources, EveryShippedSourceParsesAsGnuCobolDeclaresIt) {
  const auto sources = ProjectSources();
  ASSERT_GE(sources.size(), 15u);
  std::size_t entries = 0;
  for (const fs::path& path : sources) {
    SCOPED_TRACE(path.string());
    Parsed parsed(path);
    EXPECT_TRUE(parsed.ok) << parsed.tables.ErrorText();
    EXPECT_TRUE(parsed.parser.Complete());
    EXPECT_EQ(parsed.parser.Warnings(), std::vector<std::string>{});
    // Each entry stands where its level number and name are written.
    const auto lines = SplitLines(ReadFile(path));
    const bool program = path.extension() == ".cbl";
    const std::vector<Symbol> symbols = program ? CobcSymbols(path) : std::vector<Symbol>{};
    int section = 0;
    for (const TCobVarList* list : {&parsed.tables.FileSection, &parsed.tables.WorkingStorage, &parsed.tables.Linkage}) {
      ++section;
      for (const TcobVariable& v : *list) {
        ++entries;
        ASSERT_GE(v.Line, 1);
        ASSERT_LE(static_cast<std::size_t>(v.Line), lines.size());
        const std::string& line = lines[static_cast<std::size_t>(v.Line - 1)];
        EXPECT_EQ(line.substr(static_cast<std::size_t>(v.Column - 1), v.Level.size()), v.Level) << line;
        EXPECT_NE(line.find(v.Name), std::string::npos) << line;
        if (program && !v.Name.empty() && !IEquals(v.Name, "FILLER")) {
          EXPECT_EQ(Compare(v, section, symbols), "");
        }
      }
    }
  }
  EXPECT_GT(entries, 100u);
}

// The fields after group in the list, up to the next level 01 or 77 entry.
std::vector<TcobVariable> GroupFields(const TCobVarList& list, std::string_view group) {
  std::vector<TcobVariable> out;
  const auto at = list.IndexOf(group);
  if (at < 0) return out;
  for (auto i = static_cast<std::size_t>(at) + 1; i < list.Count(); ++i) {
    const TcobVariable& v = list.Items(i);
    if (v.Level == "01" || v.Level == "77") break;
    if (v.Type == TcobVariable::Alphanumeric || v.Type == TcobVariable::Numeric) out.push_back(v);
  }
  return out;
}

TEST(CobSources, ShopRequestRecordsMatchTheShopProjectFile) {
  THttpProject shop;
  shop.ReadXml(ReadFile(kSource / "examples/shop/xml/SHOP.xml"));
  for (const char* program : {"custlist", "custedit", "welcome"}) {
    SCOPED_TRACE(program);
    const fs::path path = kSource / "examples/shop/cobol" / (std::string(program) + ".cbl");
    Parsed parsed(path);
    ASSERT_TRUE(parsed.ok) << parsed.tables.ErrorText();
    const auto fields = GroupFields(parsed.tables.Linkage, "web-record");
    const int index = shop.Programs.IndexOfProgram(program);
    ASSERT_GE(index, 0);
    const THttpParameterList& published = shop.Programs[static_cast<std::size_t>(index)].Parameters;
    ASSERT_EQ(fields.size(), published.size());
    // The gateway lays the fields end to end: each must start where the project file
    // says, and together they must fill the record GnuCOBOL declares.
    long long offset = 0;
    long long published_offset = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const TcobVariable& field = fields[i];
      std::string name = ToLower(field.Name);
      ASSERT_TRUE(name.starts_with("web-")) << name;
      EXPECT_EQ(name.substr(4), published[i].Name);
      EXPECT_EQ(field.Type == TcobVariable::Numeric ? "9" : "X", published[i].Type) << name;
      EXPECT_EQ(field.Size, published[i].SizeValue()) << name;
      EXPECT_EQ(offset, published_offset) << name;
      offset += field.Size;
      published_offset += published[i].SizeValue();
    }
    const auto symbols = CobcSymbols(path);
    const auto record = std::find_if(symbols.begin(), symbols.end(), [](const Symbol& s) { return s.name == "WEB-RECORD"; });
    ASSERT_NE(record, symbols.end());
    EXPECT_EQ(offset, record->size);
  }
}


// The length the variable file gives a field (four-digit prefix): its size for "X",
// its digits and separate sign for "9".
long long VarFileLength(const ThttpParameter& f) {
  if (f.Type != "9") return f.SizeValue();
  return f.IntValue() + (f.DecValue() > 0 ? f.DecValue() : 0) + (f.IsSigned() ? 1 : 0);
}

TEST(CobSources, PublishedRequestRecordsFillTheGatewayRecordExactly) {
  // The gateway lays the variable file's fields end to end over the program's record:
  // every published field must be as long as the item GnuCOBOL declares, in order.
  const std::vector<std::string> programs = {"examples/shop/cobol/custlist.cbl", "examples/shop/cobol/custedit.cbl",
                                             "examples/shop/cobol/custsave.cbl", "examples/shop/cobol/welcome.cbl",
                                             "tests/server/cobol/programs/webecho.cbl", "tests/cobol/echo.cbl"};
  THttpProject shop;
  shop.ReadXml(ReadFile(kSource / "examples/shop/xml/SHOP.xml"));
  for (const std::string& relative : programs) {
    SCOPED_TRACE(relative);
    const fs::path path = kSource / relative;
    std::string source = ReadFile(path);
    // The developer marks the record the program receives.
    const std::size_t record = source.find("01 WEB-RECORD.");
    ASSERT_NE(record, std::string::npos);
    source.insert(record, "*> *<TESSALY-DATA PREFIX = \"WEB-\">\n");
    test::TempDir home;
    const std::string program = path.stem().string();
    CobSourceOptions options;
    options.copy_base = path.parent_path();
    const CobPublication publication = UpdateProgramFile(home / "xml" / "T.xml", home.Path(), program, source, options);
    ASSERT_TRUE(publication.ok) << publication.error;
    THttpProject written;
    written.ReadXml(ReadFile(home / "xml" / "T.xml"));
    ASSERT_EQ(written.Programs.size(), 1u);
    const THttpParameterList& fields = written.Programs[0].Parameters;
    ASSERT_FALSE(fields.empty());

    const auto symbols = CobcSymbols(path);
    long long total = 0;
    for (const ThttpParameter& field : fields) {
      const auto item = std::find_if(symbols.begin(), symbols.end(),
                                     [&](const Symbol& s) { return IEquals(s.name, "WEB-" + field.Name); });
      ASSERT_NE(item, symbols.end()) << field.Name;
      EXPECT_EQ(VarFileLength(field), item->size) << field.Name;
      total += VarFileLength(field);
    }
    const auto web_record =
        std::find_if(symbols.begin(), symbols.end(), [](const Symbol& s) { return s.name == "WEB-RECORD"; });
    ASSERT_NE(web_record, symbols.end());
    EXPECT_EQ(total, web_record->size);

    // Where the shop's project file lists the same fields, publishing gives them again.
    const int index = shop.Programs.IndexOfProgram(program);
    if (relative.starts_with("examples/shop") && program != "custsave") {
      ASSERT_GE(index, 0);
      const THttpParameterList& listed = shop.Programs[static_cast<std::size_t>(index)].Parameters;
      ASSERT_EQ(fields.size(), listed.size());
      for (std::size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(fields[i].Name, listed[i].Name);
        EXPECT_EQ(VarFileLength(fields[i]), VarFileLength(listed[i])) << fields[i].Name;
      }
    }
  }
}

// A line of a fixed-form source: sequence number, indicator, the program text padded to
// column 72, and identification text in columns 73-80.
std::string FixedLine(int sequence, char indicator, std::string_view text) {
  std::string number = std::to_string(sequence * 100);
  std::string line = std::string(6 - number.size(), '0') + number + indicator + std::string(text);
  line.resize(72, ' ');
  return line + "PAYROLL1\n";
}

TEST(CobSources, FixedFormSequenceAndIdentificationAreasAreNotRead) {
  // cobc reads this source in fixed form (its default): the sequence numbers and the
  // identification text are no program text. The last field's period stands in column
  // 72, right against the identification area.
  const std::string last = "       05 WS-CODE PIC X(4).";
  const std::vector<std::pair<char, std::string>> lines = {
      {' ', "IDENTIFICATION DIVISION."},
      {' ', "PROGRAM-ID. PAYROLL1."},
      {'*', "Gross pay of one employee, for the payroll report."},
      {' ', "DATA DIVISION."},
      {' ', "WORKING-STORAGE SECTION."},
      {'*', "<TESSALY-DATA PREFIX = \"WS-\">"},
      {' ', "01 WS-REQUEST."},
      {' ', "   05 WS-EMPLOYEE   PIC X(20)."},
      {' ', "   05 WS-HOURS      PIC 9(3)V99."},
      {' ', "   05 WS-RATE       PIC S9(5)V99 SIGN TRAILING SEPARATE."},
      {' ', std::string(65 - last.size(), ' ') + last},
      {' ', "PROCEDURE DIVISION."},
      {' ', "    GOBACK."},
  };
  std::string source;
  int sequence = 0;
  for (const auto& [indicator, text] : lines) source += FixedLine(++sequence, indicator, text);
  test::TempDir dir;
  WriteFileAtomic(dir / "payroll1.cbl", source);
  const std::vector<Symbol> symbols = CobcSymbols(dir / "payroll1.cbl", "-fixed");  // expects cobc to accept it
  ASSERT_FALSE(symbols.empty());

  Parsed parsed(dir / "payroll1.cbl");
  ASSERT_TRUE(parsed.ok) << parsed.tables.ErrorText();
  std::vector<std::string> names;
  for (const TcobVariable& v : parsed.tables.WorkingStorage) {
    names.push_back(v.Name);
    EXPECT_EQ(Compare(v, 2, symbols), "");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"WS-REQUEST", "WS-EMPLOYEE", "WS-HOURS", "WS-RATE", "WS-CODE"}));

  const CobPublication publication = PublishFields(source, CobSourceOptions{});
  ASSERT_TRUE(publication.ok) << publication.error;
  EXPECT_EQ(publication.warnings, std::vector<std::string>{});
  std::vector<std::string> published;
  for (const ThttpParameter& field : publication.fields) {
    published.push_back(field.Name + " " + field.Type);
    const auto item = std::find_if(symbols.begin(), symbols.end(),
                                   [&](const Symbol& s) { return IEquals(s.name, "WS-" + field.Name); });
    ASSERT_NE(item, symbols.end()) << field.Name;
    EXPECT_EQ(VarFileLength(field), item->size) << field.Name;
  }
  EXPECT_EQ(published, (std::vector<std::string>{"employee X", "hours 9", "rate 9", "code X"}));
}


}  // namespace
}  // namespace tessaly
