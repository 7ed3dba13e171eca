/*
 * Serves the site's state over HTTP or HTTPS with httplib. The constructor loads the files, sets
 * the limits and binds the port; Start then runs the listening loop on thread_, and the destructor
 * ends it. One pre-routing handler takes every request httplib hands it: RequestOf converts it,
 * Guard may refuse it, Route answers it from a fresh state, and Answer writes the reply. The
 * handler runs on the pool's workers, so the state source must bear calls from several threads at
 * once.
 */
#include "tools/drvhost/web/web_server.h"

#include <httplib.h>
#include <openssl/pem.h>

#include <optional>

#include "tools/common/command_line.h"
#include "tools/drvhost/config/bounded_file.h"
#include "tools/drvhost/web/basic_auth.h"
#include "tools/drvhost/web/http_router.h"

namespace drvhost {
namespace {

constexpr std::size_t kMaxPayloadBytes = 1024;  // GET and HEAD carry no body

// These deleters let unique_ptr release the OpenSSL objects on every way out, the throws in
// TlsServer included.
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

// The BIO reads from `bytes` without copying them, so the string must outlive it. The callers
// below use the BIO within one expression, while the file's bytes are still in scope.
std::unique_ptr<BIO, BioFree> MemoryBio(const std::string& bytes) {
    return std::unique_ptr<BIO, BioFree>(
        BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

// Both files are parsed here, before httplib sees them, so that the error can name the file that
// is wrong. What is_valid finds afterwards is then reported as a mismatch of the two. The TLS
// context takes its own references, so x509 and pkey may be freed on return.
std::unique_ptr<httplib::Server> TlsServer(const HttpSettings& settings) {
    const FileBytes cert = ReadBoundedFile(settings.certFile, "http certFile", kCertFileLimit);
    const FileBytes key = ReadBoundedFile(settings.keyFile, "http keyFile", kKeyFileLimit);
    std::unique_ptr<X509, X509Free> x509(
        PEM_read_bio_X509(MemoryBio(cert.bytes).get(), nullptr, nullptr, nullptr));
    if (!x509) {
        throw tools::UsageError("http certFile " + settings.certFile + ": not a PEM certificate");
    }
    std::unique_ptr<EVP_PKEY, KeyFree> pkey(
        PEM_read_bio_PrivateKey(MemoryBio(key.bytes).get(), nullptr, nullptr, nullptr));
    if (!pkey) {
        throw tools::UsageError("http keyFile " + settings.keyFile +
                                ": not a PEM private key without a passphrase");
    }
    auto server = std::make_unique<httplib::SSLServer>(x509.get(), pkey.get());
    if (!server->is_valid()) {
        throw tools::UsageError("http certFile " + settings.certFile + " and keyFile " +
                                settings.keyFile + ": the key does not fit the certificate");
    }
    return server;
}

// Splits the target at its first question mark and decodes nothing: "/a?b=1?c" gives the path "/a"
// and the query "b=1?c". Without a question mark the whole target is the path and the query stays
// empty.
HttpRequest RequestOf(const httplib::Request& request) {
    HttpRequest out;
    out.method = request.method;
    const std::size_t question = request.target.find('?');
    out.path = request.target.substr(0, question);
    if (question != std::string::npos) out.query = request.target.substr(question + 1);
    for (const auto& [name, value] : request.headers) {
        // HTTP header names ignore case, so they are stored in lower case, and Guard can look up
        // "authorization" however the client wrote it. When a header is repeated, the last one
        // visited stays.
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        out.headers[lower] = value;
    }
    return out;
}

void Answer(const HttpReply& reply, httplib::Response& response) {
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) response.set_header(name, value);
    response.set_header("Cache-Control", "no-store");
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_content(reply.body, reply.contentType);
}

}  // namespace

// Basic authentication, when the site asks for it.
class WebServer::Guard {
public:
    explicit Guard(BasicAuth auth) : auth_(std::move(auth)) {}

    // Returns the reply to send instead of the page, or nothing when the request may go on. A
    // request without the header is passed to Allows as nullopt, which keeps it apart from one
    // with an empty header.
    std::optional<HttpReply> Refuse(const HttpRequest& request) const {
        const auto header = request.headers.find("authorization");
        if (auth_.Allows(header == request.headers.end() ? std::nullopt
                                                         : std::optional(header->second))) {
            return std::nullopt;
        }
        HttpReply reply = ErrorReply(401, "authentication required");
        // This header makes a browser ask for a name and password; the charset tells it to send
        // them as UTF-8.
        reply.headers["WWW-Authenticate"] = "Basic realm=\"drvhost\", charset=\"UTF-8\"";
        return reply;
    }

private:
    BasicAuth auth_;
};

// `members` is kept by reference and must outlive the server; the settings, the state source and
// `say` are kept as copies.
WebServer::WebServer(const HttpSettings& settings, const MemberDescription& members,
                     StateSource state, const Say& say)
    : settings_(settings), members_(members), state_(std::move(state)), say_(say) {
    if (!settings.usersFile.empty()) {
        // Without a users file guard_ stays null, and the handler below skips the check.
        guard_ = std::make_unique<Guard>(BasicAuth::Load(settings.usersFile));
        if (settings.certFile.empty() && !IsLoopbackAddress(settings.address)) {
            say("warning: http basic authentication without TLS on " + settings.address +
                ": passwords cross the network in clear; set certFile and keyFile");
        }
    }
    server_ = settings.certFile.empty() ? std::make_unique<httplib::Server>() : TlsServer(settings);
    // httplib calls this when it starts to listen, and it owns and deletes the pool returned.
    server_->new_task_queue = [] { return new httplib::ThreadPool(kHttpWorkers); };
    server_->set_read_timeout(kHttpTimeoutSeconds, 0);
    server_->set_write_timeout(kHttpTimeoutSeconds, 0);
    server_->set_idle_interval(0, 0);
    server_->set_keep_alive_timeout(kHttpTimeoutSeconds);
    server_->set_keep_alive_max_count(1000);
    server_->set_payload_max_length(kMaxPayloadBytes);
    // Returning Handled for each request keeps httplib's own routing out of it, so unknown paths
    // and methods reach Route too. The captured `this` stays valid because a WebServer can be
    // neither copied nor moved.
    server_->set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response) {
            const HttpRequest in = RequestOf(request);
            std::optional<HttpReply> refused;
            if (guard_) refused = guard_->Refuse(in);
            // The state source is called only for a request that was not refused.
            Answer(refused ? *refused : Route(in, state_(), members_), response);
            return httplib::Server::HandlerResponse::Handled;
        });
    // Port 0 lets the system pick a free port, and port_ then holds the one it picked. A failed
    // bind to a fixed port becomes -1, so one check covers both cases. Binding here, before the
    // thread exists, brings the error to the caller and makes Port() usable before Start.
    port_ = settings.port == 0
                ? server_->bind_to_any_port(settings.address)
                : (server_->bind_to_port(settings.address, settings.port) ? settings.port : -1);
    if (port_ <= 0) {
        throw tools::UsageError("http: cannot listen on " + settings.address + " port " +
                                std::to_string(settings.port) +
                                " (in use, or not an address "
                                "of this machine)");
    }
}

// stop() makes listen_after_bind return, which lets the join finish. The join must come before the
// members go, since the handler uses guard_, state_ and members_. If Start was never called there
// is no thread to join.
WebServer::~WebServer() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

void WebServer::Start() {
    const bool ipv6 = settings_.address.find(':') != std::string::npos;
    say_(std::string("http: serving on ") + (settings_.certFile.empty() ? "http" : "https") +
         "://" + (ipv6 ? "[" + settings_.address + "]" : settings_.address) + ":" +
         std::to_string(port_) + "/");
    // Call Start once only: assigning to a std::thread that is still joinable terminates the
    // program.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
}

}  // namespace drvhost
