/*
 * Tests the server configuration object, which Load fills from an XML-like file named by FileName
 * and which ToXml and Save write back. The fixture writes each case's text to a file in a
 * temporary folder and loads a fresh object from it. Some cases load the same object twice to show
 * which fields a reload resets to their load defaults and which it keeps. Other cases check how
 * texts, flags and numbers are read, the exact saved layout, the file mode, and that broken or
 * hostile files load without throwing.
 */
#include "common/config_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <sys/stat.h>

#include "common/files.hpp"
#include "common/scramble.hpp"
#include "common/text.hpp"
#include "support/temp_dir.hpp"

namespace tessaly {
namespace {

// Each test gets its own temporary folder holding the config file, and defaults such as DirDoc and
// the CGI path are expected under that same folder.
class ConfigServer : public testing::Test {
 protected:
  // The text is written before FileName is set and Load is called, since Load reads from FileName.
  // A new object on each call means no value is left over from an earlier load.
  TConfigServer LoadText(const std::string& xml) {
    WriteFileAtomic(path_, xml);
    TConfigServer cfg;
    cfg.FileName = path_;
    cfg.Load();
    return cfg;
  }
  void Write(const std::string& xml) { WriteFileAtomic(path_, xml); }

  test::TempDir dir_;
  fs::path path_ = dir_ / "tessaly.dat";
};

// Even with no file, Load fills every value with its load default and leaves the flags off. The
// Value accessors turn the stored texts into numbers, here 10000 connections and 67108864 bytes
// (64 × 1024 × 1024).
TEST_F(ConfigServer, MissingFileGivesTheLoadDefaults) {
  TConfigServer cfg;
  cfg.FileName = path_;
  cfg.Load();
  EXPECT_EQ(cfg.General.Port, "8080");
  EXPECT_EQ(cfg.General.DefaultDoc, "index.html");
  EXPECT_EQ(cfg.General.DirDoc, (dir_ / "httpdoc").string());
  EXPECT_EQ(cfg.General.TempDir, "/tmp");
  EXPECT_EQ(cfg.General.Language, "english.lng");
  EXPECT_EQ(cfg.Https.HttpsPort, "443");
  EXPECT_EQ(cfg.CobCgi.TimeoutRuntime, "30");
  EXPECT_EQ(cfg.Cgi.Alias, "/cgi-bin/");
  EXPECT_EQ(cfg.Cgi.Path, (dir_ / "CGI-BIN").string());
  EXPECT_EQ(cfg.Cgi.Extension, "EXE COM");
  EXPECT_EQ(cfg.Isapi.Extension, "DLL");
  EXPECT_EQ(cfg.WebReports.Port, "8081");
  EXPECT_EQ(cfg.General.CodeA, "730215");
  EXPECT_EQ(cfg.General.CodeB, "730216");
  EXPECT_EQ(cfg.General.MaxConnectionsValue(), 10000);
  EXPECT_EQ(cfg.General.MaxBodySizeValue(), 67108864);
  EXPECT_FALSE(cfg.CobCgi.Active);
  EXPECT_FALSE(cfg.CobCgi.DevInterface);  // the developer interface is off until asked for
}

// Element names match in any case and the root may have any name, but attribute names must match
// exactly. The second Mime's lowercase "type" is not read, so its entry is kept with an empty key
// rather than dropped.
TEST_F(ConfigServer, ReadsElementsInAnyCaseAndAttributesOnlyAsWritten) {
  auto cfg = LoadText(
      "<anyroot><general><port>81</port><PASSCLOSE>pw</PASSCLOSE></general>"
      "<MimeTypes><mime Type=\"text/html\">html</mime><Mime type=\"image/png\">png</Mime></MimeTypes>"
      "</anyroot>");
  EXPECT_EQ(cfg.General.Port, "81");
  EXPECT_EQ(cfg.General.PassClose, "pw");
  ASSERT_EQ(cfg.MimeTypes.Count(), 2u);
  EXPECT_EQ(cfg.MimeTypes.Key(0), "text/html");
  EXPECT_EQ(cfg.MimeTypes.Key(1), "");  // "type" is not "Type"
  EXPECT_EQ(cfg.MimeTypes.Value(1), "png");
}

TEST_F(ConfigServer, FlagsAreTrueOnlyForUpperCaseY) {
  struct Row { const char* text; bool value; };
  const Row rows[] = {{"Y", true}, {" Y ", true}, {"y", false}, {"Yes", false}, {"N", false}, {"1", false}};
  for (const auto& r : rows) {
    auto cfg = LoadText(std::string("<W><General><ShowDir>") + r.text + "</ShowDir></General></W>");
    EXPECT_EQ(cfg.General.ShowDir, r.value) << r.text;
  }
}

// Leading and trailing blanks are removed, and each inner run of spaces, CR, LF or tabs becomes
// one space.
TEST_F(ConfigServer, TextsAreTrimmedWithInnerBlankRunsMadeOne) {
  auto cfg = LoadText("<W><AUTH><Name>  My \r\n  realm\t\tname  </Name></AUTH></W>");
  EXPECT_EQ(cfg.Auth.Name, "My realm name");
}

// Auth.Type reads "x" as 0. The CobCgi accessors differ by field: MaxRuntime gives 0 for "abc",
// while CookiesTO (empty) and TimeoutRuntime ("9x", not wholly a number) give 30, and
// AllowKeepAlive passes 2 through.
TEST_F(ConfigServer, NumbersReadAsZeroWhenNotNumbers) {
  auto cfg = LoadText("<W><DynDNS><Type>1</Type></DynDNS><AUTH><Type>x</Type></AUTH></W>");
  EXPECT_EQ(cfg.DynDNS.Type, 1);
  EXPECT_EQ(cfg.Auth.Type, 0);
  cfg = LoadText("<W><COBCGI><MaxRuntime>abc</MaxRuntime><CookiesTO></CookiesTO>"
                 "<TimeoutRuntime>9x</TimeoutRuntime><AllowKeepAlive>2</AllowKeepAlive></COBCGI></W>");
  EXPECT_EQ(cfg.CobCgi.MaxRuntimeValue(), 0);
  EXPECT_EQ(cfg.CobCgi.CookiesTOValue(), 30);
  EXPECT_EQ(cfg.CobCgi.TimeoutRuntimeValue(), 30);
  EXPECT_EQ(cfg.CobCgi.AllowKeepAliveValue(), 2);
}

// Workers: a count of warm gateways, 0 for none; empty or not a count means one per
// processor.
TEST_F(ConfigServer, WorkersDefaultToOnePerProcessor) {
  // hardware_concurrency may report 0 when the count is unknown, so the expected value is clamped
  // to at least 1.
  const long long cores = std::max(1u, std::thread::hardware_concurrency());
  struct Row { const char* xml; long long workers; };
  // Blanks around a count are trimmed, so " 0 " gives no workers. A negative count, a word, an
  // empty element and a missing element all give the processor count.
  const Row rows[] = {
      {"<Workers>4</Workers>", 4}, {"<Workers> 0 </Workers>", 0}, {"<Workers></Workers>", cores},
      {"", cores},                 {"<Workers>-2</Workers>", cores}, {"<Workers>many</Workers>", cores},
  };
  for (const Row& r : rows) {
    auto cfg = LoadText(std::string("<W><COBCGI>") + r.xml + "</COBCGI></W>");
    EXPECT_EQ(cfg.CobCgi.WorkersValue(), r.workers) << r.xml;
  }
}

// The two limits treat 0 differently: a body limit of 0 is kept, while a connection limit of 0
// falls back to 10000. A size with a suffix such as "64M" is not read as a number.
TEST_F(ConfigServer, ServerLimitsFallBackToTheirDefaults) {
  struct Row { const char* connections; const char* body; long long max_connections; long long max_body; };
  const Row rows[] = {
      {"50", "1000", 50, 1000},
      {" 7 ", "0", 7, 0},                   // a body limit of 0 refuses every body
      {"0", "-1", 10000, 67108864},         // no client at all and a negative size make no sense
      {"many", "64M", 10000, 67108864},
      {"", "", 10000, 67108864},
  };
  for (const auto& r : rows) {
    auto cfg = LoadText(std::string("<W><General><MaxConnections>") + r.connections + "</MaxConnections><MaxBodySize>" +
                        r.body + "</MaxBodySize></General></W>");
    EXPECT_EQ(cfg.General.MaxConnectionsValue(), r.max_connections) << r.connections;
    EXPECT_EQ(cfg.General.MaxBodySizeValue(), r.max_body) << r.body;
  }
}

// Here 0 is kept and turns the per-address cap off, unlike MaxConnections. Negatives and words
// give 256. The last part writes a value with ToXml and loads it back, so the element name ToXml
// writes must be the one Load reads.
TEST_F(ConfigServer, ConnectionsPerClientAddressDefaultTo256AndZeroTurnsTheCapOff) {
  struct Row { const char* xml; long long value; };
  const Row rows[] = {
      {"<W><General><Port>81</Port></General></W>", 256},
      {"<W><General><MaxClientConnections>40</MaxClientConnections></General></W>", 40},
      {"<W><General><MaxClientConnections>0</MaxClientConnections></General></W>", 0},
      {"<W><General><MaxClientConnections>-3</MaxClientConnections></General></W>", 256},
      {"<W><General><MaxClientConnections>lots</MaxClientConnections></General></W>", 256},
  };
  for (const auto& r : rows) EXPECT_EQ(LoadText(r.xml).General.MaxClientConnectionsValue(), r.value) << r.xml;
  TConfigServer cfg;
  cfg.General.MaxClientConnections = "99";
  const std::string xml = cfg.ToXml();
  EXPECT_NE(xml.find("<MaxClientConnections>99</MaxClientConnections>"), std::string::npos) << xml;
  EXPECT_EQ(LoadText(xml).General.MaxClientConnectionsValue(), 99);
}

// The default lists the IPv4 and IPv6 loopback addresses. Unlike most texts, an element that is
// present but empty stays empty instead of taking the default.
TEST_F(ConfigServer, TrustedProxiesDefaultToThisMachineAndMayBeEmpty) {
  struct Row { const char* xml; const char* trusted; };
  const Row rows[] = {
      {"<W><General><Port>81</Port></General></W>", "127.0.0.1 ::1"},
      {"<W><General><TrustedProxies>10.0.0.5 10.0.0.6</TrustedProxies></General></W>", "10.0.0.5 10.0.0.6"},
      // Empty trusts no proxy: every client is its peer address.
      {"<W><General><TrustedProxies></TrustedProxies></General></W>", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(LoadText(r.xml).General.TrustedProxies, r.trusted) << r.xml;
  // A reload of a file that no longer names any goes back to the default.
  Write("<W><General><TrustedProxies></TrustedProxies></General></W>");
  // The same object is loaded twice, so the reset must happen on every Load and not only on
  // construction.
  TConfigServer cfg;
  cfg.FileName = path_;
  cfg.Load();
  Write("<W><General></General></W>");
  cfg.Load();
  EXPECT_EQ(cfg.General.TrustedProxies, "127.0.0.1 ::1");
}

// If Load added to the lists without clearing them first, the second load would double each entry.
// The whole-object comparison and the counts of 1 catch that.
TEST_F(ConfigServer, LoadingTwiceGivesTheSameLists) {
  Write("<W><MIMETYPES><Mime Type=\"a\">x</Mime></MIMETYPES><ALIAS><Virtual Alias=\"/d\">/srv</Virtual></ALIAS>"
        "<AUTH><User Username=\"u\" Password=\"p\">U</User><Folder Directory=\"/p\">u</Folder></AUTH>"
        "<CACHE><BrowserExt Ext=\"css\">2 day</BrowserExt></CACHE>"
        "<CGI><Script Program=\"perl\">pl</Script></CGI><VIRTUALS><Virtual Host=\"h\">f</Virtual></VIRTUALS></W>");
  TConfigServer cfg;
  cfg.FileName = path_;
  cfg.Load();
  TConfigServer once = cfg;
  cfg.Load();
  EXPECT_EQ(cfg, once);
  EXPECT_EQ(cfg.MimeTypes.Count(), 1u);
  EXPECT_EQ(cfg.Auth.Users.Count(), 1u);
  EXPECT_EQ(cfg.Cgi.Scripts.Count(), 1u);
  EXPECT_EQ(cfg.Virtuals.Hosts.Count(), 1u);
}

// A file with only an empty root shows which fields Load resets before reading. A new field must
// join one of the two groups: when its element is absent, it either goes back to its default or
// keeps the previous load's value.
TEST_F(ConfigServer, KeptValuesSurviveAReloadWithoutTheirElements) {
  Write("<W><General><Port>81</Port><DefaultDoc>d.htm</DefaultDoc><DirDoc>/docs</DirDoc><TempDir>/t</TempDir>"
        "<ShowDir>Y</ShowDir><ShowWarnings>Y</ShowWarnings><SaveLog>Y</SaveLog><Language>es.lng</Language>"
        "<Systray>Y</Systray><PassClose>pw</PassClose><CodeA>111111</CodeA></General>"
        "<HTTPS><HttpsPort>8443</HttpsPort><CertFile>c.pem</CertFile></HTTPS>"
        "<COBCGI><TimeoutRuntime>5</TimeoutRuntime><RepDir>rep</RepDir></COBCGI></W>");
  TConfigServer cfg;
  cfg.FileName = path_;
  cfg.Load();
  Write("<W></W>");
  cfg.Load();
  // Values with a load default return to it.
  EXPECT_EQ(cfg.General.Port, "8080");
  EXPECT_EQ(cfg.General.DefaultDoc, "index.html");
  EXPECT_EQ(cfg.General.DirDoc, (dir_ / "httpdoc").string());
  EXPECT_EQ(cfg.General.TempDir, "/tmp");
  EXPECT_FALSE(cfg.General.ShowDir);
  EXPECT_FALSE(cfg.General.ShowWarnings);
  EXPECT_FALSE(cfg.General.SaveLog);
  EXPECT_EQ(cfg.General.Language, "english.lng");
  EXPECT_EQ(cfg.Https.HttpsPort, "443");
  EXPECT_EQ(cfg.CobCgi.TimeoutRuntime, "30");
  // Kept values stay.
  EXPECT_TRUE(cfg.General.Systray);
  EXPECT_EQ(cfg.General.PassClose, "pw");
  EXPECT_EQ(cfg.General.CodeA, "111111");
  EXPECT_EQ(cfg.Https.CertFile, "c.pem");
  EXPECT_EQ(cfg.CobCgi.RepDir, "rep");
}

// A present but empty element differs from an absent one. It clears a kept value: PassClose, the
// self-closing RepDir, and Systray, whose blanks trim to empty and so read false. An empty Port
// still gives the load default "8080".
TEST_F(ConfigServer, AnEmptyElementClearsAKeptValueAndKeepsALoadDefault) {
  Write("<W><General><PassClose>pw</PassClose><Systray>Y</Systray></General>"
        "<COBCGI><RepDir>rep</RepDir></COBCGI></W>");
  TConfigServer cfg;
  cfg.FileName = path_;
  cfg.Load();
  // The editor cleared the close password and the report folder: a reload must see it.
  Write("<W><General><Port></Port><PassClose></PassClose><Systray>   </Systray></General>"
        "<COBCGI><RepDir/></COBCGI></W>");
  cfg.Load();
  EXPECT_EQ(cfg.General.PassClose, "");
  EXPECT_FALSE(cfg.General.Systray);
  EXPECT_EQ(cfg.CobCgi.RepDir, "");
  EXPECT_EQ(cfg.General.Port, "8080");
}

// Starts from the loaded defaults and sets a value in every section. The texts include &, <, > and
// quotes, secrets and empty values, so the save tests cover escaping, scrambling and empty fields.
// The brace assignments to DynDNS, CobCgi and Https fill members in declaration order, so they
// follow each struct's field order.
TConfigServer FullConfig(const fs::path& file) {
  TConfigServer cfg;
  cfg.FileName = file;
  cfg.Load();
  cfg.General.Port = "8081";
  cfg.General.Address = "::1";
  cfg.General.DirDoc = "/srv/docs";
  cfg.General.ShowDir = true;
  cfg.General.Service = true;
  cfg.General.PassClose = "close <me> & \"now\"";
  cfg.General.CodeA = "123456";
  cfg.General.CodeB = "654321";
  cfg.General.MaxConnections = "500";
  cfg.General.MaxBodySize = "1048576";
  cfg.General.TrustedProxies = "10.1.2.3 fd00::7";
  cfg.DynDNS = {true, 1, "user", "p@ss word!", "host.example", true, "1.2.3.4", true, "http://r/?a=1&b=2", "IP:"};
  cfg.MimeTypes.Add("text/html", "html htm");
  cfg.MimeTypes.Add("text/plain", "");
  cfg.Alias.Active = true;
  cfg.Alias.Virtuals.Add("/shop", "/cobapp?ProID=SHOP&prog=list");
  cfg.Alias.Virtuals.Add("/docs", "/srv/a<b>");
  cfg.Auth.Active = true;
  cfg.Auth.Type = 1;
  cfg.Auth.Name = "Sales & Marketing";
  cfg.Auth.Users.Add("ana", "s3cret&<", 0, "Ana \"A\" Lopez");
  cfg.Auth.Users.Add("bob", "pw", 0, "");
  cfg.Auth.Folders.Add("/private", "ana;bob");
  cfg.CobCgi = {true, "reports", "4", "20", "15", true, "3", true, true, "24", "6", true};
  cfg.CobCgi.AllowedFolders = "/srv/shared; data/a&b";
  cfg.Https = {true, "8443", "/c/cert.pem", "/c/key.pem", "pass phrase", "N", true};
  cfg.Cache.IfModifiedActive = true;
  cfg.Cache.ContentEncodingActive = true;
  cfg.Cache.BrowserActive = true;
  cfg.Cache.BrowserExt.Add("css;js", "2 day");
  cfg.Cgi.Active = true;
  cfg.Cgi.Alias = "/cgi-bin";
  cfg.Cgi.Path = "cgi";
  cfg.Cgi.Extension = "cgi;pl";
  cfg.Cgi.Scripts.Add("/usr/bin/perl", "pl");
  cfg.Isapi.Path = "isapi";
  cfg.Virtuals.Active = true;
  cfg.Virtuals.Hosts.Add("shop.example", "shop");
  cfg.Virtuals.Hosts.Add("a&b.example", "ab");
  return cfg;
}

// A fresh object loaded from the saved file must equal the saved one, so Load must undo everything
// ToXml escapes or scrambles.
TEST_F(ConfigServer, SavedFileReadsBackTheSameValues) {
  TConfigServer saved = FullConfig(path_);
  saved.Save();
  TConfigServer loaded;
  loaded.FileName = path_;
  loaded.Load();
  EXPECT_EQ(loaded, saved);
}

// The layout is checked exactly: three spaces of indentation per level, CRLF line ends and no XML
// declaration.
TEST_F(ConfigServer, SavedFileLayout) {
  TConfigServer cfg = FullConfig(path_);
  const std::string xml = cfg.ToXml();
  EXPECT_TRUE(xml.starts_with("<WebServer>\r\n   <General>\r\n      <Port>8081</Port>\r\n"
                              "      <Address>::1</Address>\r\n      <DefaultDoc>"));
  EXPECT_TRUE(xml.ends_with("   </CACHE>\r\n</WebServer>\r\n"));
  EXPECT_EQ(xml.find("<?xml"), std::string::npos);
  // The first LF must come right after the first CR.
  EXPECT_EQ(xml.find('\n', 0), xml.find("\r\n") + 1);
  EXPECT_NE(xml.find("      <MaxConnections>500</MaxConnections>\r\n      <MaxBodySize>1048576</MaxBodySize>\r\n"
                     "      <TrustedProxies>10.1.2.3 fd00::7</TrustedProxies>\r\n"),
            std::string::npos);
  // Codes follow the close password.
  EXPECT_NE(xml.find("<PassClose>close &lt;me&gt; &amp; \"now\"</PassClose>\r\n      <CodeA>123456</CodeA>\r\n"
                     "      <CodeB>654321</CodeB>\r\n   </General>"),
            std::string::npos);
  EXPECT_NE(xml.find("      <Virtual Alias=\"/shop\">/cobapp?ProID=SHOP&amp;prog=list</Virtual>\r\n"),
            std::string::npos);
  // The password is scrambled and then escaped for an attribute, so the expected text is built
  // with the same two calls.
  EXPECT_NE(xml.find("<User Username=\"ana\" Password=\"" + XmlEscape(ScrambleText("s3cret&<"), true) + "\">"),
            std::string::npos);
  EXPECT_NE(xml.find("      <Workers>6</Workers>\r\n      <DevInterface>Y</DevInterface>\r\n"
                     "      <AllowedFolders>/srv/shared; data/a&amp;b</AllowedFolders>\r\n   </COBCGI>"),
            std::string::npos);
  // Secrets never appear in the clear.
  EXPECT_EQ(xml.find("p@ss word!"), std::string::npos);
  EXPECT_EQ(xml.find("pass phrase"), std::string::npos);
  // The virtual hosts the server serves survive a save; a file that never had the
  // sections CGI, ISAPI and VIRTUALS does not gain them, and WEBREPORTS is never written.
  EXPECT_NE(xml.find("   <VIRTUALS>\r\n      <Active>Y</Active>\r\n      <Virtual Host=\"shop.example\">shop</Virtual>\r\n"),
            std::string::npos);
  EXPECT_EQ(xml.find("<WEBREPORTS>"), std::string::npos);
  TConfigServer plain;
  // Nor an empty Address (every interface): files saved before it existed keep their layout.
  for (const char* absent : {"<CGI>", "<ISAPI>", "<VIRTUALS>", "<WEBREPORTS>", "<Address>"})
    EXPECT_EQ(plain.ToXml().find(absent), std::string::npos) << absent;
  // Each section tag must appear at its indentation and after the one before it, which fixes the
  // order in which ToXml writes the sections.
  const std::vector<std::string> order = {"<General>", "<DynDNS>", "<CGI>",  "<ISAPI>", "<MIMETYPES>", "<VIRTUALS>",
                                          "<ALIAS>",   "<AUTH>",   "<COBCGI>", "<HTTPS>", "<CACHE>"};
  std::size_t last = 0;
  for (const auto& tag : order) {
    std::size_t pos = xml.find("   " + tag + "\r\n");
    ASSERT_NE(pos, std::string::npos) << tag;
    EXPECT_GT(pos, last) << tag;
    last = pos;
  }
}

// The file holds passwords and secrets, so it is expected to be readable and writable by its owner
// only. A missing parent folder makes Save throw std::system_error.
TEST_F(ConfigServer, SaveWritesMode0600AndReportsErrors) {
  TConfigServer cfg = FullConfig(path_);
  cfg.Save();
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  cfg.FileName = dir_ / "missing-folder" / "tessaly.dat";
  EXPECT_THROW(cfg.Save(), std::system_error);
}

// A bare & in texts and attributes is read literally. Parsing also goes on to the later COBCGI
// section, as RepDir shows.
TEST_F(ConfigServer, OlderFilesWithABareAmpersandReadCompletely) {
  auto cfg = LoadText(
      "<WebServer>\r\n   <AUTH>\r\n      <Name>Sales & Marketing</Name>\r\n"
      "      <User Username=\"x&y\" Password=\"\">R&D</User>\r\n   </AUTH>\r\n"
      "   <ALIAS>\r\n      <Virtual Alias=\"/a\">/cobapp?ProID=A&prog=b</Virtual>\r\n   </ALIAS>\r\n"
      "   <COBCGI>\r\n      <RepDir>rep</RepDir>\r\n   </COBCGI>\r\n</WebServer>\r\n");
  EXPECT_EQ(cfg.Auth.Name, "Sales & Marketing");
  ASSERT_EQ(cfg.Auth.Users.Count(), 1u);
  EXPECT_EQ(cfg.Auth.Users.Name(0), "x&y");
  EXPECT_EQ(cfg.Auth.Users.Item(0).Text, "R&D");
  EXPECT_EQ(*cfg.Alias.Virtuals.Find("/a"), "/cobapp?ProID=A&prog=b");
  EXPECT_EQ(cfg.CobCgi.RepDir, "rep");
}

// Load must not throw when the text breaks partway. It keeps every field read before the error,
// including fields earlier in the broken section.
TEST_F(ConfigServer, MalformedFileKeepsWhatWasReadBeforeTheError) {
  auto cfg = LoadText("<W><General><Port>81</Port><Language>fr.lng</Language></General>"
                      "<COBCGI><RepDir>r</RepDir><Active>Y</Active><Broken <<< </COBCGI>"
                      "<HTTPS><HttpsPort>9443</HttpsPort></HTTPS></W>");
  EXPECT_EQ(cfg.General.Port, "81");
  EXPECT_EQ(cfg.General.Language, "fr.lng");
  EXPECT_EQ(cfg.CobCgi.RepDir, "r");
  EXPECT_TRUE(cfg.CobCgi.Active);
}

// The binary input is 100000 bytes of (i * 7919) % 256. The nesting input repeats <General> 200000
// times, and the large input grows past 10u << 20 = 10485760 bytes. Each file must load without
// throwing and leave Port non-empty.
TEST_F(ConfigServer, HostileFilesNeverThrow) {
  std::string garbage;
  for (int i = 0; i < 100000; ++i) garbage.push_back(static_cast<char>((i * 7919) % 256));
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "<General>";
  std::string big = "<W><MIMETYPES>";
  while (big.size() < 10u << 20) big += "<Mime Type=\"t\">ext ext ext ext ext ext ext ext</Mime>";
  big += "</MIMETYPES></W>";
  // The nul-bytes text is given an explicit length of 41, so the std::string keeps the embedded \0
  // and the bytes after it.
  const std::pair<const char*, std::string> files[] = {
      {"empty", ""},
      {"binary", garbage},
      {"nul bytes", std::string("<W><General><Port>8\0" "1</Port></General></W>", 41)},
      {"deep nesting", deep},
      {"10 MB", big},
      {"only text", "just text, no tags & more"},
  };
  for (const auto& [name, text] : files) {
    TConfigServer cfg;
    cfg.FileName = path_;
    WriteFileAtomic(path_, text);
    EXPECT_NO_THROW(cfg.Load()) << name;
    EXPECT_FALSE(cfg.General.Port.empty()) << name;
  }
  // The 10 MiB file must actually be parsed rather than skipped for its size: more than 100000
  // Mime entries are expected.
  TConfigServer cfg;
  cfg.FileName = path_;
  WriteFileAtomic(path_, big);
  cfg.Load();
  EXPECT_GT(cfg.MimeTypes.Count(), 100000u);
}

}  // namespace
}  // namespace tessaly
