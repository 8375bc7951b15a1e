/*
 * Reads, queries and writes a project file. ReadXml walks the XML as a stream of reader events
 * with a three-state machine. It fills the settings from a project element and appends one
 * THttpProgram for each program element. ToXml writes the same shape back, with the settings
 * written through ProjectBlockXml. The fields keep the text exactly as read, and the accessors
 * interpret that text only when called.
 */
#include "common/http_project.hpp"

#include "common/files.hpp"
#include "common/text.hpp"
#include "common/xml_reader.hpp"

namespace tessaly {

namespace {
constexpr std::size_t kMaxProjectBytes = 64u << 20;

// Blanks around the number are ignored. Text that StrToIntDef cannot read gives 1.
long long NumberOrOne(const std::string& s) { return StrToIntDef(Trim(s), 1); }
}  // namespace

bool ThttpParameter::IsSigned() const {
  std::string_view s = Trim(Sign);
  // Only these exact spellings count after trimming, so "y" or "yes" in lower case is not signed.
  return s == "Y" || s == "1" || s == "YES" || s == "Yes";
}

long long ThttpParameter::SizeValue() const { return NumberOrOne(Size); }
long long ThttpParameter::IntValue() const { return NumberOrOne(Int); }
long long ThttpParameter::DecValue() const { return NumberOrOne(Dec); }

int THttpProgramList::IndexOfProgram(std::string_view name) const {
  for (std::size_t i = 0; i < size(); ++i)
    if (IEquals((*this)[i].Name, name)) return static_cast<int>(i);
  return -1;
}

bool THttpProject::RunsThroughShell() const {
  // An empty or non-numeric RuntimeType means the program is run directly.
  auto type = ParseInt(Trim(RuntimeType));
  return type && (*type == 0 || *type == 1);
}

bool THttpProject::ShowsProcess() const {
  auto show = ParseInt(Trim(ProcessShow));
  // Output is hidden only when ProcessShow is a number other than 0.
  return !show || *show == 0;
}

bool THttpProject::IsResident() const { return IEquals(Trim(Resident), "Y"); }

std::vector<std::string> THttpProject::ProtectedVariables() const {
  // An empty ProtectVars gives no names without calling Split.
  if (ProtectVars.empty()) return {};
  return Split(ProtectVars, ',');
}

void THttpProject::LoadFromFile() {
  // Assigning a fresh object clears every field and the program list in one step while keeping
  // FileName. A failed read leaves that empty state.
  THttpProject empty;
  empty.FileName = FileName;
  *this = std::move(empty);
  if (auto xml = TryReadFile(FileName, kMaxProjectBytes)) ReadXml(*xml);
}

void THttpProject::ReadXml(std::string_view xml) {
  XmlPullReader reader(xml);
  enum class Mode { Top, Project, Program } mode = Mode::Top;
  // The end of a block is recognised only at the end tag whose depth matches the recorded start
  // (one less, in the reader's depth convention). Because of this, a nested element of the same
  // name does not close the block early.
  std::size_t block_depth = 0;  // depth of the open project or program element
  THttpProgram program;
  for (auto event = reader.Next(); event != XmlPullReader::Event::End; event = reader.Next()) {
    // Names are upper-cased so element matching ignores case.
    const std::string name = ToUpper(reader.Name());
    switch (mode) {
      case Mode::Top:
        // In Top mode, content and end tags are ignored, so the root element and any unknown
        // elements pass through.
        if (event != XmlPullReader::Event::StartTag) break;
        if (name == "PROJECT") {
          mode = Mode::Project;
          block_depth = reader.Depth();
        } else if (name == "PROGRAM") {
          mode = Mode::Program;
          block_depth = reader.Depth();
          program = THttpProgram{};
          // The name is stored as written; it is lower-cased only when the program closes.
          program.Name = reader.AttributeNoCase("name");
          program.RouteParams = std::string(Trim(reader.AttributeNoCase("routeparams")));
        }
        break;
      case Mode::Project:
        if (event == XmlPullReader::Event::EndTag && name == "PROJECT" && reader.Depth() + 1 == block_depth) {
          mode = Mode::Top;
        } else if (event == XmlPullReader::Event::Content) {
          // A repeated setting element overwrites the earlier value, and unknown elements and
          // program tags inside a project are ignored.
          const std::string& v = reader.Content();
          if (name == "DESCRIPTION") Description = v;
          else if (name == "DIRECTORY") Directory = v;
          else if (name == "TEMPLATEDIR") TemplateDir = v;
          else if (name == "BASEDIR") BaseDir = v;
          else if (name == "PROTECTVARS") ProtectVars = v;
          else if (name == "RUNTIME") Runtime = v;
          else if (name == "RUNTIMETYPE") RuntimeType = v;
          else if (name == "PROCESSSHOW") ProcessShow = v;
          else if (name == "RESIDENT") Resident = v;
        }
        break;
      case Mode::Program:
        if (event == XmlPullReader::Event::EndTag && name == "PROGRAM" && reader.Depth() + 1 == block_depth) {
          program.Name = ToLower(program.Name);
          // A program whose end tag is never reached is not added.
          Programs.push_back(std::move(program));
          mode = Mode::Top;
        } else if (event == XmlPullReader::Event::Content) {
          // Each content event inside a program becomes one field: the text becomes the field
          // name, and the attributes are read from the reader at that event. Absent or empty
          // attributes keep the defaults X, 1, 0, 0, N, and the type is upper-cased, so "x"
          // becomes "X".
          ThttpParameter field;
          field.Name = ToLower(reader.Content());
          auto attr = [&](std::string_view a, std::string& target) {
            std::string v = reader.AttributeNoCase(a);
            if (!v.empty()) target = std::string(Trim(v));
          };
          attr("type", field.Type);
          field.Type = ToUpper(field.Type);
          attr("size", field.Size);
          attr("int", field.Int);
          attr("dec", field.Dec);
          attr("sign", field.Sign);
          program.Parameters.push_back(std::move(field));
        }
        break;
    }
  }
}

std::string THttpProject::ProjectBlockXml() const {
  std::string out;
  auto value = [&out](std::string_view element, const std::string& v) {
    // Every setting is written, even when empty, as one line indented by six spaces with its value
    // escaped.
    out.append("      <").append(element).append(">").append(XmlEscape(v)).append("</").append(element).append(">\r\n");
  };
  out.append("   <project>\r\n");
  value("description", Description);
  value("directory", Directory);
  value("templatedir", TemplateDir);
  value("basedir", BaseDir);
  value("protectvars", ProtectVars);
  value("runtime", Runtime);
  value("runtimetype", RuntimeType);
  value("processshow", ProcessShow);
  // Resident is the only setting left out when it is empty.
  if (!Resident.empty()) value("resident", Resident);
  out.append("   </project>\r\n");
  return out;
}

std::string THttpProject::ToXml() const {
  std::string out;
  auto line = [&out](std::string_view indent, std::string_view text) { out.append(indent).append(text).append("\r\n"); };
  auto attr = [](std::string_view name, std::string_view v) {
    // Attribute values are trimmed before they are escaped.
    return " " + std::string(name) + "=\"" + XmlEscape(Trim(v), true) + "\"";
  };
  line("", "<tesSALY>");
  out += ProjectBlockXml();
  for (const THttpProgram& p : Programs) {
    line("   ", "<program" + attr("name", p.Name) + attr("routeparams", p.RouteParams) + ">");
    for (const ThttpParameter& f : p.Parameters) {
      // Only type "9" fields get int, dec and sign, so these attributes of an X field are not
      // saved. Dec is left out when it is 0 or not a number. A field signed by Sign "1" is written
      // as sign="Y".
      const bool numeric = Trim(f.Type) == "9";
      std::string tag = "<field" + attr("type", f.Type) + attr("size", f.Size);
      if (numeric) {
        tag += attr("int", f.Int);
        if (StrToIntDef(Trim(f.Dec), 0) != 0) tag += attr("dec", f.Dec);
        if (f.IsSigned()) tag += attr("sign", "Y");
      }
      line("      ", tag + ">" + XmlEscape(Trim(f.Name)) + "</field>");
    }
    line("   ", "</program>");
  }
  line("", "</tesSALY>");
  return out;
}

// Uses mode 0644 and the default Synced durability, so the file is synced before the rename.
void THttpProject::SaveToFile() const { WriteFileAtomic(FileName, ToXml(), 0644); }

}  // namespace tessaly
