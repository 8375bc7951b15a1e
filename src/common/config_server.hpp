#pragma once
// tessaly.dat: the server's settings, read by the server, the editor and the service
// window, written by the editor. TConfigServer is the only code that touches the file.

#include <filesystem>
#include <string>

#include "common/config_lists.hpp"

namespace tessaly {

inline constexpr const char* kDefaultCodeA = "730215";
inline constexpr const char* kDefaultCodeB = "730216";
inline constexpr long long kDefaultMaxConnections = 10000;
inline constexpr long long kDefaultMaxClientConnections = 256;
inline constexpr long long kDefaultMaxBodySize = 64ll << 20;
inline constexpr const char* kDefaultTrustedProxies = "127.0.0.1 ::1";

class TConfigServer {
 public:
  struct GeneralSection {
    std::string Port;
    /** The one address both listeners bind to; empty: every interface. */
    std::string Address;
    std::string DefaultDoc;
    std::string DirDoc;
    std::string TempDir;
    bool ShowDir = false;
    bool ShowWarnings = false;
    bool SaveLog = false;
    std::string Language;
    bool Service = false;
    bool Autorun = false;
    bool Systray = false;
    std::string MaxConnections;      ///< clients of both listeners together
    /** Connections one client address (IPv6: its /64) may hold; 0: no cap. */
    std::string MaxClientConnections;
    std::string MaxBodySize;         ///< bytes of one request body
    /** Proxies whose X-Forwarded-For names the client, separated by blanks; empty: none. */
    std::string TrustedProxies = kDefaultTrustedProxies;
    std::string PassClose;           ///< close password; empty means none
    std::string CodeA = kDefaultCodeA;  ///< code of /LoadVars and /RLoadCfg
    std::string CodeB = kDefaultCodeB;  ///< code of /RstarSrvr
    /** MaxConnections as a number (10000 when not a number above 0). */
    long long MaxConnectionsValue() const;
    /** MaxClientConnections as a number (256 when not a number of 0 or more). */
    long long MaxClientConnectionsValue() const;
    /** MaxBodySize as a number (64 MiB when not a number of 0 or more). */
    long long MaxBodySizeValue() const;
    bool operator==(const GeneralSection&) const = default;
  };
  struct DynDNSSection {
    bool Active = false;
    int Type = 0;  ///< 0 DynDNS, 1 No-IP
    std::string Username;
    std::string Password;  ///< plain in memory, scrambled in the file
    std::string Hostname;
    bool DynamicIP = false;
    std::string StaticIP;
    bool UseRouter = false;
    std::string UrlRouter;
    std::string UrlText;
    /** Where the updater finds its services (empty: the defaults of TDynDNS). Each is a
     *  host name (reached over HTTPS) or a URL with http:// or https://. */
    std::string CheckIPList;  ///< URL of the check-IP list; empty: the built-in list
    std::string DynDNSHost;   ///< the DynDNS update service
    std::string NoIPHost;     ///< the No-IP update service
    bool operator==(const DynDNSSection&) const = default;
  };
  struct AliasSection {
    bool Active = false;
    TStringIndex Virtuals;  ///< URL prefix -> folder or COBOL entry
    bool operator==(const AliasSection&) const = default;
  };
  struct AuthSection {
    bool Active = false;
    int Type = 0;  ///< 0 Basic, 1 Digest, other: none
    std::string Name;  ///< realm
    TWebUserList Users;
    TStringIndex Folders;  ///< folder -> users separated by ";" or blanks
    bool operator==(const AuthSection&) const = default;
  };
  struct CobCgiSection {
    bool Active = false;
    std::string RepDir;
    std::string MaxRuntime;
    std::string CookiesTO;
    std::string TimeoutRuntime;
    bool AllowUploads = false;
    std::string AllowKeepAlive;
    bool TrimRightCobVars = false;
    bool UsePointFromLocale = false;
    std::string MaxPrograms;
    /** Warm gateways kept for the GnuCOBOL gateway: empty one per core, 0 none. */
    std::string Workers;
    /** "/cobdev" answers (holders of the local control key) only when set. */
    bool DevInterface = false;
    /** Folders, separated by ";", whose files reports and mail jobs may also open
     *  (INCLUDE, IMG, ATTACHMENT, TEMPLATE), besides the project's own folders. */
    std::string AllowedFolders;
    /** MaxPrograms as a number: programs running at once, whatever MaxRuntime says
     *  (16 per processor when not a positive number). */
    long long MaxProgramsValue() const;
    /** Workers as a number: empty or not a number of 0 or more: the processor count. */
    long long WorkersValue() const;
    /** MaxRuntime as a number (0 = no limit). */
    long long MaxRuntimeValue() const;
    /** CookiesTO as a number (30 when not a number). */
    long long CookiesTOValue() const;
    /** TimeoutRuntime as a number of seconds (30 when not a number). */
    long long TimeoutRuntimeValue() const;
    /** AllowKeepAlive as a number (1 when not a number): 1 always, 2 never, else per request. */
    long long AllowKeepAliveValue() const;
    bool operator==(const CobCgiSection&) const = default;
  };
  struct HttpsSection {
    bool Active = false;
    std::string HttpsPort;
    std::string CertFile;
    std::string KeyFile;
    std::string CertPassword;  ///< plain in memory, scrambled in the file
    std::string Renegotiation;
    bool VerifyPeer = false;
    bool operator==(const HttpsSection&) const = default;
  };
  struct CacheSection {
    bool IfModifiedActive = false;
    bool ContentEncodingActive = false;
    bool BrowserActive = false;
    TStringIndex BrowserExt;  ///< extensions -> lifetime ("2 day")
    bool operator==(const CacheSection&) const = default;
  };
  /** CGI and ISAPI: read, shown in the summary, never written. */
  struct ScriptSection {
    bool Active = false;
    std::string Alias;
    std::string Path;
    std::string Extension;
    TStringIndex Scripts;  ///< program -> extensions
    bool operator==(const ScriptSection&) const = default;
  };
  struct VirtualsSection {
    bool Active = false;
    TStringIndex Hosts;  ///< host name -> folder under Virtuals/
    bool operator==(const VirtualsSection&) const = default;
  };
  /** Held in memory only: no element of the file feeds or stores it. */
  struct WebReportsSettings {
    bool Enabled = false;
    std::string Port;
    TWebSectionList Sections;
    TWebUserList Users;
    bool operator==(const WebReportsSettings&) const = default;
  };

  std::filesystem::path FileName;

  GeneralSection General;
  DynDNSSection DynDNS;
  TStringIndex MimeTypes;  ///< content type -> extensions
  AliasSection Alias;
  AuthSection Auth;
  CobCgiSection CobCgi;
  HttpsSection Https;
  CacheSection Cache;
  ScriptSection Cgi;
  ScriptSection Isapi;
  VirtualsSection Virtuals;
  WebReportsSettings WebReports;

  /** Applies the load defaults, then reads FileName when it exists. Never throws: a
   *  missing, unreadable or malformed file leaves what could be read. */
  void Load();
  /** Writes the whole file atomically with mode 0600 (it holds passwords). Throws
   *  std::system_error when the file cannot be written. */
  void Save() const;
  /** The text Save writes. */
  std::string ToXml() const;
  /** Reads settings from XML text, as Load does after the defaults. */
  void ReadXml(std::string_view xml);

  /** Folder of FileName. */
  std::filesystem::path Folder() const { return FileName.parent_path(); }

  bool operator==(const TConfigServer&) const = default;

 private:
  void ApplyLoadDefaults();
  void ClearLists();
};

}  // namespace tessaly
