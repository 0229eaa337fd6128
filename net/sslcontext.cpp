/*
 * Builds and manages an OpenSSL context from file names, option sets and mode sets. Its base
 * component loads the library, sends debug output to an optional logger, and turns library and
 * file errors into exceptions. InitContext makes the context if there is none, then runs
 * ConfigureContext, which applies in order the protocol floor, the pass-phrase callback, the key,
 * the certificate, the authorities, the revocation lists, the verify modes, the options, the
 * ciphers and session caching; if any step raises, the context is freed. Files the library reads
 * by name are first opened and checked here, then handed over through the descriptor's own name. A
 * recursive mutex guards the context and its settings, so setters can call loaders that lock
 * again; some setters apply at once to a live context, and the others wait for the next
 * InitContext.
 */
#include "net/sslcontext.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "net/x509.h"
#include "platform/rtl/fileio.h"
#include "platform/rtl/sysutils.h"

namespace net {

namespace fs = std::filesystem;

using Guard = std::lock_guard<std::recursive_mutex>;

// ---------------------------------------------------------------- base

TSslBaseComponent::TSslBaseComponent(rtl::TComponent* owner) : rtl::TComponent(owner) {}

// Marks destruction under way, then releases the library if this component loaded it; FinalizeSsl
// does nothing when InitializeSsl never ran.
TSslBaseComponent::~TSslBaseComponent() {
    BeginDestroy();
    FinalizeSsl();
}

// Registers for free notification on the new logger and drops it on the old one, so Notification
// can clear the pointer if the logger is destroyed first; setting the same logger again changes
// nothing.
void TSslBaseComponent::SetEvqLogger(TEvqLogger* Value) {
    if (FEvqLogger == Value) return;
    if (FEvqLogger) RemoveFreeNotification(FEvqLogger);
    FEvqLogger = Value;
    if (FEvqLogger) FreeNotification(FEvqLogger);
}

// Clears the logger pointer when that logger is going away, so CheckLogOptions and DebugLog never
// reach a freed object.
void TSslBaseComponent::Notification(rtl::TComponent* AComponent, rtl::TOperation Operation) {
    if (Operation == rtl::opRemove && AComponent == FEvqLogger) FEvqLogger = nullptr;
}

// True only when a logger is set and its option mask has a bit of LogOption; with no logger every
// check is false.
bool TSslBaseComponent::CheckLogOptions(TLogOption LogOption) const {
    return FEvqLogger && (FEvqLogger->LogOptions() & LogOption) != 0;
}

void TSslBaseComponent::DebugLog(TLogOption LogOption, const std::string& Msg) {
    if (FEvqLogger) FEvqLogger->DoDebugLog(this, LogOption, Msg);
}

// The flag makes LoadSsl run once per component however many callers ask; FinalizeSsl undoes it.
void TSslBaseComponent::InitializeSsl() {
    if (FSslInitialized) return;
    LoadSsl();
    FSslInitialized = true;
}

// The flag is cleared before UnloadSsl, so a second call, such as the base destructor's after
// DeInitContext, returns at once.
void TSslBaseComponent::FinalizeSsl() {
    if (!FSslInitialized) return;
    FSslInitialized = false;
    UnloadSsl();
}

// Subclasses override this to choose the exception type; this one makes a plain rtl::Exception.
std::exception_ptr TSslBaseComponent::NewError(const std::string& Msg) const {
    return std::make_exception_ptr(rtl::Exception(Msg));
}

// Puts each part on its own line: Msg "A" and Reason "B" give "\r\nA\r\nB\r\n"; an empty Msg gives
// "\r\nB\r\n".
void TSslBaseComponent::RaiseWithReason(const std::string& Msg, const std::string& Reason) const {
    RaiseError(Msg.empty() ? "\r\n" + Reason + "\r\n" : "\r\n" + Msg + "\r\n" + Reason + "\r\n");
}

// FLastSslError receives the code read along with the text; when the queue is not being dumped, it
// is cleared here so the raised error leaves nothing behind.
void TSslBaseComponent::RaiseLastOpenSslError(bool Dump, const std::string& CustomMsg) {
    const std::string reason = OpenSslErrorText(Dump, FLastSslError);
    if (!Dump && f_ERR_clear_error) f_ERR_clear_error();
    RaiseWithReason(CustomMsg, reason);
}

// Without the library's error functions this does nothing. When LogOption is not logged, the queue
// is just emptied; otherwise its text is read with the dump flag set and logged under Where, but
// only if a first error code came back.
void TSslBaseComponent::FlushOpenSslErrors(TLogOption LogOption, const std::string& Where) {
    if (!f_ERR_peek_error) return;
    if (!CheckLogOptions(LogOption)) {
        f_ERR_clear_error();
        return;
    }
    unsigned long first = 0;
    const std::string text = OpenSslErrorText(true, first);
    if (first) DebugLog(LogOption, Where + " " + text);
}

// Opens FileName for reading or replaces it for writing, and wraps the descriptor in a BIO that
// closes it when freed, so the caller owns only the returned BIO. Secret makes a written file 0600
// instead of 0666.
BIO* TSslBaseComponent::OpenFileBioAs(const std::string& FileName, TBioOpenMethode Methode, bool Secret,
                                      bool Dump) {
    if (FileName.empty()) RaiseError("File name not specified");
    f_ERR_clear_error();  // earlier calls' errors are not this file's
    int fd;
    if (Methode == bomRead) {
        // Raises "File not found" for a missing file and a fuller reason for any other failure.
        fd = OpenToRead("File not found ", FileName);
    } else {
        // A new file in the old one's place: an older file's looser mode is
        // not kept for one about to hold a key.
        rtl::TFileFailure why;
        fd = rtl::CreateReplacing(FileName, Secret ? 0600 : 0666, why);
        if (fd < 0) RaiseWithReason("Error on opening file " + SslQuoted(FileName), why.Text());
    }
    // BIO_CLOSE hands the descriptor to the BIO; only when no BIO is made is the descriptor closed
    // here, before raising.
    BIO* bio = f_BIO_new_fd(fd, BIO_CLOSE);
    if (!bio) {
        ::close(fd);
        RaiseLastOpenSslError(Dump, "Error on opening file " + SslQuoted(FileName));
    }
    return bio;
}

// Returns an open descriptor to a regular file or raises. A missing file (ENOENT) gives Text
// followed by the quoted name; any other failure gives the file failure's own text. The stat
// result is not passed on.
int TSslBaseComponent::OpenToRead(const std::string& Text, const std::string& FileName) const {
    rtl::TFileFailure why;
    struct stat st {};
    const int fd = rtl::OpenRegularRead(FileName, st, why);
    if (fd >= 0) return fd;
    if (why.Code == ENOENT) RaiseError(Text + SslQuoted(FileName));
    RaiseWithReason("Error on opening file " + SslQuoted(FileName), why.Text());
}

// Writes Text as the whole new file through rtl::ReplaceFile, with mode 0600 when Secret, and
// raises with the failure's text.
void TSslBaseComponent::SaveFile(const std::string& FileName, const std::string& Text, bool Secret) const {
    if (FileName.empty()) RaiseError("File name not specified");
    rtl::TFileFailure why;
    if (!rtl::ReplaceFile(FileName, Text, Secret ? 0600 : 0666, why))
        RaiseWithReason("Error on opening file " + SslQuoted(FileName), why.Text());
}

// Holds a checked descriptor for as long as the library needs the file; callers keep the object
// alive across the library call so that the /proc name stays valid.
TSslBaseComponent::TLibraryFile::TLibraryFile(const TSslBaseComponent& owner, const std::string& Text,
                                              const std::string& FileName)
    : FHandle(owner.OpenToRead(Text, FileName)) {
    // The library opens files by name; given the descriptor's own name, it
    // reads the file that was checked, and never one put there since.
    const std::string own = "/proc/self/fd/" + std::to_string(FHandle);
    // Falls back to the plain name where the /proc path cannot be read, for example on a system
    // without a /proc file system.
    FName = ::access(own.c_str(), R_OK) == 0 ? own : FileName;
}

// Closes the descriptor, after which the /proc name no longer refers to the file.
TSslBaseComponent::TLibraryFile::~TLibraryFile() { ::close(FHandle); }

// The error_code overload makes a missing or unreadable path return false instead of throwing.
bool TSslBaseComponent::IsDirectory(const std::string& Path) {
    std::error_code ec;
    return fs::is_directory(Path, ec);
}

std::string SslQuoted(const std::string& Name) { return "\"" + Name + "\""; }

bool SslIsIpAddress(const std::string& Host) {
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, Host.c_str(), buf) == 1 || inet_pton(AF_INET6, Host.c_str(), buf) == 1;
}

// Copies the pass phrase with its terminator and returns its length, or 0 when the phrase is empty
// or does not fit: Size 5 takes "abcd" (4 plus the terminator) but not "abcde".
int SslCopyPassPhrase(char* Buf, int Size, const std::string& PassPhrase) {
    const int len = static_cast<int>(PassPhrase.size());
    if (len == 0 || Size < len + 1) return 0;
    std::memcpy(Buf, PassPhrase.c_str(), static_cast<size_t>(len) + 1);
    return len;
}

// ---------------------------------------------------------------- words

namespace {

// Pairs a public option with the library's bit for it; SslOptionsWord ORs together the bits of the
// options present.
struct OptionBit {
    TSslOption option;
    uint64_t bit;
};

// By name: most of these work-arounds are part of the library's normal
// behaviour now (their bit is 0), and the old numbers mean other things.
const OptionBit kOptionBits[] = {
    {sslOpt_CIPHER_SERVER_PREFERENCE, SSL_OP_CIPHER_SERVER_PREFERENCE},
    {sslOpt_MICROSOFT_SESS_ID_BUG, SSL_OP_MICROSOFT_SESS_ID_BUG},
    {sslOpt_NETSCAPE_CHALLENGE_BUG, SSL_OP_NETSCAPE_CHALLENGE_BUG},
    {sslOpt_NETSCAPE_REUSE_CIPHER_CHANGE_BUG, SSL_OP_NETSCAPE_REUSE_CIPHER_CHANGE_BUG},
    {sslOpt_SSLREF2_REUSE_CERT_TYPE_BUG, SSL_OP_SSLREF2_REUSE_CERT_TYPE_BUG},
    {sslOpt_MICROSOFT_BIG_SSLV3_BUFFER, SSL_OP_MICROSOFT_BIG_SSLV3_BUFFER},
    {sslOpt_MSIE_SSLV2_RSA_PADDING, SSL_OP_MSIE_SSLV2_RSA_PADDING},
    {sslOpt_SSLEAY_080_CLIENT_DH_BUG, SSL_OP_SSLEAY_080_CLIENT_DH_BUG},
    {sslOpt_TLS_D5_BUG, SSL_OP_TLS_D5_BUG},
    {sslOpt_TLS_BLOCK_PADDING_BUG, SSL_OP_TLS_BLOCK_PADDING_BUG},
    {sslOpt_TLS_ROLLBACK_BUG, SSL_OP_TLS_ROLLBACK_BUG},
    {sslOpt_DONT_INSERT_EMPTY_FRAGMENTS, SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS},
    {sslOpt_SINGLE_DH_USE, SSL_OP_SINGLE_DH_USE},
    {sslOpt_EPHEMERAL_RSA, SSL_OP_EPHEMERAL_RSA},
    {sslOpt_NO_SSLv2, SSL_OP_NO_SSLv2},
    {sslOpt_NO_SSLv3, SSL_OP_NO_SSLv3},
    {sslOpt_NO_TLSv1, SSL_OP_NO_TLSv1},
    {sslOpt_PKCS1_CHECK_1, SSL_OP_PKCS1_CHECK_1},
    {sslOpt_PKCS1_CHECK_2, SSL_OP_PKCS1_CHECK_2},
    {sslOpt_NETSCAPE_CA_DN_BUG, SSL_OP_NETSCAPE_CA_DN_BUG},
    {sslOpt_NO_SESSION_RESUMPTION_ON_RENEGOTIATION, SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION},
    {sslOpt_NETSCAPE_DEMO_CIPHER_CHANGE_BUG, SSL_OP_NETSCAPE_DEMO_CIPHER_CHANGE_BUG},
};

// Indexed by TSslSessCacheMode, so the enum's order must match this array's order.
const long kSessCacheBits[] = {SSL_SESS_CACHE_CLIENT, SSL_SESS_CACHE_SERVER, SSL_SESS_CACHE_NO_AUTO_CLEAR,
                               SSL_SESS_CACHE_NO_INTERNAL_LOOKUP, SSL_SESS_CACHE_NO_INTERNAL_STORE};

// Indexed by TSslVerifyPeerMode in the same way, so the two orders must match.
const int kVerifyBits[] = {SSL_VERIFY_NONE, SSL_VERIFY_PEER, SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                           SSL_VERIFY_CLIENT_ONCE};

// The lowest protocol version ConfigureContext allows on every context.
const int kMinProtocol = TLS1_2_VERSION;
// ApplySessionCache passes the cache size to the library only when it differs from this value.
const int kDefaultCacheSize = 20480;
// SetSslDefaultSessionIDContext cuts longer values to this many bytes.
const size_t kMaxSessionIdContext = SSL_MAX_SID_CTX_LENGTH;

// Entries in kMethods follow TSslVersionMethod's order. Each holds the function-pointer slot
// filled when the library is loaded and the library's name for that function, which appears in the
// error when the slot is empty.
struct MethodEntry {
    TEvqSslMethodFn* fn;
    const char* name;
};

// TLS requests take the version-flexible methods; the floor of TLS 1.2 is
// set on the context.
const MethodEntry kMethods[] = {
    {&f_SSLv2_method, "SSLv2_method"},
    {&f_SSLv2_client_method, "SSLv2_client_method"},
    {&f_SSLv2_server_method, "SSLv2_server_method"},
    {&f_SSLv3_method, "SSLv3_method"},
    {&f_SSLv3_client_method, "SSLv3_client_method"},
    {&f_SSLv3_server_method, "SSLv3_server_method"},
    {&f_SSLv23_method, "TLS_method"},
    {&f_SSLv23_client_method, "TLS_client_method"},
    {&f_SSLv23_server_method, "TLS_server_method"},
    {&f_SSLv23_method, "TLS_method"},
    {&f_SSLv23_client_method, "TLS_client_method"},
    {&f_SSLv23_server_method, "TLS_server_method"},
};

}  // namespace

// An option whose bit is 0 in this library adds nothing, so a set made only of such options gives
// 0, and ConfigureContext then skips the call.
uint64_t SslOptionsWord(const TSslOptions& Options) {
    uint64_t word = 0;
    for (const OptionBit& o : kOptionBits)
        if (Options.count(o.option)) word |= o.bit;
    return word;
}

// Duplicates cannot change the result, and an empty set gives 0.
long SslSessCacheModeWord(const TSslSessCacheModes& Modes) {
    long word = 0;
    for (TSslSessCacheMode m : Modes) word |= kSessCacheBits[m];
    return word;
}

// An empty set gives 0, which is SSL_VERIFY_NONE.
int SslVerifyModeWord(const TSslVerifyPeerModes& Modes) {
    int word = 0;
    for (TSslVerifyPeerMode m : Modes) word |= kVerifyBits[m];
    return word;
}

// ---------------------------------------------------------------- context

TSslContext::TSslContext(rtl::TComponent* owner) : TSslBaseComponent(owner) {}

// Frees the context while this object can still answer callbacks; the base destructor's
// FinalizeSsl then finds nothing to undo.
TSslContext::~TSslContext() {
    BeginDestroy();
    DeInitContext();
}

// Makes every RaiseError from this class throw ESslContextException.
std::exception_ptr TSslContext::NewError(const std::string& Msg) const {
    return std::make_exception_ptr(ESslContextException(Msg));
}

// A precondition of each loader: they need a context made by InitContext.
void TSslContext::CheckCtx() const {
    if (!FSslCtx) RaiseError("SSL context not initialized");
}


// Rejects values outside the enum range before indexing kMethods. An empty method slot raises with
// its name and the library's name instead of calling a null pointer.
const SSL_METHOD* TSslContext::ChooseMethod() const {
    if (FSslVersionMethod < sslV2 || FSslVersionMethod > sslV23_SERVER) RaiseError("Unknown SslVersionMethod");
    const MethodEntry& m = kMethods[FSslVersionMethod];
    if (!*m.fn)
        RaiseWithReason("Failed to initialize context",
                        std::string(m.name) + " is not available in " + GSSLEAY_DLL_Name);
    return (*m.fn)();
}

// Loads the library, makes the context if there is none and configures it; a second call reuses
// the existing context and applies every setting again.
void TSslContext::InitContext() {
    Guard g(FLock);
    InitializeSsl();
    // Errors left by earlier calls must not pass for this one's.
    f_ERR_clear_error();
    if (!FSslCtx) {
        FSslCtx = f_SSL_CTX_new(ChooseMethod());
        if (!FSslCtx) RaiseLastOpenSslError(false, "Failed to initialize context");
    }
    // Any raise during configuration frees the context, so FSslCtx is either fully configured or
    // null.
    try {
        ConfigureContext();
    } catch (...) {
        // No half-made context survives: the next handshake starts afresh.
        f_SSL_CTX_free(FSslCtx);
        FSslCtx = nullptr;
        throw;
    }
}

// The order matters: the pass-phrase callback is set before the key is loaded, so an encrypted key
// can be read with FSslPassPhrase, and the key is checked against the certificate only when both
// were given.
void TSslContext::ConfigureContext() {
    if (f_SSL_CTX_ctrl(FSslCtx, SSL_CTRL_SET_MIN_PROTO_VERSION, kMinProtocol, nullptr) != 1)
        RaiseLastOpenSslError(false, "Cannot set the lowest protocol version");
    f_SSL_CTX_set_default_passwd_cb(FSslCtx, &PasswordCallBack);
    // The user data is this object, which PasswordCallBack casts back to read the pass phrase.
    f_SSL_CTX_set_default_passwd_cb_userdata(FSslCtx, this);
    // The key before the certificate.
    LoadPKeyFromFile(FSslPrivKeyFile);
    LoadCertFromChainFile(FSslCertFile);
    // The library quietly drops a key that does not fit the certificate.
    if (!FSslPrivKeyFile.empty() && !FSslCertFile.empty() && f_SSL_CTX_check_private_key(FSslCtx) != 1) {
        FlushOpenSslErrors(loSslErr, "SSL_CTX_check_private_key");
        RaiseError("Certificate and private key do not match");
    }
    // Each loader skips an empty name, so settings left unset load nothing.
    LoadVerifyLocations(FSslCAFile, FSslCAPath);
    LoadCrlFromFile(FSslCRLFile);
    LoadCrlFromPath(FSslCRLPath);
    // Also applies FSslVerifyPeer, now that a context exists.
    SetSslVerifyPeerModes(FSslVerifyPeerModes);
    const uint64_t options = SslOptionsWord(FSslOptions);
    if (options != 0) f_SSL_CTX_set_options(FSslCtx, options);
    ApplyCipherList();
    ApplySessionCache();
}

// An empty list raises here; a list the library rejects entirely raises with the library's error
// text.
void TSslContext::ApplyCipherList() {
    if (FSslCipherList.empty()) RaiseError("Cipher list empty");
    if (f_SSL_CTX_set_cipher_list(FSslCtx, FSslCipherList.c_str()) != 1)
        RaiseLastOpenSslError(false, "Error loading cipher list");
}

void TSslContext::ApplySessionCache() {
    long modes = SslSessCacheModeWord(FSslSessionCacheModes);
    // True for the server-only method entries, which never get the client mode added below.
    const bool serverOnly = FSslVersionMethod == sslV2_SERVER || FSslVersionMethod == sslV3_SERVER ||
                            FSslVersionMethod == sslTLS_V1_SERVER || FSslVersionMethod == sslV23_SERVER;
    if (!(modes & (SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_SERVER)) && !serverOnly) {
        // A TLS 1.3 server sends the sessions a client can resume after the
        // handshake; only the client cache mode has the library report them.
        // Reported, not kept: a client never looks sessions up here.
        modes |= SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE;
    }
    // Example: an empty set with the TLS client method gives SSL_SESS_CACHE_CLIENT |
    // SSL_SESS_CACHE_NO_INTERNAL_STORE.
    f_SSL_CTX_set_session_cache_mode(FSslCtx, modes);
    // Decided by the configured set, not by the widened word, so the default client case above
    // still installs the ex data and the remove callback.
    if (!FSslSessionCacheModes.count(sslSESS_CACHE_NO_INTERNAL_STORE)) {
        // Slot 0 carries this object to RemoveCallback; DeInitContext clears it again.
        if (f_SSL_CTX_set_ex_data(FSslCtx, 0, this) != 1) RaiseError("SSL_CTX_set_ex_data failed");
        f_SSL_CTX_sess_set_remove_cb(FSslCtx, &RemoveCallback);
        if (FSslSessionCacheSize != kDefaultCacheSize)
            f_SSL_CTX_sess_set_cache_size(FSslCtx, FSslSessionCacheSize);
    }
    if (FSslSessionCacheModes.count(sslSESS_CACHE_SERVER)) {
        // A timeout of 0 keeps the library's default.
        if (FSslSessionTimeout > 0) f_SSL_CTX_set_timeout(FSslCtx, FSslSessionTimeout);
        if (!FSslDefaultSessionIDContext.empty()) ApplySessionIdContext();
    }
    ApplySessionCallbacks();
}

// The new-session callback serves clients always and servers with their
// cache; the look-up only servers.
void TSslContext::ApplySessionCallbacks() {
    f_SSL_CTX_sess_set_new_cb(FSslCtx, FCallbacks.NewSession);
    f_SSL_CTX_sess_set_get_cb(FSslCtx,
                              FSslSessionCacheModes.count(sslSESS_CACHE_SERVER) ? FCallbacks.GetSession : nullptr);
}

// The value is at most kMaxSessionIdContext bytes because the setter cuts it; an empty value
// passes a null pointer with length 0.
void TSslContext::ApplySessionIdContext() {
    const auto* id = reinterpret_cast<const unsigned char*>(FSslDefaultSessionIDContext.data());
    const unsigned len = static_cast<unsigned>(FSslDefaultSessionIDContext.size());
    if (f_SSL_CTX_set_session_id_context(FSslCtx, len ? id : nullptr, len) != 1)
        RaiseError("ssl_ctx_set_session_id_context failed");
}

// The callbacks and ex data are cleared before the free, so any callback the library makes while
// freeing finds no object and returns; FinalizeSsl runs after the lock is released.
void TSslContext::DeInitContext() {
    {
        Guard g(FLock);
        if (FSslCtx) {
            f_SSL_CTX_set_ex_data(FSslCtx, 0, nullptr);
            f_SSL_CTX_sess_set_remove_cb(FSslCtx, nullptr);
            f_SSL_CTX_sess_set_new_cb(FSslCtx, nullptr);
            f_SSL_CTX_sess_set_get_cb(FSslCtx, nullptr);
            f_SSL_CTX_set_default_passwd_cb(FSslCtx, nullptr);
            f_SSL_CTX_set_default_passwd_cb_userdata(FSslCtx, nullptr);
            f_SSL_CTX_free(FSslCtx);
            FSslCtx = nullptr;
        }
    }
    FinalizeSsl();
}

// Uses one lock shared by every context. Returns 0, meaning no pass phrase, when there is no user
// data or when the phrase is empty or too long for Buf.
int TSslContext::PasswordCallBack(char* Buf, int Size, int RWFlag, void* UserData) {
    std::lock_guard<std::recursive_mutex> g(LockPwdCB);
    const auto* self = static_cast<const TSslContext*>(UserData);
    return self ? SslCopyPassPhrase(Buf, Size, self->FSslPassPhrase) : 0;
}

// Finds its context through ex data slot 0; a context being freed has already cleared that slot,
// so the event is dropped.
void TSslContext::RemoveCallback(SSL_CTX* Ctx, SSL_SESSION* Sess) {
    std::lock_guard<std::recursive_mutex> g(LockRemSessCB);
    auto* self = static_cast<TSslContext*>(f_SSL_CTX_get_ex_data(Ctx, 0));
    if (!self) return;
    if (self->CheckLogOptions(loSslInfo)) self->DebugLog(loSslInfo, "RSCB> Session removed");
    if (self->OnRemoveSession) self->OnRemoveSession(self, Sess);
}

// Beyond the session callbacks, the verify callback stored here is only used the next time
// ApplyVerifyModes sets a new mode.
void TSslContext::SetSocketCallbacks(const TSslSocketCallbacks& Callbacks) {
    Guard g(FLock);
    FCallbacks = Callbacks;
    // A context made before any socket named its callbacks gets them now.
    if (FSslCtx) ApplySessionCallbacks();
}

// Sends Host in the server name extension only when it is a name, never when it is empty or an IP
// literal. When peers are verified, the certificate must match Host: an address is compared with
// the certificate's IP entries, and a name with its host names.
void TSslContext::SetPeerHost(SSL* Ssl, const std::string& Host) {
    Guard g(FLock);
    const bool ip = SslIsIpAddress(Host);
    if (!Host.empty() && !ip &&
        f_SSL_ctrl(Ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(Host.c_str())) != 1)
        RaiseLastOpenSslError(false, "Cannot name the server " + SslQuoted(Host));
    if (!FSslVerifyPeer) return;
    if (Host.empty()) RaiseError("No host name to check the server certificate against");
    X509_VERIFY_PARAM* param = f_SSL_get0_param(Ssl);
    // A wildcard stands for one whole label, never part of one or several.
    f_X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const int ok = ip ? f_X509_VERIFY_PARAM_set1_ip_asc(param, Host.c_str())
                      : f_X509_VERIFY_PARAM_set1_host(param, Host.c_str(), Host.size());
    if (ok != 1) RaiseLastOpenSslError(false, "Cannot check the server certificate for " + SslQuoted(Host));
}

// Adds Cert to the context's trusted store. Returns false for a null or empty certificate, or when
// the store refuses it, after logging or clearing the library's errors.
bool TSslContext::TrustCert(TX509Base* Cert) {
    Guard g(FLock);
    CheckCtx();
    if (!Cert || !Cert->GetX509()) return false;
    if (f_X509_STORE_add_cert(f_SSL_CTX_get_cert_store(FSslCtx), Cert->GetX509()) == 1) return true;
    FlushOpenSslErrors(loSslErr, "TrustCert");
    return false;
}

namespace {

// When the environment variable is set, it wins over the library's built-in default, even if it is
// empty.
std::string DefaultCertSetting(const char* env, const char* fallback) {
    const char* set = std::getenv(env);
    return set ? set : fallback;
}

}  // namespace

// Reports whether the system authorities can be read from their folders alone. It is true when
// there is no readable file to compare with, or when the file holds exactly as many PEM entries as
// the folders hold hashed names, and false when no hashed names are found.
bool SystemAuthoritiesInStep() {
    // What the library reads: a file of authorities, and folders of them
    // under their hashed names ("hhhhhhhh.0", revocation lists "hhhhhhhh.r0").
    const std::string file = DefaultCertSetting(f_X509_get_default_cert_file_env(), f_X509_get_default_cert_file());
    const std::string folders = DefaultCertSetting(f_X509_get_default_cert_dir_env(), f_X509_get_default_cert_dir());
    size_t hashed = 0;
    // Splits the folder list on ':': "/a:/b" gives "/a" then "/b". Empty parts are skipped, and a
    // folder that cannot be opened adds nothing.
    for (size_t from = 0; from <= folders.size();) {
        const size_t colon = std::min(folders.find(':', from), folders.size());
        std::error_code ec;
        if (colon > from)
            for (fs::directory_iterator it(folders.substr(from, colon - from), ec), end; !ec && it != end;
                 it.increment(ec)) {
                const std::string name = it->path().filename().string();
                const size_t dot = name.find('.');
                // The index where the number after the dot starts: "1a2b3c4d.0" gives 9, and
                // "1a2b3c4d.r0" gives 10. A name counts only if its dot is at position 8, the 8
                // characters before it are hex digits, and a non-empty run of decimal digits
                // follows.
                const size_t digits = dot + (dot + 1 < name.size() && name[dot + 1] == 'r' ? 2 : 1);
                hashed += dot == 8 && digits < name.size() &&
                          std::all_of(name.begin(), name.begin() + 8, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }) &&
                          std::all_of(name.begin() + static_cast<long>(digits), name.end(), [](char c) { return c >= '0' && c <= '9'; });
            }
        from = colon + 1;
    }
    if (hashed == 0) return false;
    // The file as the system keeps it: each of its entries under a hashed
    // name too. One added to the file alone makes the counts differ.
    std::string text;
    rtl::TFileFailure why;
    if (!rtl::ReadRegularFile(file, text, why)) return true;  // no file: the folders are all there is
    size_t entries = 0;
    // Counts each "-----BEGIN " marker, whatever kind of entry follows it.
    for (size_t at = text.find("-----BEGIN "); at != std::string::npos; at = text.find("-----BEGIN ", at + 1)) ++entries;
    return entries == hashed;
}

// Loads the configured authorities and then the system's. The optional keeps the checked file open
// until the library has read it by its /proc name.
void TSslContext::LoadVerifyLocations(const std::string& CAFile, const std::string& CAPath) {
    Guard g(FLock);
    CheckCtx();
    const std::optional<TLibraryFile> file =
        CAFile.empty() ? std::nullopt : std::make_optional<TLibraryFile>(*this, "File not found ", CAFile);
    // Checked before the library call so that a missing folder gets its own message.
    if (!CAPath.empty() && !IsDirectory(CAPath)) RaiseError("Directory not found " + SslQuoted(CAPath));
    if ((!CAFile.empty() || !CAPath.empty()) &&
        f_SSL_CTX_load_verify_locations(FSslCtx, file ? file->Name().c_str() : nullptr,
                                        CAPath.empty() ? nullptr : CAPath.c_str()) != 1) {
        FlushOpenSslErrors(loSslErr, "SSL_CTX_load_verify_locations");
        RaiseError("Can't read CA File " + SslQuoted(CAFile) + " or CA Path " + SslQuoted(CAPath));
    }
    // The system's authorities count as well as the context's own. Where
    // their folder holds as many as their file, they are read from the
    // folder as a chain needs one; otherwise every one in the file is read
    // first (tens of milliseconds for each context).
    const bool fromFolder = SystemAuthoritiesInStep();
    if ((fromFolder ? f_SSL_CTX_set_default_verify_dir(FSslCtx) : f_SSL_CTX_set_default_verify_paths(FSslCtx)) != 1)
        RaiseError("Error loading default CA file and/or directory");
}

void TSslContext::LoadCertFromChainFile(const std::string& FileName) {
    Guard g(FLock);
    CheckCtx();
    if (FileName.empty()) return;
    // Opened and checked here; the library reads the file through the descriptor's name while file
    // is alive.
    const TLibraryFile file(*this, "File not found ", FileName);
    if (f_SSL_CTX_use_certificate_chain_file(FSslCtx, file.Name().c_str()) != 1) {
        FlushOpenSslErrors(loSslErr, "SSL_CTX_use_certificate_chain_file");
        RaiseError("Can't read certificate file " + SslQuoted(FileName));
    }
}

// ConfigureContext loads this before the certificate; an encrypted key makes the library ask
// PasswordCallBack for FSslPassPhrase.
void TSslContext::LoadPKeyFromFile(const std::string& FileName) {
    Guard g(FLock);
    CheckCtx();
    if (FileName.empty()) return;
    const TLibraryFile file(*this, "File not found ", FileName);
    if (f_SSL_CTX_use_PrivateKey_file(FSslCtx, file.Name().c_str(), SSL_FILETYPE_PEM) != 1) {
        FlushOpenSslErrors(loSslInfo, "SSL_CTX_use_PrivateKey_file");
        RaiseError("Can't load private key file " + SslQuoted(FileName));
    }
}

namespace {

// Frees a stack of certificates or revocation lists with its items.
struct StackGuard {
    OPENSSL_STACK* stack;
    OPENSSL_sk_freefunc freeItem;
    // Frees the stack on every exit path, raises included; a null stack, or one taken out with
    // std::exchange, is left alone.
    ~StackGuard() {
        if (stack) f_sk_pop_free(stack, freeItem);
    }
};

// Chooses the free function that matches the items LoadStackFromInfoFile copies for the given
// mode.
OPENSSL_sk_freefunc itemFree(TInfoExtractMode mode) {
    return mode == emCert ? reinterpret_cast<OPENSSL_sk_freefunc>(f_X509_free)
                          : reinterpret_cast<OPENSSL_sk_freefunc>(f_X509_CRL_free);
}

// Never asks on the terminal for the pass phrase of an item in a file.
int noPassPhrase(char*, int, int, void*) { return 0; }

}  // namespace

// Raises when the file is missing, is not a regular file, or holds no revocation list. A list the
// store refuses is logged or cleared, and the rest are still added.
void TSslContext::LoadCrlFromFile(const std::string& FileName) {
    Guard g(FLock);
    CheckCtx();
    if (FileName.empty()) return;
    ::close(OpenToRead("CRL file not found ", FileName));
    // The stack guard frees the copied lists after the loop; the store keeps its own references.
    StackGuard crls{LoadStackFromInfoFile(FileName, emCRL), itemFree(emCRL)};
    if (!crls.stack || f_sk_num(crls.stack) <= 0) RaiseError("Error on reading CRL file " + SslQuoted(FileName));
    X509_STORE* store = f_SSL_CTX_get_cert_store(FSslCtx);
    if (!store) RaiseError("Error on opening store");
    for (int i = 0; i < f_sk_num(crls.stack); ++i)
        if (f_X509_STORE_add_crl(store, static_cast<X509_CRL*>(f_sk_value(crls.stack, i))) != 1)
            FlushOpenSslErrors(loSslErr, "X509_STORE_add_crl");
}

// Loads every regular file in the folder in sorted path order, so the result does not depend on
// the order the folder lists its files; any file without a revocation list raises and stops the
// rest.
void TSslContext::LoadCrlFromPath(const std::string& Path) {
    Guard g(FLock);
    CheckCtx();
    if (Path.empty()) return;
    if (!IsDirectory(Path)) RaiseError("CRL directory not found " + SslQuoted(Path));
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::directory_iterator it(Path, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) files.push_back(it->path().string());
    // An error while listing the folder raises with the system's message.
    if (ec) RaiseWithReason("Error on opening directory " + SslQuoted(Path), ec.message());
    std::sort(files.begin(), files.end());
    // Re-enters the recursive lock through LoadCrlFromFile.
    for (const std::string& f : files) LoadCrlFromFile(f);
}

// Adds the certificate's subject to the list of authorities offered to clients when a certificate
// is requested; TX509Base reads the file by name after the check above.
void TSslContext::AddClientCAFromFile(const std::string& FileName) {
    Guard g(FLock);
    CheckCtx();
    if (FileName.empty()) return;
    ::close(OpenToRead("Certificate file not found ", FileName));
    TX509Base cert;
    cert.LoadFromPemFile(FileName);
    if (f_SSL_CTX_add_client_CA(FSslCtx, cert.GetX509()) != 1) {
        FlushOpenSslErrors(loSslErr, "SSL_CTX_add_client_CA");
        RaiseError("Can't load client CA file " + SslQuoted(FileName));
    }
}

// Replaces the context's list of client authority names with the names read from the file; the
// context takes the list over.
void TSslContext::SetClientCAListFromFile(const std::string& FileName) {
    Guard g(FLock);
    CheckCtx();
    if (FileName.empty()) return;
    const TLibraryFile file(*this, "Certificate file not found ", FileName);
    STACK_OF(X509_NAME)* names = f_SSL_load_client_CA_file(file.Name().c_str());
    if (!names) {
        FlushOpenSslErrors(loSslErr, "SSL_load_client_CA_file");
        RaiseError("Error on reading certificate file " + SslQuoted(FileName));
    }
    f_SSL_CTX_set_client_CA_list(FSslCtx, names);
}

// Makes sure the library is loaded before its BIO functions are used.
BIO* TSslContext::OpenFileBio(const std::string& FileName, TBioOpenMethode Methode) {
    InitializeSsl();
    return OpenFileBioAs(FileName, Methode, false, false);
}

// Returns a new stack of copies of either the certificates or the revocation lists in a PEM file,
// owned by the caller. Returns null when the file has no entries; a file holding only entries of
// the other kind gives an empty stack.
OPENSSL_STACK* TSslContext::LoadStackFromInfoFile(const std::string& FileName, TInfoExtractMode Mode) {
    BIO* bio = OpenFileBio(FileName, bomRead);
    // noPassPhrase keeps an encrypted entry from prompting on the terminal.
    STACK_OF(X509_INFO)* infos = f_PEM_X509_INFO_read_bio(bio, nullptr, &noPassPhrase, nullptr);
    f_BIO_free(bio);
    auto* items = reinterpret_cast<OPENSSL_STACK*>(infos);
    if (!items) RaiseLastOpenSslError(false, "Error reading info file " + SslQuoted(FileName));
    StackGuard itemsGuard{items, reinterpret_cast<OPENSSL_sk_freefunc>(f_X509_INFO_free)};
    if (f_sk_num(items) <= 0) return nullptr;
    StackGuard out{f_sk_new_null(), itemFree(Mode)};
    if (!out.stack) RaiseError("Error creating Stack");
    for (int i = 0; i < f_sk_num(items); ++i) {
        const auto* info = static_cast<const X509_INFO*>(f_sk_value(items, i));
        void* copy = nullptr;
        if (Mode == emCert && info->x509) copy = f_X509_dup(info->x509);
        if (Mode == emCRL && info->crl) copy = f_X509_CRL_dup(info->crl);
        // On a failed push, the copy is freed here because the stack never took it.
        if (copy && f_sk_push(out.stack, copy) <= 0) {
            itemFree(Mode)(copy);
            RaiseError("Error creating Stack");
        }
    }
    // Takes the stack out of its guard so it is not freed on return.
    return std::exchange(out.stack, nullptr);
}

// ---------------------------------------------------------------- properties

void TSslContext::SetSslCertFile(const std::string& Value) {
    Guard g(FLock);
    if (Value == FSslCertFile) return;
    FSslCertFile = Value;
    // A live context loads the new chain at once; an empty name loads nothing into it.
    if (FSslCtx) LoadCertFromChainFile(Value);
}

void TSslContext::SetSslPassPhrase(const std::string& Value) {
    Guard g(FLock);
    FSslPassPhrase = Value;
}

void TSslContext::SetSslPrivKeyFile(const std::string& Value) {
    Guard g(FLock);
    if (Value == FSslPrivKeyFile) return;
    FSslPrivKeyFile = Value;
    // A live context loads the new key at once; its match with the certificate is checked only by
    // ConfigureContext.
    if (FSslCtx) LoadPKeyFromFile(Value);
}

void TSslContext::SetSslCAFile(const std::string& Value) {
    Guard g(FLock);
    if (Value == FSslCAFile) return;
    FSslCAFile = Value;
    // Reloads both locations; the library adds them to what the store already holds.
    if (FSslCtx) LoadVerifyLocations(FSslCAFile, FSslCAPath);
}

void TSslContext::SetSslCAPath(const std::string& Value) {
    Guard g(FLock);
    if (Value == FSslCAPath) return;
    FSslCAPath = Value;
    if (FSslCtx) LoadVerifyLocations(FSslCAFile, FSslCAPath);
}

void TSslContext::SetSslCRLFile(const std::string& Value) {
    Guard g(FLock);
    // Stored only; revocation lists are read at the next InitContext.
    FSslCRLFile = Value;
}

void TSslContext::SetSslCRLPath(const std::string& Value) {
    Guard g(FLock);
    FSslCRLPath = Value;
}

void TSslContext::SetSslVerifyPeer(bool Value) {
    Guard g(FLock);
    if (Value == FSslVerifyPeer) return;
    FSslVerifyPeer = Value;
    // Takes effect at once on a live context.
    ApplyVerifyModes();
}

TSslOptions TSslContext::SslOptions() {
    Guard g(FLock);
    return FSslOptions;
}

void TSslContext::SetSslOptions(const TSslOptions& Value) {
    Guard g(FLock);
    FSslOptions = Value;
}

TSslVerifyPeerModes TSslContext::SslVerifyPeerModes() {
    Guard g(FLock);
    return FSslVerifyPeerModes;
}

// The mode word is recomputed only when the set changes, but it is applied on every call.
void TSslContext::SetSslVerifyPeerModes(const TSslVerifyPeerModes& Value) {
    Guard g(FLock);
    if (Value != FSslVerifyPeerModes) {
        FSslVerifyMode = SslVerifyModeWord(Value);
        FSslVerifyPeerModes = Value;
    }
    ApplyVerifyModes();
}

// With verification off, the mode is NONE and the depth 0. With it on, the mode, callback and
// depth are set only when the context's mode differs from FSslVerifyMode, so a context already at
// that mode keeps its callback and depth.
void TSslContext::ApplyVerifyModes() {
    if (!FSslCtx) return;
    if (!FSslVerifyPeer) {
        f_SSL_CTX_set_verify(FSslCtx, SSL_VERIFY_NONE, nullptr);
        f_SSL_CTX_set_verify_depth(FSslCtx, 0);
    } else if (f_SSL_CTX_get_verify_mode(FSslCtx) != FSslVerifyMode) {
        f_SSL_CTX_set_verify(FSslCtx, FSslVerifyMode, FCallbacks.Verify);
        f_SSL_CTX_set_verify_depth(FSslCtx, FSslVerifyDepth);
    }
}

TSslSessCacheModes TSslContext::SslSessionCacheModes() {
    Guard g(FLock);
    return FSslSessionCacheModes;
}

void TSslContext::SetSslSessionCacheModes(const TSslSessCacheModes& Value) {
    Guard g(FLock);
    // Stored only; ApplySessionCache reads it at the next InitContext.
    FSslSessionCacheModes = Value;
}

void TSslContext::SetSslCipherList(const std::string& Value) {
    Guard g(FLock);
    FSslCipherList = Value;
}

void TSslContext::SetSslVersionMethod(TSslVersionMethod Value) {
    Guard g(FLock);
    // ChooseMethod reads this only when InitContext makes a new context; an existing context keeps
    // its method.
    FSslVersionMethod = Value;
}

void TSslContext::SetSslSessionTimeout(unsigned Value) {
    Guard g(FLock);
    FSslSessionTimeout = Value;
}

void TSslContext::SetSslSessionCacheSize(int Value) {
    Guard g(FLock);
    // Stored only; a size equal to kDefaultCacheSize is never passed to the library.
    FSslSessionCacheSize = Value;
}

void TSslContext::SetSslDefaultSessionIDContext(const std::string& Value) {
    Guard g(FLock);
    // The value is cut before the comparison, so two values that agree in their first
    // kMaxSessionIdContext bytes count as equal.
    const std::string cut = Value.substr(0, kMaxSessionIdContext);
    if (cut == FSslDefaultSessionIDContext) return;
    FSslDefaultSessionIDContext = cut;
    // A live context gets the value at once, even without the server cache mode that
    // ConfigureContext requires before applying it.
    if (FSslCtx) ApplySessionIdContext();
}

}  // namespace net
