// FTP downloads with libcurl. The steps and error codes are WinINet's, so
// that both builds log the same lines: a failure names the step it happened
// in and carries the server's last response.
#include "platform/ftp.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace platform::ftp {

namespace {

// WinINet's error codes.
constexpr std::int64_t kTimeout = 12002;
constexpr std::int64_t kExtendedError = 12003;
constexpr std::int64_t kNameNotResolved = 12007;
constexpr std::int64_t kLoginFailure = 12015;
constexpr std::int64_t kCannotConnect = 12029;
constexpr std::int64_t kConnectionAborted = 12030;
constexpr std::int64_t kUnrecognizedScheme = 12006;
constexpr std::int64_t kInsufficientBuffer = 122;
constexpr std::size_t kPartLimit = 259;
constexpr std::size_t kChunk = 4096;

struct CurlCloser {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct CurlUrlCloser {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct SlistCloser {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

using Clock = std::chrono::steady_clock;

// The state one transfer's callbacks share.
struct Session {
  Session(Receiver& r, const TimeLimits& l) : receiver(r), limits(l) {}
  Receiver& receiver;
  const TimeLimits& limits;
  Clock::time_point started = Clock::now();
  Clock::time_point lastHeard = started;  // the last byte from the server, response or data
  bool timedOut = false;
  CURL* curl = nullptr;
  std::string response;       // the last complete response of the server
  std::string building;       // a response still being received
  bool loggedIn = false;      // a 230 reply was seen
  bool askedSize = false;     // SIZE was sent, its reply not yet seen
  long long announced = -1;   // the size SIZE answered
  bool begun = false;
  bool refused = false;
  bool sizeUnknown = false;
};

bool StartsWithCode(const std::string& line) {
  return line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
         std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2]));
}

std::string TrimLineEnds(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
  return s;
}

// Server responses, as InternetGetLastResponseInfoA keeps the last one: a
// multi-line reply ("230-" ... "230 ") counts as one.
int OnDebug(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
  auto& s = *static_cast<Session*>(user);
  std::string line(data, size);
  if (type == CURLINFO_HEADER_OUT) {
    s.askedSize = line.compare(0, 5, "SIZE ") == 0;
    return 0;
  }
  if (type != CURLINFO_HEADER_IN) return 0;
  s.lastHeard = Clock::now();
  s.building += line;
  if (StartsWithCode(line) && line[3] == ' ') {
    s.response = TrimLineEnds(s.building);
    s.building.clear();
    if (line.compare(0, 3, "230") == 0) s.loggedIn = true;
    if (s.askedSize) {
      s.askedSize = false;
      if (line.compare(0, 4, "213 ") == 0) s.announced = std::strtoll(line.c_str() + 4, nullptr, 10);
    }
  }
  return 0;
}

bool BeginOnce(Session& s) {
  if (s.begun) return true;
  s.begun = true;
  if (s.announced < 0) {
    s.sizeUnknown = true;
    return false;
  }
  if (!s.receiver.Begin(static_cast<std::uint64_t>(s.announced))) {
    s.refused = true;
    return false;
  }
  return true;
}

std::size_t OnData(char* data, std::size_t, std::size_t count, void* user) {
  auto& s = *static_cast<Session*>(user);
  s.lastHeard = Clock::now();
  if (!BeginOnce(s)) return 0;
  for (std::size_t at = 0; at < count; at += kChunk) {
    if (!s.receiver.Chunk(data + at, std::min(kChunk, count - at))) {
      s.refused = true;
      return 0;
    }
  }
  return count;
}

// Called about once a second while the transfer runs, and more often while data flows.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& s = *static_cast<Session*>(user);
  const Clock::time_point now = Clock::now();
  const std::uint64_t size = s.announced > 0 ? static_cast<std::uint64_t>(s.announced) : 0;
  if (now - s.lastHeard > s.limits.silence || now - s.started > s.limits.TotalFor(size)) {
    s.timedOut = true;
    return 1;
  }
  return 0;
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

base::Error Failure(const char* operation, std::int64_t code, const Session& s) {
  return base::MakeOsError(operation, code, s.response);
}

// Which WinINet step a curl failure belongs to: before the login it is the
// connection, before the data the opening of the file, then the reading.
base::Error MapFailure(CURLcode code, const Session& s) {
  if (s.timedOut) code = CURLE_OPERATION_TIMEDOUT;
  if (!s.loggedIn) {
    switch (code) {
      case CURLE_COULDNT_RESOLVE_HOST: return Failure("InternetConnect", kNameNotResolved, s);
      case CURLE_COULDNT_CONNECT: return Failure("InternetConnect", kCannotConnect, s);
      case CURLE_LOGIN_DENIED: return Failure("InternetConnect", kLoginFailure, s);
      case CURLE_OPERATION_TIMEDOUT: return Failure("InternetConnect", kTimeout, s);
      default: return Failure("InternetConnect", kExtendedError, s);
    }
  }
  if (!s.begun) {
    if (code == CURLE_OPERATION_TIMEDOUT) return Failure("FtpOpenFile", kTimeout, s);
    return Failure("FtpOpenFile", kExtendedError, s);
  }
  if (code == CURLE_OPERATION_TIMEDOUT) return Failure("InternetReadFile", kTimeout, s);
  return Failure("InternetReadFile", kConnectionAborted, s);
}

std::string Part(const std::string& s, std::size_t from, std::size_t to) {
  return s.substr(from, to - from);
}

// The URL path of a libcurl FTP URL for `path` taken from the server's root.
// libcurl reads a URL's path relative to the folder the login lands in, as
// RFC 1738 has it; an encoded leading "/" (%2F) makes it absolute, as WinINet
// opens it. Every byte but the unreserved ones and "/" is escaped, so that
// "?", "#" and "%" stay part of the name.
std::string PathFromRoot(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "/%2F";
  for (std::size_t i = path.empty() || path[0] != '/' ? 0 : 1; i < path.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

}  // namespace

base::Result<UrlParts> CrackUrl(const std::string& url) {
  const std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos || schemeEnd == 0) {
    return base::MakeOsError("InternetCrackUrl", kUnrecognizedScheme, "");
  }
  UrlParts parts;
  parts.scheme = url.substr(0, schemeEnd);
  const std::size_t authority = schemeEnd + 3;
  std::size_t authorityEnd = url.find_first_of("/?#", authority);
  if (authorityEnd == std::string::npos) authorityEnd = url.size();
  std::size_t hostStart = authority;
  const std::size_t at = url.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
  if (at != std::string::npos && at >= authority && at < authorityEnd) {
    const std::size_t colon = url.find(':', authority);
    if (colon != std::string::npos && colon < at) {
      parts.userName = Part(url, authority, colon);
      parts.password = Part(url, colon + 1, at);
    } else {
      parts.userName = Part(url, authority, at);
    }
    hostStart = at + 1;
  }
  std::size_t hostEnd = authorityEnd;
  const std::size_t portColon = url.rfind(':', authorityEnd == 0 ? 0 : authorityEnd - 1);
  if (portColon != std::string::npos && portColon >= hostStart && portColon < authorityEnd) {
    hostEnd = portColon;
    unsigned long port = 0;
    for (std::size_t i = portColon + 1; i < authorityEnd; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(url[i]))) {
        return base::MakeOsError("InternetCrackUrl", 12005, "");
      }
      port = port * 10 + static_cast<unsigned long>(url[i] - '0');
      if (port > 65535) return base::MakeOsError("InternetCrackUrl", 12005, "");
    }
    parts.port = static_cast<std::uint16_t>(port);
  }
  parts.host = Part(url, hostStart, hostEnd);
  parts.path = url.substr(authorityEnd);
  for (const std::string* p : {&parts.scheme, &parts.host, &parts.userName, &parts.password, &parts.path}) {
    if (p->size() > kPartLimit) return base::MakeOsError("InternetCrackUrl", kInsufficientBuffer, "");
  }
  if (parts.host.empty()) return base::MakeOsError("InternetCrackUrl", 12005, "");
  return parts;
}

base::Result<Transfer> Download(const UrlParts& url, Receiver& receiver, const TimeLimits& limits) {
  GlobalInit();
  std::unique_ptr<CURL, CurlCloser> curl(curl_easy_init());
  std::unique_ptr<CURLU, CurlUrlCloser> target(curl_url());
  if (!curl || !target) return base::MakeOsError("InternetOpen", 8, "");
  Session s(receiver, limits);
  s.curl = curl.get();
  // The request is put together from the parts, so that nothing in the user
  // name or password is read as URL syntax a second time.
  const std::string port = std::to_string(url.port == 0 ? 21 : url.port);
  if (curl_url_set(target.get(), CURLUPART_SCHEME, "ftp", 0) != CURLUE_OK ||
      curl_url_set(target.get(), CURLUPART_HOST, url.host.c_str(), 0) != CURLUE_OK ||
      curl_url_set(target.get(), CURLUPART_PORT, port.c_str(), 0) != CURLUE_OK ||
      curl_url_set(target.get(), CURLUPART_PATH, PathFromRoot(url.path).c_str(), 0) != CURLUE_OK) {
    return base::MakeOsError("InternetConnect", kCannotConnect, "");
  }
  // WinINet asks for the size of the opened file and reads until the data
  // ends. curl would ask before and stop at the size it was told, so the
  // size is asked here as an ordinary command (its failure is the file's to
  // report when it is opened) and curl is told to take no size of its own.
  const std::size_t slash = url.path.rfind('/');
  const std::string sizeCommand = "*SIZE " + url.path.substr(slash == std::string::npos ? 0 : slash + 1);
  std::unique_ptr<curl_slist, SlistCloser> prequote(curl_slist_append(nullptr, sizeCommand.c_str()));
  if (!prequote) return base::MakeOsError("InternetOpen", 8, "");
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_PREQUOTE, prequote.get());
  curl_easy_setopt(c, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
  curl_easy_setopt(c, CURLOPT_CURLU, target.get());
  curl_easy_setopt(c, CURLOPT_USERNAME, url.userName.c_str());
  curl_easy_setopt(c, CURLOPT_PASSWORD, url.password.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, "WinInet Ftp Download V1.0");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FTP_USE_EPSV, 0L);  // passive mode through PASV, as WinINet does
  curl_easy_setopt(c, CURLOPT_TRANSFERTEXT, 0L);  // image type
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(kChunk));
  // A server that stops sending, or sends too slowly to finish in time,
  // fails the download (OnProgress); curl's own timeouts stand behind it.
  const long silence = static_cast<long>(limits.silence.count());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, silence);
  curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, std::max(1L, silence / 1000));
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &s);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &s);
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, OnDebug);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, &s);
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
  const CURLcode code = curl_easy_perform(c);
  if (s.sizeUnknown) return Failure("FtpGetFileSize", kExtendedError, s);
  if (s.refused) return Transfer{s.response};
  // Fewer bytes than announced end as a partial file: the receiver finds it short.
  if (code == CURLE_OK || code == CURLE_PARTIAL_FILE) {
    if (!s.begun) BeginOnce(s);  // an empty file calls no data callback
    if (s.sizeUnknown) return Failure("FtpGetFileSize", kExtendedError, s);
    return Transfer{s.response};
  }
  return MapFailure(code, s);
}

}  // namespace platform::ftp
