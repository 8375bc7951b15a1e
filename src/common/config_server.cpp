/*
 * Loads the server's settings from an XML file and writes them back. Load sets defaults first,
 * then, when the file exists, empties the lists and hands the text to ConfigReader. ConfigReader
 * walks the pull reader's events, tracks the current section and passes each value element to that
 * section's handler, which sets a field or appends to a list. ToXml rebuilds the text through
 * ConfigWriter in a fixed order, with CR LF line ends and passwords scrambled, and Save writes
 * that text to FileName.
 */
#include "common/config_server.hpp"

#include <array>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>

#include "common/files.hpp"
#include "common/scramble.hpp"
#include "common/text.hpp"
#include "common/xml_reader.hpp"

namespace tessaly {

namespace {

// Upper bound handed to TryReadFile: 64 shifted left by 20, that is 64 MiB.
constexpr std::size_t kMaxConfigBytes = 64u << 20;

enum class Section { None, General, DynDNS, Cgi, Isapi, MimeTypes, Virtuals, Alias, Auth, CobCgi, Https, Cache };

// Expects an upper-cased name; an unknown name gives None, so the root element's start tag opens
// no section and reading goes on to the section tags inside it.
Section SectionOf(std::string_view upper_name) {
  static constexpr std::array<std::pair<std::string_view, Section>, 11> kSections = {{
      {"GENERAL", Section::General},
      {"DYNDNS", Section::DynDNS},
      {"CGI", Section::Cgi},
      {"ISAPI", Section::Isapi},
      {"MIMETYPES", Section::MimeTypes},
      {"VIRTUALS", Section::Virtuals},
      {"ALIAS", Section::Alias},
      {"AUTH", Section::Auth},
      {"COBCGI", Section::CobCgi},
      {"HTTPS", Section::Https},
      {"CACHE", Section::Cache},
  }};
  for (const auto& [name, section] : kSections)
    if (name == upper_name) return section;
  return Section::None;
}

// One value element as the reader sees it: its upper-cased name, its normalised
// content (empty for an element that holds nothing) and its attributes.
struct Part {
  // content and reader are held by reference, so a Part must not outlive the reader event it was
  // built from; it is used only during the Apply call that receives it.
  std::string name;
  const std::string& content;
  const XmlPullReader& reader;
  bool empty() const { return content.empty(); }
  std::string Attr(std::string_view a) const { return reader.Attribute(a); }
};

// Only the exact text Y is true; y, Yes and an empty element all give false.
bool FlagOf(const std::string& content) { return content == "Y"; }
// Text that StrToIntDef cannot read falls back to its default of 0.
int NumberOf(const std::string& content) { return static_cast<int>(StrToIntDef(content, 0)); }

// A text that has a load default keeps it when the element is empty; a kept text
// takes the empty value, so a value cleared in the editor is cleared on reload.
void SetText(std::string& field, const Part& p, bool has_default = false) {
  // For example an empty Port element keeps the 8080 set by ApplyLoadDefaults, while an empty
  // TrustedProxies, read without has_default, clears its load default.
  if (p.empty() && has_default) return;
  field = p.content;
}

class ConfigReader {
 public:
  explicit ConfigReader(TConfigServer& cfg) : cfg_(cfg) {}

  // Two states: outside a section only start tags matter, and a known name enters that section;
  // inside it, content_seen works as a stack with one entry per open element.
  void Read(std::string_view xml) {
    XmlPullReader reader(xml);
    Section section = Section::None;
    std::string section_name;
    // For each element open inside the section: whether a content part was seen.
    std::vector<bool> content_seen;
    for (;;) {
      auto event = reader.Next();
      if (event == XmlPullReader::Event::End) break;
      std::string name = ToUpper(reader.Name());
      if (section == Section::None) {
        if (event == XmlPullReader::Event::StartTag) {
          section = SectionOf(name);
          if (section != Section::None) section_name = name;
          // Each section starts with an empty stack.
          content_seen.clear();
        }
        continue;
      }
      switch (event) {
        case XmlPullReader::Event::StartTag:
          content_seen.push_back(false);
          break;
        case XmlPullReader::Event::Content:
          // Content is applied as it arrives, so an element whose text the reader reports in
          // several parts is applied once for each part.
          if (!content_seen.empty()) content_seen.back() = true;
          Apply(section, Part{name, reader.Content(), reader});
          break;
        case XmlPullReader::Event::EndTag:
          // An end tag with no element open inside the section closes it, but only when its name
          // is the section's; any other such end tag is ignored.
          if (content_seen.empty()) {
            if (name == section_name) section = Section::None;
            break;
          }
          // An element that ended with no content, such as <Port></Port>, is still applied with an
          // empty text, so that SetText can clear a field and list elements still add an entry.
          if (!content_seen.back()) Apply(section, Part{name, kEmpty, reader});
          content_seen.pop_back();
          break;
        case XmlPullReader::Event::End:
          break;
      }
    }
  }

 private:
  // Static, so that the Part built for an empty element refers to a string that outlives the call.
  inline static const std::string kEmpty;

  // Dispatches on the section; an element name the section's handler does not test for changes
  // nothing.
  void Apply(Section section, const Part& p) {
    switch (section) {
      case Section::General: General(p); break;
      case Section::DynDNS: DynDNS(p); break;
      case Section::Cgi: Script(cfg_.Cgi, p, true); break;
      case Section::Isapi: Script(cfg_.Isapi, p, false); break;
      case Section::MimeTypes:
        // Each Mime element appends its Type attribute as the key and its text as the value, after
        // any entries already read.
        if (p.name == "MIME") cfg_.MimeTypes.Add(p.Attr("Type"), p.content);
        break;
      case Section::Virtuals:
        if (p.name == "ACTIVE") cfg_.Virtuals.Active = FlagOf(p.content);
        if (p.name == "VIRTUAL") cfg_.Virtuals.Hosts.Add(p.Attr("Host"), p.content);
        break;
      case Section::Alias:
        if (p.name == "ACTIVE") cfg_.Alias.Active = FlagOf(p.content);
        // In ALIAS the entries are Virtual elements too, keyed by their Alias attribute instead of
        // Host.
        if (p.name == "VIRTUAL") cfg_.Alias.Virtuals.Add(p.Attr("Alias"), p.content);
        break;
      case Section::Auth: Auth(p); break;
      case Section::CobCgi: CobCgi(p); break;
      case Section::Https: Https(p); break;
      case Section::Cache: Cache(p); break;
      case Section::None: break;
    }
  }

  void General(const Part& p) {
    auto& g = cfg_.General;
    const std::string& n = p.name;
    // Values with a load default keep it when empty; TrustedProxies and PassClose take an empty
    // element as an empty value.
    if (n == "PORT") SetText(g.Port, p, true);
    else if (n == "ADDRESS") SetText(g.Address, p, true);
    else if (n == "DEFAULTDOC") SetText(g.DefaultDoc, p, true);
    else if (n == "DIRDOC") SetText(g.DirDoc, p, true);
    else if (n == "TEMPDIR") SetText(g.TempDir, p, true);
    else if (n == "SHOWDIR") g.ShowDir = FlagOf(p.content);
    else if (n == "SHOWWARNINGS") g.ShowWarnings = FlagOf(p.content);
    else if (n == "SAVELOG") g.SaveLog = FlagOf(p.content);
    else if (n == "LANGUAGE") SetText(g.Language, p, true);
    else if (n == "SERVICE") g.Service = FlagOf(p.content);
    else if (n == "AUTORUN") g.Autorun = FlagOf(p.content);
    else if (n == "SYSTRAY") g.Systray = FlagOf(p.content);
    else if (n == "MAXCONNECTIONS") SetText(g.MaxConnections, p, true);
    else if (n == "MAXCLIENTCONNECTIONS") SetText(g.MaxClientConnections, p, true);
    else if (n == "MAXBODYSIZE") SetText(g.MaxBodySize, p, true);
    else if (n == "TRUSTEDPROXIES") SetText(g.TrustedProxies, p);
    else if (n == "PASSCLOSE") SetText(g.PassClose, p);
    else if (n == "CODEA") SetText(g.CodeA, p, true);
    else if (n == "CODEB") SetText(g.CodeB, p, true);
  }

  void DynDNS(const Part& p) {
    auto& d = cfg_.DynDNS;
    const std::string& n = p.name;
    if (n == "ACTIVE") d.Active = FlagOf(p.content);
    else if (n == "TYPE") d.Type = NumberOf(p.content);
    else if (n == "USERNAME") SetText(d.Username, p);
    else if (n == "PASSWORD") d.Password = UnscrambleText(p.content);
    else if (n == "HOSTNAME") SetText(d.Hostname, p);
    else if (n == "DYNAMICIP") d.DynamicIP = FlagOf(p.content);
    else if (n == "STATICIP") SetText(d.StaticIP, p);
    else if (n == "USEROUTER") d.UseRouter = FlagOf(p.content);
    else if (n == "URLROUTER") SetText(d.UrlRouter, p);
    else if (n == "URLTEXT") SetText(d.UrlText, p);
    else if (n == "CHECKIPLIST") SetText(d.CheckIPList, p);
    else if (n == "DYNDNSHOST") SetText(d.DynDNSHost, p);
    else if (n == "NOIPHOST") SetText(d.NoIPHost, p);
  }

  // Shared by CGI and ISAPI; with has_alias false, an Alias element matches no branch and is
  // ignored.
  void Script(TConfigServer::ScriptSection& s, const Part& p, bool has_alias) {
    const std::string& n = p.name;
    if (n == "ACTIVE") s.Active = FlagOf(p.content);
    else if (n == "ALIAS" && has_alias) SetText(s.Alias, p, true);
    else if (n == "PATH") SetText(s.Path, p, true);
    else if (n == "EXTENSION") SetText(s.Extension, p, true);
    else if (n == "SCRIPT") s.Scripts.Add(p.Attr("Program"), p.content);
  }

  void Auth(const Part& p) {
    auto& a = cfg_.Auth;
    const std::string& n = p.name;
    if (n == "ACTIVE") a.Active = FlagOf(p.content);
    else if (n == "TYPE") a.Type = NumberOf(p.content);
    else if (n == "NAME") SetText(a.Name, p);
    else if (n == "USER") a.Users.Add(p.Attr("Username"), UnscrambleText(p.Attr("Password")), 0, p.content);
    else if (n == "FOLDER") a.Folders.Add(p.Attr("Directory"), p.content);
  }

  void CobCgi(const Part& p) {
    auto& c = cfg_.CobCgi;
    const std::string& n = p.name;
    if (n == "ACTIVE") c.Active = FlagOf(p.content);
    else if (n == "REPDIR") SetText(c.RepDir, p);
    else if (n == "MAXRUNTIME") SetText(c.MaxRuntime, p);
    else if (n == "COOKIESTO") SetText(c.CookiesTO, p);
    else if (n == "TIMEOUTRUNTIME") SetText(c.TimeoutRuntime, p, true);
    else if (n == "ALLOWUPLOADS") c.AllowUploads = FlagOf(p.content);
    else if (n == "ALLOWKEEPALIVE") SetText(c.AllowKeepAlive, p);
    else if (n == "TRIMRIGHTCOBVARS") c.TrimRightCobVars = FlagOf(p.content);
    else if (n == "USEPOINTFROMLOCALE") c.UsePointFromLocale = FlagOf(p.content);
    else if (n == "DEVINTERFACE") c.DevInterface = FlagOf(p.content);
    else if (n == "MAXPROGRAMS") SetText(c.MaxPrograms, p);
    else if (n == "WORKERS") SetText(c.Workers, p);
    else if (n == "ALLOWEDFOLDERS") SetText(c.AllowedFolders, p);
  }

  void Https(const Part& p) {
    auto& h = cfg_.Https;
    const std::string& n = p.name;
    if (n == "ACTIVE") h.Active = FlagOf(p.content);
    else if (n == "HTTPSPORT") SetText(h.HttpsPort, p, true);
    else if (n == "CERTFILE") SetText(h.CertFile, p);
    else if (n == "KEYFILE") SetText(h.KeyFile, p);
    else if (n == "CERTPASSWORD") h.CertPassword = UnscrambleText(p.content);
    else if (n == "RENEGOTIATION") SetText(h.Renegotiation, p);
    else if (n == "VERIFYPEER") h.VerifyPeer = FlagOf(p.content);
  }

  void Cache(const Part& p) {
    auto& c = cfg_.Cache;
    const std::string& n = p.name;
    if (n == "IFMODIFIEDACTIVE") c.IfModifiedActive = FlagOf(p.content);
    else if (n == "CONTENTENCODINGACTIVE") c.ContentEncodingActive = FlagOf(p.content);
    else if (n == "BROWSERACTIVE") c.BrowserActive = FlagOf(p.content);
    else if (n == "BROWSEREXT") c.BrowserExt.Add(p.Attr("Ext"), p.content);
  }

  TConfigServer& cfg_;
};

// Builds the file's lines: three blanks for section tags, six for values.
class ConfigWriter {
 public:
  // Every line the writer produces ends in CR LF.
  void Line(std::string_view text) { out_.append(text).append("\r\n"); }
  void Open(std::string_view section) { out_.append("   <").append(section).append(">\r\n"); }
  void Close(std::string_view section) { out_.append("   </").append(section).append(">\r\n"); }
  void Value(std::string_view element, std::string_view value) {
    out_.append("      <").append(element).append(">").append(XmlEscape(value));
    out_.append("</").append(element).append(">\r\n");
  }
  void Flag(std::string_view element, bool value) { Value(element, value ? "Y" : "N"); }
  void Number(std::string_view element, int value) { Value(element, std::to_string(value)); }
  void Entry(std::string_view element, std::initializer_list<std::pair<std::string_view, std::string_view>> attrs,
             std::string_view value) {
    out_.append("      <").append(element);
    // Attribute values go through XmlEscape with its second argument true; element text in Value
    // uses the one-argument form.
    for (const auto& [name, v] : attrs) out_.append(" ").append(name).append("=\"").append(XmlEscape(v, true)).append("\"");
    out_.append(">").append(XmlEscape(value)).append("</").append(element).append(">\r\n");
  }
  // Moves the text out, so it is called once, after the last line.
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

}  // namespace

// Text that is not a number, zero or a negative number gives kDefaultMaxConnections; "0" and "abc"
// both give the default.
long long TConfigServer::GeneralSection::MaxConnectionsValue() const {
  const long long n = StrToIntDef(Trim(MaxConnections), kDefaultMaxConnections);
  return n > 0 ? n : kDefaultMaxConnections;
}
// Zero is kept here, unlike in MaxConnectionsValue; only a negative or unreadable value falls back
// to the default.
long long TConfigServer::GeneralSection::MaxClientConnectionsValue() const {
  const long long n = StrToIntDef(Trim(MaxClientConnections), kDefaultMaxClientConnections);
  return n >= 0 ? n : kDefaultMaxClientConnections;
}
// Same rule as MaxClientConnectionsValue: 0 is kept, a negative or unreadable value gives the
// default.
long long TConfigServer::GeneralSection::MaxBodySizeValue() const {
  const long long n = StrToIntDef(Trim(MaxBodySize), kDefaultMaxBodySize);
  return n >= 0 ? n : kDefaultMaxBodySize;
}

// Unreadable text gives 0; there is no other fallback here.
long long TConfigServer::CobCgiSection::MaxRuntimeValue() const { return StrToIntDef(Trim(MaxRuntime), 0); }
// A positive value is used as given; otherwise 16 per core, so 8 cores give 128, and
// hardware_concurrency reporting 0 gives 16.
long long TConfigServer::CobCgiSection::MaxProgramsValue() const {
  const long long n = StrToIntDef(Trim(MaxPrograms), 0);
  if (n > 0) return n;
  const unsigned cores = std::thread::hardware_concurrency();
  return 16LL * (cores > 0 ? cores : 1);
}
long long TConfigServer::CobCgiSection::WorkersValue() const {
  // The default of -1 marks unreadable text, so "0" stays 0 while empty text gives one worker per
  // core, at least 1.
  const long long n = StrToIntDef(Trim(Workers), -1);
  if (n >= 0) return n;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? cores : 1;
}
// Unreadable text gives 30; a value that parses is returned as it is, as in the two methods below,
// which fall back to 30 and 1.
long long TConfigServer::CobCgiSection::CookiesTOValue() const { return StrToIntDef(Trim(CookiesTO), 30); }
long long TConfigServer::CobCgiSection::TimeoutRuntimeValue() const {
  return StrToIntDef(Trim(TimeoutRuntime), 30);
}
long long TConfigServer::CobCgiSection::AllowKeepAliveValue() const {
  return StrToIntDef(Trim(AllowKeepAlive), 1);
}

// Sets only the fields named here; every other field and every list keeps what it held, which is
// why Load empties the lists on its own.
void TConfigServer::ApplyLoadDefaults() {
  // Paths below are built from Folder(): folder /opt/web gives DirDoc /opt/web/httpdoc and
  // Cgi.Path /opt/web/CGI-BIN.
  const std::string folder = Folder().string();
  General.Port = "8080";
  General.DefaultDoc = "index.html";
  General.DirDoc = folder + "/httpdoc";
  General.TempDir = "/tmp";
  General.ShowDir = false;
  General.ShowWarnings = false;
  General.SaveLog = false;
  General.Language = "english.lng";
  General.MaxConnections = std::to_string(kDefaultMaxConnections);
  General.MaxClientConnections = std::to_string(kDefaultMaxClientConnections);
  General.MaxBodySize = std::to_string(kDefaultMaxBodySize);
  General.TrustedProxies = kDefaultTrustedProxies;
  Https.HttpsPort = "443";
  CobCgi.TimeoutRuntime = "30";
  Cgi.Alias = "/cgi-bin/";
  Cgi.Path = folder + "/CGI-BIN";
  Cgi.Extension = "EXE COM";
  Isapi.Path = folder + "/ISAPI";
  Isapi.Extension = "DLL";
  WebReports.Enabled = false;
  WebReports.Port = "8081";
}

// Empties every list, those of WebReports too, so that a reload does not append the file's entries
// to those already held.
void TConfigServer::ClearLists() {
  WebReports.Sections.Clear();
  WebReports.Users.Clear();
  Cgi.Scripts.Clear();
  Isapi.Scripts.Clear();
  MimeTypes.Clear();
  Virtuals.Hosts.Clear();
  Alias.Virtuals.Clear();
  Auth.Users.Clear();
  Auth.Folders.Clear();
  Cache.BrowserExt.Clear();
}

void TConfigServer::Load() {
  // Defaults come first, so an element missing from the file, or an empty one read with
  // has_default, keeps them.
  ApplyLoadDefaults();
  std::error_code ec;
  // With no file name or no file, the defaults stand and the lists are not emptied; the error_code
  // form of exists gives false instead of throwing.
  if (FileName.empty() || !std::filesystem::exists(FileName, ec)) return;
  ClearLists();
  // When TryReadFile gives nothing, the lists stay empty and only the defaults are set.
  if (auto xml = TryReadFile(FileName, kMaxConfigBytes)) ReadXml(*xml);
}

// A fresh reader for each call; it writes only into this object's fields and lists.
void TConfigServer::ReadXml(std::string_view xml) { ConfigReader(*this).Read(xml); }

// Sections come in a fixed order, and flags are written as Y or N, which is what FlagOf reads
// back.
std::string TConfigServer::ToXml() const {
  ConfigWriter w;
  w.Line("<WebServer>");

  w.Open("General");
  w.Value("Port", General.Port);
  // Only when set: a file saved without it keeps the layout it always had.
  if (!Trim(General.Address).empty()) w.Value("Address", General.Address);
  w.Value("DefaultDoc", General.DefaultDoc);
  w.Value("DirDoc", General.DirDoc);
  w.Value("TempDir", General.TempDir);
  w.Flag("ShowDir", General.ShowDir);
  w.Flag("ShowWarnings", General.ShowWarnings);
  w.Flag("SaveLog", General.SaveLog);
  w.Value("Language", General.Language);
  w.Flag("Service", General.Service);
  w.Flag("Autorun", General.Autorun);
  w.Flag("Systray", General.Systray);
  w.Value("MaxConnections", General.MaxConnections);
  w.Value("MaxBodySize", General.MaxBodySize);
  w.Value("TrustedProxies", General.TrustedProxies);
  w.Value("MaxClientConnections", General.MaxClientConnections);
  w.Value("PassClose", General.PassClose);
  w.Value("CodeA", General.CodeA);
  w.Value("CodeB", General.CodeB);
  w.Close("General");

  w.Open("DynDNS");
  w.Flag("Active", DynDNS.Active);
  w.Number("Type", DynDNS.Type);
  w.Value("Username", DynDNS.Username);
  // Passwords are written through ScrambleText; ConfigReader reads them back through
  // UnscrambleText.
  w.Value("Password", ScrambleText(DynDNS.Password));
  w.Value("Hostname", DynDNS.Hostname);
  w.Flag("DynamicIP", DynDNS.DynamicIP);
  w.Value("StaticIP", DynDNS.StaticIP);
  w.Flag("UseRouter", DynDNS.UseRouter);
  w.Value("UrlRouter", DynDNS.UrlRouter);
  w.Value("UrlText", DynDNS.UrlText);
  // These three are left out when empty, so reading the file back leaves them empty too.
  if (!DynDNS.CheckIPList.empty()) w.Value("CheckIPList", DynDNS.CheckIPList);
  if (!DynDNS.DynDNSHost.empty()) w.Value("DynDNSHost", DynDNS.DynDNSHost);
  if (!DynDNS.NoIPHost.empty()) w.Value("NoIPHost", DynDNS.NoIPHost);
  w.Close("DynDNS");

  // CGI, ISAPI and VIRTUALS are written only when the file had them (or a program set
  // them): saving the settings must never drop the virtual hosts the server serves.
  const auto script_section = [&w](const char* tag, const ScriptSection& s, bool has_alias) {
    // A section equal to a value-initialised ScriptSection is left out entirely, scripts included.
    if (s == ScriptSection{}) return;
    w.Open(tag);
    w.Flag("Active", s.Active);
    if (has_alias) w.Value("Alias", s.Alias);
    w.Value("Path", s.Path);
    w.Value("Extension", s.Extension);
    // Each script becomes a Script element, its key in the Program attribute and its value as
    // text, in list order.
    for (std::size_t i = 0; i < s.Scripts.Count(); ++i) w.Entry("Script", {{"Program", s.Scripts.Key(i)}}, s.Scripts.Value(i));
    w.Close(tag);
  };
  script_section("CGI", Cgi, true);
  script_section("ISAPI", Isapi, false);

  // MIMETYPES is written even with no entries, unlike VIRTUALS below.
  w.Open("MIMETYPES");
  for (std::size_t i = 0; i < MimeTypes.Count(); ++i)
    w.Entry("Mime", {{"Type", MimeTypes.Key(i)}}, MimeTypes.Value(i));
  w.Close("MIMETYPES");

  // VIRTUALS is left out only when it equals a value-initialised VirtualsSection.
  if (!(Virtuals == VirtualsSection{})) {
    w.Open("VIRTUALS");
    w.Flag("Active", Virtuals.Active);
    for (std::size_t i = 0; i < Virtuals.Hosts.Count(); ++i)
      w.Entry("Virtual", {{"Host", Virtuals.Hosts.Key(i)}}, Virtuals.Hosts.Value(i));
    w.Close("VIRTUALS");
  }

  w.Open("ALIAS");
  w.Flag("Active", Alias.Active);
  for (std::size_t i = 0; i < Alias.Virtuals.Count(); ++i)
    w.Entry("Virtual", {{"Alias", Alias.Virtuals.Key(i)}}, Alias.Virtuals.Value(i));
  w.Close("ALIAS");

  w.Open("AUTH");
  w.Flag("Active", Auth.Active);
  w.Number("Type", Auth.Type);
  w.Value("Name", Auth.Name);
  for (std::size_t i = 0; i < Auth.Users.Count(); ++i) {
    // Each user's password is scrambled into its Password attribute, and the full name becomes the
    // element's text.
    const std::string scrambled = ScrambleText(Auth.Users.Item(i).Password);
    w.Entry("User", {{"Username", Auth.Users.Name(i)}, {"Password", scrambled}}, Auth.Users.Item(i).Text);
  }
  for (std::size_t i = 0; i < Auth.Folders.Count(); ++i)
    w.Entry("Folder", {{"Directory", Auth.Folders.Key(i)}}, Auth.Folders.Value(i));
  w.Close("AUTH");

  w.Open("COBCGI");
  w.Flag("Active", CobCgi.Active);
  w.Value("RepDir", CobCgi.RepDir);
  w.Value("MaxRuntime", CobCgi.MaxRuntime);
  w.Value("CookiesTO", CobCgi.CookiesTO);
  w.Value("TimeoutRuntime", CobCgi.TimeoutRuntime);
  w.Flag("AllowUploads", CobCgi.AllowUploads);
  w.Value("AllowKeepAlive", CobCgi.AllowKeepAlive);
  w.Flag("TrimRightCobVars", CobCgi.TrimRightCobVars);
  w.Flag("UsePointFromLocale", CobCgi.UsePointFromLocale);
  // MaxPrograms, Workers and AllowedFolders are left out when empty, so an unset value stays unset
  // in the file.
  if (!CobCgi.MaxPrograms.empty()) w.Value("MaxPrograms", CobCgi.MaxPrograms);
  if (!CobCgi.Workers.empty()) w.Value("Workers", CobCgi.Workers);
  w.Flag("DevInterface", CobCgi.DevInterface);
  if (!CobCgi.AllowedFolders.empty()) w.Value("AllowedFolders", CobCgi.AllowedFolders);
  w.Close("COBCGI");

  w.Open("HTTPS");
  w.Flag("Active", Https.Active);
  w.Value("HttpsPort", Https.HttpsPort);
  w.Value("CertFile", Https.CertFile);
  w.Value("KeyFile", Https.KeyFile);
  // Scrambled like the other passwords before it is written.
  w.Value("CertPassword", ScrambleText(Https.CertPassword));
  w.Value("Renegotiation", Https.Renegotiation);
  w.Flag("VerifyPeer", Https.VerifyPeer);
  w.Close("HTTPS");

  w.Open("CACHE");
  w.Flag("IfModifiedActive", Cache.IfModifiedActive);
  w.Flag("ContentEncodingActive", Cache.ContentEncodingActive);
  w.Flag("BrowserActive", Cache.BrowserActive);
  for (std::size_t i = 0; i < Cache.BrowserExt.Count(); ++i)
    w.Entry("BrowserExt", {{"Ext", Cache.BrowserExt.Key(i)}}, Cache.BrowserExt.Value(i));
  w.Close("CACHE");

  w.Line("</WebServer>");
  // The text starts at the root element, with no XML declaration, and ends with the root's closing
  // line.
  return w.Take();
}

// Passes mode 0600 to WriteFileAtomic; the file holds the DynDNS, user and certificate passwords,
// scrambled.
void TConfigServer::Save() const { WriteFileAtomic(FileName, ToXml(), 0600); }

}  // namespace tessaly
