/*
 * Tests how mail settings are found, read, created and merged with a job's server overrides.
 * ResolveSettingsPath turns an optional config name into a file path under the program folder.
 * LoadMailSettings reads the editor's INI-style file into TMailSettings, filling defaults and
 * unscrambling the password. EnsureSettingsFile creates a private empty file only when none
 * exists. EffectiveServer combines the stored settings with TServerOverrides, holds back the
 * stored user and password whenever the target or its protection changes, and can report what it
 * refused through a notes list.
 */
#include "mail/mail_settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/files.hpp"
#include "common/scramble.hpp"
#include "support/temp_dir.hpp"

namespace tessaly::mail {
namespace {

namespace fs = std::filesystem;

// A bare name gains ".dat", a name already holding ".dat" in any case (as in "backup.DATA") keeps
// its form, and an absolute path passes through unchanged. A relative path is resolved under the
// program folder only when the file exists there.
TEST(MailSettings, ResolvePath) {
  test::TempDir dir;
  const fs::path home = dir.Path();
  fs::create_directories(home / "sub");
  // This file exists so that "sub/alt.dat" resolves below home, while "nowhere/x.dat" has no file
  // and stays relative.
  WriteFileAtomic(home / "sub" / "alt.dat", "");
  struct Case {
    const char* name;
    std::optional<std::string> cfg;
    fs::path expected;
  };
  const Case cases[] = {
      {"default", std::nullopt, home / "tessalyEmail.dat"},
      {"bare name gets .dat in the program folder", "office", home / "office.dat"},
      {".dat anywhere, any case, adds nothing", "backup.DATA", home / "backup.DATA"},
      {"absolute path used unchanged", "/etc/x/alt.dat", "/etc/x/alt.dat"},
      {"relative folder found below the program folder", "sub/alt.dat", home / "sub" / "alt.dat"},
      {"relative folder found nowhere stays relative", "nowhere/x.dat", "nowhere/x.dat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ResolveSettingsPath(home, c.cfg), c.expected);
  }
}

// A missing file yields the defaults: the port is the service name "smtp" rather than a number,
// the timeout is 60, and certificate checks are on.
TEST(MailSettings, DefaultsForAMissingOrEmptyFile) {
  test::TempDir dir;
  const TMailSettings s = LoadMailSettings(dir / "none.dat");
  EXPECT_EQ(s.Host, "");
  EXPECT_EQ(s.Port, "smtp");
  EXPECT_EQ(s.Auth, kAuthNone);
  EXPECT_FALSE(s.SaveLog);
  EXPECT_EQ(s.Language, "english.lng");
  EXPECT_FALSE(s.OemChars);
  EXPECT_EQ(s.Timeout, 60);
  EXPECT_TRUE(s.VerifyCert);
}

TEST(MailSettings, ReadsTheEditorsFile) {
  test::TempDir dir;
  // The lines end in CR LF as the editor writes them, and the password is stored scrambled, so
  // loading must give back "s3cret". The section name is read as "[sendmail]" here and as
  // "[SendMail]" below, so its case does not matter.
  WriteFileAtomic(dir / "m.dat",
                    "[sendmail]\r\nHost=mail.x.example\r\nPort=587\r\nFrom=shop@x.example\r\nAuth=3\r\n"
                    "Username=shop\r\nPassword=" +
                        ScrambleText("s3cret") +
                        "\r\nSaveLog=1\r\nUseSSL=2\r\nSSLType=x\r\nOemChars=1\r\nLanguage=spanish.lng\r\n");
  const TMailSettings s = LoadMailSettings(dir / "m.dat");
  EXPECT_EQ(s.Host, "mail.x.example");
  EXPECT_EQ(s.Port, "587");
  EXPECT_EQ(s.From, "shop@x.example");
  // Auth=3 reads as kAuthCramMd5, and UseSSL=2 reads as true, so any nonzero value turns it on.
  EXPECT_EQ(s.Auth, kAuthCramMd5);
  EXPECT_EQ(s.Username, "shop");
  EXPECT_EQ(s.Password, "s3cret");
  EXPECT_TRUE(s.SaveLog);
  EXPECT_TRUE(s.UseSSL);
  EXPECT_EQ(s.SSLType, kTlsNone);  // not a number: the default
  EXPECT_TRUE(s.OemChars);
  EXPECT_EQ(s.Language, "spanish.lng");
}

TEST(MailSettings, EnsureCreatesAnEmptyPrivateFile) {
  test::TempDir dir;
  EnsureSettingsFile(dir / "new.dat");
  // The new file must be empty and carry only owner read and write permissions (0600), since it
  // will hold a password.
  struct stat st{};
  ASSERT_EQ(::stat((dir / "new.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  WriteFileAtomic(dir / "new.dat", "[SendMail]\r\nHost=h\r\n");
  EnsureSettingsFile(dir / "new.dat");  // an existing file is left alone
  EXPECT_EQ(LoadMailSettings(dir / "new.dat").Host, "h");
  // A missing parent folder is not created, and the failure comes back as std::system_error.
  EXPECT_THROW(EnsureSettingsFile(dir / "no" / "such" / "folder.dat"), std::system_error);
}

// With no overrides, the connection's TLS mode is SSLType, applied only while UseSSL is set.
TEST(MailSettings, EffectiveServer) {
  TMailSettings s;
  s.Host = "h";
  s.Port = "25";
  s.Auth = kAuthLogin;
  s.Username = "u";
  s.Password = "p";
  s.UseSSL = true;
  s.SSLType = kTlsImplicit;
  TServerOverrides none;
  TEffectiveServer e = EffectiveServer(s, none);
  EXPECT_EQ(e.host, "h");
  EXPECT_EQ(e.auth_type, kAuthLogin);
  EXPECT_EQ(e.ConnectionTls(), kTlsImplicit);

  // Changing the host keeps the stored port and takes the job's user, but drops the stored
  // password. The auth override is honoured as given.
  TServerOverrides o;
  o.host = "h2";
  o.user = "u2";
  o.auth_type = kAuthNone;
  o.use_tls = true;  // without TYPESSL this changes nothing
  e = EffectiveServer(s, o);
  EXPECT_EQ(e.host, "h2");
  EXPECT_EQ(e.port, "25");
  EXPECT_EQ(e.user, "u2");
  EXPECT_EQ(e.password, "") << "the stored password never goes to another host";
  EXPECT_EQ(e.auth_type, kAuthNone);
  EXPECT_EQ(e.ConnectionTls(), kTlsImplicit);

  // o still names host h2, so the stored secrets are not in play, and a tls_mode with use_tls off
  // turns TLS off.
  o.tls_mode = kTlsExplicit;
  o.use_tls = false;
  EXPECT_EQ(EffectiveServer(s, o).ConnectionTls(), kTlsNone);
  s.UseSSL = true;
  s.SSLType = kTlsNone;  // UseSSL=1 without SSLType: no TLS
  EXPECT_EQ(EffectiveServer(s, none).ConnectionTls(), kTlsNone);
  // An Auth value outside the known kinds falls back to kAuthNone.
  s.Auth = 9;
  EXPECT_EQ(EffectiveServer(s, none).auth_type, kAuthNone);
}

// A job's CFGEMAIL comes from a file that may hold what a visitor typed: the stored
// user and password reach the stored server only, and as the settings protect them.
TEST(MailSettings, OverridesNeverCarryTheStoredSecretsElsewhere) {
  TMailSettings s;
  s.Host = "mail.example";
  s.Port = "587";
  s.Auth = kAuthPlain;
  s.Username = "shop";
  s.Password = "secret";
  s.UseSSL = true;
  s.SSLType = kTlsExplicit;
  // Each row gives the overrides, the expected server fields, and whether a note is expected for
  // an override that was refused or for credentials that were held back. For example, "another
  // host" sends evil.example no user or password and drops auth to none, with a note. By contrast,
  // "MAIL.example" matches the stored host despite its case and keeps the credentials silently.
  struct Row {
    const char* name;
    TServerOverrides o;
    std::string host, port, user, password;
    int auth, tls;
    bool noted;
  };
  // An empty string leaves that field unset, and -1 leaves auth_type or tls_mode unset, as the "no
  // overrides" row shows.
  auto over = [](std::string host, std::string port, std::string user, std::string pass, int auth, int tls,
                 bool use_tls) {
    TServerOverrides o;
    o.host = std::move(host);
    o.port = std::move(port);
    o.user = std::move(user);
    o.password = std::move(pass);
    o.auth_type = auth;
    o.tls_mode = tls;
    o.use_tls = use_tls;
    return o;
  };
  const Row rows[] = {
      {"no overrides", {}, "mail.example", "587", "shop", "secret", kAuthPlain, kTlsExplicit, false},
      {"the stored host in another case", over("MAIL.example", "", "", "", -1, -1, false), "MAIL.example", "587",
       "shop", "secret", kAuthPlain, kTlsExplicit, false},
      {"another host", over("evil.example", "", "", "", -1, -1, false), "evil.example", "587", "", "", kAuthNone,
       kTlsExplicit, true},
      {"another port of the stored host", over("", "2525", "", "", -1, -1, false), "mail.example", "2525", "", "",
       kAuthNone, kTlsExplicit, true},
      {"another host with the job's own user", over("other.example", "25", "me", "mine", kAuthLogin, -1, false),
       "other.example", "25", "me", "mine", kAuthLogin, kTlsExplicit, false},
      {"another host, the job's user without a password", over("evil.example", "", "me", "", -1, -1, false),
       "evil.example", "587", "me", "", kAuthPlain, kTlsExplicit, true},
      {"TLS switched off for the stored server", over("", "", "", "", -1, kTlsNone, false), "mail.example", "587",
       "shop", "secret", kAuthPlain, kTlsExplicit, true},
      {"implicit TLS instead of STARTTLS", over("", "", "", "", -1, kTlsImplicit, true), "mail.example", "587",
       "shop", "secret", kAuthPlain, kTlsImplicit, false},
      {"another mechanism for the stored password", over("", "", "", "", kAuthLogin, -1, false), "mail.example",
       "587", "shop", "secret", kAuthPlain, kTlsExplicit, true},
      {"no authentication on the stored server", over("", "", "", "", kAuthNone, -1, false), "mail.example", "587",
       "shop", "secret", kAuthNone, kTlsExplicit, false},
      {"the job's own user and password for the stored server, TLS off",
       over("", "", "me", "mine", -1, kTlsNone, false), "mail.example", "587", "me", "mine", kAuthPlain, kTlsNone,
       false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> notes;
    // Passing the notes vector collects messages, and the first one is printed if the noted flag
    // does not match.
    const TEffectiveServer e = EffectiveServer(s, r.o, &notes);
    EXPECT_EQ(e.host, r.host);
    EXPECT_EQ(e.port, r.port);
    EXPECT_EQ(e.user, r.user);
    EXPECT_EQ(e.password, r.password);
    EXPECT_EQ(e.auth_type, r.auth);
    EXPECT_EQ(e.ConnectionTls(), r.tls);
    EXPECT_EQ(!notes.empty(), r.noted) << (notes.empty() ? std::string() : notes.front());
  }
}

}  // namespace
}  // namespace tessaly::mail
