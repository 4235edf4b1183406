// The SMB2 client on Linux and macOS: libsmbclient (Samba).
//
// libsmbclient works on URLs and hides its connection, session and tree
// connect inside its calls, so the steps are made visible like this:
//  - Connect: our own TCP connect to port 445 with the time-out tells an
//    unreachable server apart; libsmbclient then dials the numeric address
//    that answered (no second name lookup, no NetBIOS broadcasts) from a
//    context of this job's own.
//  - SessionSetup: a tree connect to IPC$, which needs an authenticated
//    session; it counts as done once libsmbclient adds the server to its
//    connection cache, whatever the call on IPC$ answers afterwards.
//  - Mount: a tree connect to the share on a connection of its own,
//    recognised the same way.
//  - Create, Write, CloseFile: smbc_open, smbc_write, smbc_close.
//  - Unmount and Logoff have no calls of their own: freeing the context in
//    CloseConnection disconnects the trees, logs off and closes.
//
// libsmbclient is not safe for concurrent use, not even with separate
// contexts (its configuration and memory stacks are global), so every call
// into it runs under one process-wide lock. Jobs still proceed side by
// side: the lock is held for one call at a time, and writes go in pieces.
#include <dlfcn.h>
#include <fcntl.h>
#include <libsmbclient.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "base/files.h"
#include "base/strings.h"
#include "printers/net.h"
#include "printers/smb.h"

namespace printers {
namespace {

std::mutex& LibraryLock() {
  static std::mutex* mu = new std::mutex();  // used until exit
  return *mu;
}

constexpr std::size_t kWriteChunk = 64 * 1024;

std::string ErrnoError(int err, const char* fallback) {
  return err != 0 ? base::files::ErrnoText(err) : std::string(fallback);
}

std::string UrlEscape(std::string_view s) { return base::PercentEncode(s); }

// libsmbclient, loaded on first use: it brings a hundred Samba libraries
// (and ICU) with it, which a hub that never prints to a share should not
// load, relocate and keep in memory from its start.
struct SmbApi {
  decltype(&::smbc_free_context) smbc_free_context = nullptr;
  decltype(&::smbc_getFunctionAddCachedServer) smbc_getFunctionAddCachedServer = nullptr;
  decltype(&::smbc_getFunctionClose) smbc_getFunctionClose = nullptr;
  decltype(&::smbc_getFunctionOpen) smbc_getFunctionOpen = nullptr;
  decltype(&::smbc_getFunctionStat) smbc_getFunctionStat = nullptr;
  decltype(&::smbc_getFunctionWrite) smbc_getFunctionWrite = nullptr;
  decltype(&::smbc_getOptionUserData) smbc_getOptionUserData = nullptr;
  decltype(&::smbc_init_context) smbc_init_context = nullptr;
  decltype(&::smbc_new_context) smbc_new_context = nullptr;
  decltype(&::smbc_setFunctionAddCachedServer) smbc_setFunctionAddCachedServer = nullptr;
  decltype(&::smbc_setFunctionAuthDataWithContext) smbc_setFunctionAuthDataWithContext = nullptr;
  decltype(&::smbc_setOptionFallbackAfterKerberos) smbc_setOptionFallbackAfterKerberos = nullptr;
  decltype(&::smbc_setOptionNoAutoAnonymousLogin) smbc_setOptionNoAutoAnonymousLogin = nullptr;
  decltype(&::smbc_setOptionOneSharePerServer) smbc_setOptionOneSharePerServer = nullptr;
  decltype(&::smbc_setOptionUseKerberos) smbc_setOptionUseKerberos = nullptr;
  decltype(&::smbc_setOptionUserData) smbc_setOptionUserData = nullptr;
  decltype(&::smbc_setPort) smbc_setPort = nullptr;
  decltype(&::smbc_setTimeout) smbc_setTimeout = nullptr;
};

struct LoadResult {
  std::unique_ptr<SmbApi> api;
  std::string error;
};

const LoadResult& Loaded() {
  static const LoadResult result = [] {
    LoadResult r;
    void* lib = dlopen("libsmbclient.so.0", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      const char* e = dlerror();
      r.error = std::string("cannot load libsmbclient: ") + (e ? e : "unknown error");
      return r;
    }
    // The library stays loaded for the rest of the process.
    auto a = std::make_unique<SmbApi>();
    bool ok = true;
    auto Load = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
      if (fn == nullptr && ok) {
        ok = false;
        r.error = std::string("libsmbclient lacks ") + name;
      }
    };
    Load(a->smbc_free_context, "smbc_free_context");
    Load(a->smbc_getFunctionAddCachedServer, "smbc_getFunctionAddCachedServer");
    Load(a->smbc_getFunctionClose, "smbc_getFunctionClose");
    Load(a->smbc_getFunctionOpen, "smbc_getFunctionOpen");
    Load(a->smbc_getFunctionStat, "smbc_getFunctionStat");
    Load(a->smbc_getFunctionWrite, "smbc_getFunctionWrite");
    Load(a->smbc_getOptionUserData, "smbc_getOptionUserData");
    Load(a->smbc_init_context, "smbc_init_context");
    Load(a->smbc_new_context, "smbc_new_context");
    Load(a->smbc_setFunctionAddCachedServer, "smbc_setFunctionAddCachedServer");
    Load(a->smbc_setFunctionAuthDataWithContext, "smbc_setFunctionAuthDataWithContext");
    Load(a->smbc_setOptionFallbackAfterKerberos, "smbc_setOptionFallbackAfterKerberos");
    Load(a->smbc_setOptionNoAutoAnonymousLogin, "smbc_setOptionNoAutoAnonymousLogin");
    Load(a->smbc_setOptionOneSharePerServer, "smbc_setOptionOneSharePerServer");
    Load(a->smbc_setOptionUseKerberos, "smbc_setOptionUseKerberos");
    Load(a->smbc_setOptionUserData, "smbc_setOptionUserData");
    Load(a->smbc_setPort, "smbc_setPort");
    Load(a->smbc_setTimeout, "smbc_setTimeout");
    if (ok) r.api = std::move(a);
    return r;
  }();
  return result;
}

// Only after a successful Connect, which loaded it.
const SmbApi* LoadedApi() { return Loaded().api.get(); }

class LibSmbClient final : public SmbClient {
 public:
  explicit LibSmbClient(std::chrono::milliseconds timeout) : timeout_(timeout) {}
  ~LibSmbClient() override {
    CloseFile();
    CloseConnection();
  }

  Status Connect(const std::string& server, std::chrono::milliseconds timeout) override {
    auto conn = DialTCP(server + ":445", timeout);
    if (!conn) return base::Fail(conn.error());
    std::string ip = conn->PeerIP();
    conn->Close();
    host_ = ip.find(':') != std::string::npos ? "[" + ip + "]" : ip;

    const LoadResult& loaded = Loaded();
    if (!loaded.api) return base::Fail(loaded.error);
    api_ = loaded.api.get();
    std::lock_guard lock(LibraryLock());
    ctx_ = api_->smbc_new_context();
    if (ctx_ == nullptr) return base::Fail(ErrnoError(errno, "cannot create an SMB client"));
    api_->smbc_setOptionUserData(ctx_, this);
    api_->smbc_setFunctionAuthDataWithContext(ctx_, &LibSmbClient::Auth);
    api_->smbc_setPort(ctx_, 445);
    // Every request, each write of the job included, must be answered
    // within the time-out, else the call fails with ETIMEDOUT.
    api_->smbc_setTimeout(ctx_,
                          static_cast<int>(std::clamp<long long>(timeout_.count(), 1, INT_MAX)));
    api_->smbc_setOptionUseKerberos(ctx_, 0);
    api_->smbc_setOptionFallbackAfterKerberos(ctx_, 1);
    api_->smbc_setOptionNoAutoAnonymousLogin(ctx_, 1);
    api_->smbc_setOptionOneSharePerServer(ctx_, 0);
    if (api_->smbc_init_context(ctx_) == nullptr) {
      const int err = errno;
      api_->smbc_free_context(ctx_, 1);
      ctx_ = nullptr;
      return base::Fail(ErrnoError(err, "cannot initialise the SMB client"));
    }
    add_cached_ = api_->smbc_getFunctionAddCachedServer(ctx_);
    api_->smbc_setFunctionAddCachedServer(ctx_, &LibSmbClient::AddCachedServer);
    return base::Ok();
  }

  Status SessionSetup(const std::string& user, const std::string& password) override {
    if (user.empty()) return base::Fail("empty user name: anonymous sessions are not allowed");
    user_ = user;
    password_ = password;
    return TreeConnect("IPC$", "session set-up failed");
  }

  Status Mount(const std::string& share) override {
    auto name = ShareName(share);
    if (!name) return base::Fail(name.error());
    share_ = *name;
    return TreeConnect(share_, "tree connect failed");
  }

  Status Create(const std::string& name) override {
    const std::string url = "smb://" + host_ + "/" + UrlEscape(share_) + "/" + UrlEscape(name);
    std::lock_guard lock(LibraryLock());
    errno = 0;
    file_ = api_->smbc_getFunctionOpen(ctx_)(ctx_, url.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0666);
    if (file_ == nullptr) return base::Fail(ErrnoError(errno, "cannot create the file"));
    return base::Ok();
  }

  Status Write(BytesReaderWrapper& reader) override {
    std::vector<char> buffer(kWriteChunk);
    while (true) {
      const std::size_t n = reader.Read(buffer.data(), buffer.size());
      if (n == 0) return base::Ok();
      std::size_t done = 0;
      while (done < n) {
        std::lock_guard lock(LibraryLock());
        errno = 0;
        const ssize_t w =
            api_->smbc_getFunctionWrite(ctx_)(ctx_, file_, buffer.data() + done, n - done);
        if (w <= 0) return base::Fail(ErrnoError(w < 0 ? errno : 0, "short write"));
        done += static_cast<std::size_t>(w);
      }
    }
  }

  void CloseFile() override {
    if (file_ == nullptr) return;
    std::lock_guard lock(LibraryLock());
    (void)api_->smbc_getFunctionClose(ctx_)(ctx_, file_);
    file_ = nullptr;
  }
  void Unmount() override {}
  void Logoff() override {}
  void CloseConnection() override {
    if (ctx_ == nullptr) return;
    std::lock_guard lock(LibraryLock());
    api_->smbc_free_context(ctx_, 1);
    ctx_ = nullptr;
  }

 private:
  // A tree connect to share on the connected server, through a stat of its
  // root; done when libsmbclient caches the connection to that share.
  Status TreeConnect(const std::string& share, const char* fallback) {
    const std::string url = "smb://" + host_ + "/" + UrlEscape(share) + "/";
    std::lock_guard lock(LibraryLock());
    connected_share_.clear();
    struct stat st {};
    errno = 0;
    const int r = api_->smbc_getFunctionStat(ctx_)(ctx_, url.c_str(), &st);
    const int err = errno;
    if (connected_share_ == share) return base::Ok();
    return base::Fail(ErrnoError(r == 0 ? 0 : err, fallback));
  }

  static void Auth(SMBCCTX* ctx, const char*, const char*, char* workgroup, int wglen, char* user,
                   int userlen, char* password, int pwlen) {
    auto* self = static_cast<LibSmbClient*>(LoadedApi()->smbc_getOptionUserData(ctx));
    // No domain: the server's own accounts, as NTLM with no domain means.
    std::snprintf(workgroup, static_cast<std::size_t>(wglen), "%s", "");
    std::snprintf(user, static_cast<std::size_t>(userlen), "%s", self->user_.c_str());
    std::snprintf(password, static_cast<std::size_t>(pwlen), "%s", self->password_.c_str());
  }

  static int AddCachedServer(SMBCCTX* ctx, SMBCSRV* srv, const char* server, const char* share,
                             const char* workgroup, const char* username) {
    auto* self = static_cast<LibSmbClient*>(LoadedApi()->smbc_getOptionUserData(ctx));
    const int r = self->add_cached_(ctx, srv, server, share, workgroup, username);
    if (r == 0 && share != nullptr) self->connected_share_ = share;
    return r;
  }

  const std::chrono::milliseconds timeout_;
  const SmbApi* api_ = nullptr;
  SMBCCTX* ctx_ = nullptr;
  SMBCFILE* file_ = nullptr;
  smbc_add_cached_srv_fn add_cached_ = nullptr;
  std::string host_;  // numeric address for URLs, IPv6 in brackets
  std::string user_, password_, share_;
  std::string connected_share_;  // set by AddCachedServer during a call
};

}  // namespace

std::unique_ptr<SmbClient> NewSmbClient(std::chrono::milliseconds timeout) {
  return std::make_unique<LibSmbClient>(timeout);
}

}  // namespace printers
