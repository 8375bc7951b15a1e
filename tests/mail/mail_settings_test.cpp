#include "mail/mail_settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/files.hpp"
#include "common/scramble.hpp"
#include "support/temp_dir.hpp"

namespace tessaly::mail {
namespace {

namespace fs = std::filesystem;

TEST(MailSettings, ResolvePath) {
  test::TempDir dir;
  const fs::path home = dir.path();
  fs::create_directories(home / "sub");
  write_file_atomic(home / "sub" / "alt.dat", "");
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
  write_file_atomic(dir / "m.dat",
                    "[sendmail]\r\nHost=mail.x.example\r\nPort=587\r\nFrom=shop@x.example\r\nAuth=3\r\n"
                    "Username=shop\r\nPassword=" +
                        ScrambleText("s3cret") +
                        "\r\nSaveLog=1\r\nUseSSL=2\r\nSSLType=x\r\nOemChars=1\r\nLanguage=spanish.lng\r\n");
  const TMailSettings s = LoadMailSettings(dir / "m.dat");
  EXPECT_EQ(s.Host, "mail.x.example");
  EXPECT_EQ(s.Port, "587");
  EXPECT_EQ(s.From, "shop@x.example");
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
  struct stat st{};
  ASSERT_EQ(::stat((dir / "new.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  write_file_atomic(dir / "new.dat", "[SendMail]\r\nHost=h\r\n");
  EnsureSettingsFile(dir / "new.dat");  // an existing file is left alone
  EXPECT_EQ(LoadMailSettings(dir / "new.dat").Host, "h");
  EXPECT_THROW(EnsureSettingsFile(dir / "no" / "such" / "folder.dat"), std::system_error);
}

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

  TServerOverrides o;
  o.host = "h2";
  o.user = "u2";
  o.auth_type = kAuthNone;
  o.use_tls = true;  // without TYPESSL this changes nothing
  e = EffectiveServer(s, o);
  EXPECT_EQ(e.host, "h2");
  EXPECT_EQ(e.port, "25");
  EXPECT_EQ(e.user, "u2");
  EXPECT_EQ(e.password, "p");
  EXPECT_EQ(e.auth_type, kAuthNone);
  EXPECT_EQ(e.ConnectionTls(), kTlsImplicit);

  o.tls_mode = kTlsExplicit;
  o.use_tls = false;
  EXPECT_EQ(EffectiveServer(s, o).ConnectionTls(), kTlsNone);
  s.UseSSL = true;
  s.SSLType = kTlsNone;  // UseSSL=1 without SSLType: no TLS
  EXPECT_EQ(EffectiveServer(s, none).ConnectionTls(), kTlsNone);
  s.Auth = 9;
  EXPECT_EQ(EffectiveServer(s, none).auth_type, kAuthNone);
}

}  // namespace
}  // namespace tessaly::mail
