/*
 * Serves the eSCL protocol over HTTP with libmicrohttpd, running one daemon per listen address. A
 * connection is first checked against the allowed ranges; then onRequest gathers the body over
 * several calls, routeFor turns method and path into a route, and answer calls the ShareScanner
 * and queues the reply. The per-request state is created on the first call and freed in
 * onCompleted. Each connection has its own thread, so a client waiting for a page does not hold up
 * the others.
 */
#include "share/ShareServer.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/TerminalText.h"
#include "share/EsclScanSettings.h"

namespace rq::share {
namespace {

constexpr const char* kXmlType = "text/xml";
// The icon clients show beside the scanner's name.
constexpr const char* kIconSvg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" viewBox=\"0 0 64 64\">"
    "<rect x=\"6\" y=\"22\" width=\"52\" height=\"26\" rx=\"4\" fill=\"#5a6b7d\"/>"
    "<rect x=\"10\" y=\"18\" width=\"44\" height=\"6\" rx=\"2\" fill=\"#8fa3b8\"/>"
    "<rect x=\"12\" y=\"36\" width=\"40\" height=\"3\" fill=\"#9fe0ff\"/></svg>";

// One request's state across libmicrohttpd's calls: the body as it arrives.
struct Request {
    // Never grows past kMaxScanSettingsBytes; only the ScanJobs route reads it.
    std::string body;
    // The body passed the limit while arriving and was thrown away, so the ScanJobs route must
    // refuse it instead of parsing an empty text.
    bool tooLarge = false;
    // Set once a reply has been chosen, so that later calls for the same request do not queue a
    // second one.
    bool answered = false;
};

MHD_Result send(MHD_Connection* connection, unsigned status, const std::string& body, const char* type,
                const std::vector<std::pair<const char*, std::string>>& headers = {}) {
    // The library must copy the body, because callers pass temporaries that are gone before the
    // reply is sent.
    MHD_Response* response = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                                             MHD_RESPMEM_MUST_COPY);
    if (response == nullptr)
        return MHD_NO;
    // A null type is for replies without a body, such as the 201 and the answer to DELETE.
    if (type != nullptr)
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    for (const auto& [name, value] : headers)
        MHD_add_response_header(response, name, value.c_str());
    const MHD_Result result = MHD_queue_response(connection, status, response);
    // Gives up only our reference; a queued response is kept by the library until it has been
    // sent.
    MHD_destroy_response(response);
    return result;
}

// Error bodies are fixed texts of ours, plain text: nothing a client sent is echoed back.
MHD_Result sendText(MHD_Connection* connection, unsigned status, const std::string& text,
                    const std::vector<std::pair<const char*, std::string>>& headers = {}) {
    return send(connection, status, text + "\n", "text/plain; charset=utf-8", headers);
}

// "http://ADDR:PORT" of the local end the client reached: never a name, never the Host header.
std::string baseUrlOf(MHD_Connection* connection) {
    // Asking the socket gives the address this client really reached, even when the daemon listens
    // on a wildcard address. If that fails, a loopback URL without a port is returned.
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (info == nullptr || getsockname(info->connect_fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return "http://127.0.0.1";
    char text[INET6_ADDRSTRLEN] = {};
    if (local.ss_family == AF_INET6) {
        const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&local);
        if (IN6_IS_ADDR_V4MAPPED(&sin6->sin6_addr)) {
            inet_ntop(AF_INET, &sin6->sin6_addr.s6_addr[12], text, sizeof text);
            return "http://" + std::string(text) + ":" + std::to_string(ntohs(sin6->sin6_port));
        }
        inet_ntop(AF_INET6, &sin6->sin6_addr, text, sizeof text);
        std::string host = "[" + std::string(text);
        if (sin6->sin6_scope_id != 0)
            host += "%25" + std::to_string(sin6->sin6_scope_id);
        return "http://" + host + "]:" + std::to_string(ntohs(sin6->sin6_port));
    }
    const auto* sin = reinterpret_cast<const sockaddr_in*>(&local);
    inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
    return "http://" + std::string(text) + ":" + std::to_string(ntohs(sin->sin_port));
}

// Runs once per request, after the whole body has arrived. The scanner's result codes are HTTP
// statuses already, so this mostly picks the text and headers that go with them.
MHD_Result answer(ShareServer& server, MHD_Connection* connection, const EsclRoute& route, const Request& request) {
    ShareScanner& scanner = server.scanner();
    switch (route.kind) {
    case EsclRoute::Kind::NotFound: return sendText(connection, MHD_HTTP_NOT_FOUND, "Not found.");
    case EsclRoute::Kind::MethodNotAllowed:
        return sendText(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "Method not allowed.");
    case EsclRoute::Kind::Root:
        return send(connection, MHD_HTTP_OK,
                    "RQ Scan is sharing the scanner " + server.name() +
                        " here.\nScan from it with any eSCL "
                        "(driverless) client at " +
                        baseUrlOf(connection) + "/eSCL\n",
                    "text/plain; charset=utf-8");
    case EsclRoute::Kind::Icon: return send(connection, MHD_HTTP_OK, kIconSvg, "image/svg+xml");
    case EsclRoute::Kind::Capabilities:
        return send(connection, MHD_HTTP_OK, capabilitiesXml(scanner.capabilities(), baseUrlOf(connection)), kXmlType);
    case EsclRoute::Kind::Status: return send(connection, MHD_HTTP_OK, statusXml(scanner.status()), kXmlType);
    case EsclRoute::Kind::ScanJobs: {
        // Tested before parsing, since an oversized body has been cleared by now.
        if (request.tooLarge)
            return sendText(connection, MHD_HTTP_CONTENT_TOO_LARGE, "The scan settings are too large.");
        const ScanSettingsReading reading = readScanSettings(request.body);
        if (!reading.settings) {
            std::fprintf(stderr, "rqscan-share: refused scan settings: %s\n", reading.error.c_str());
            return sendText(connection, MHD_HTTP_BAD_REQUEST,
                            "The scan settings could not be read: " + reading.error + ".");
        }
        const PostResult posted = scanner.startJob(*reading.settings);
        // The Location header is how the client learns the job's URL; its later requests for pages
        // and its DELETE are built on it.
        if (posted.httpStatus == 201) {
            std::fprintf(stderr, "rqscan-share: job %s started\n", posted.jobId.c_str());
            return send(connection, MHD_HTTP_CREATED, "", nullptr,
                        {{MHD_HTTP_HEADER_LOCATION, baseUrlOf(connection) + jobPath(posted.jobId)}});
        }
        // Busy is temporary, so the client is told to retry in 5 seconds. Other refusals, such as
        // 409 for settings the scanner cannot do, carry no retry hint.
        if (posted.httpStatus == 503)
            return sendText(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "The scanner is busy: " + posted.message + ".",
                            {{MHD_HTTP_HEADER_RETRY_AFTER, "5"}});
        return sendText(connection, posted.httpStatus, "The scanner cannot do that: " + posted.message + ".");
    }
    case EsclRoute::Kind::NextDocument: {
        // May block this connection's thread for up to the scanner's documentWait.
        const DocumentResult document = scanner.nextDocument(route.jobId);
        // The page is on its way, so the retry hint is shorter than for a busy scanner. A 404
        // below means that no more pages will come, which is how a client knows the job is done.
        if (document.httpStatus == 503)
            return sendText(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "The page is still being scanned.",
                            {{MHD_HTTP_HEADER_RETRY_AFTER, "1"}});
        if (document.httpStatus != 200)
            return sendText(connection, document.httpStatus,
                            document.httpStatus == 404 ? "No more documents." : "The document could not be read.");
        // On success the response owns the descriptor and closes it when it is destroyed, so it
        // must not be closed here as well. Only when no response could be made is it still ours to
        // close.
        MHD_Response* response = MHD_create_response_from_fd(document.size, document.fd);
        if (response == nullptr) {
            close(document.fd);
            return MHD_NO;
        }
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, mimeType(document.format));
        const MHD_Result result = MHD_queue_response(connection, MHD_HTTP_OK, response);
        MHD_destroy_response(response);
        return result;
    }
    case EsclRoute::Kind::ImageInfo: {
        EsclImageInfo info;
        if (scanner.scanImageInfo(route.jobId, info) != 200)
            return sendText(connection, MHD_HTTP_NOT_FOUND, "No such job.");
        return send(connection, MHD_HTTP_OK, scanImageInfoXml(info), kXmlType);
    }
    // A job that is already over also gives 200, so a client tidying up after its last page gets
    // no error.
    case EsclRoute::Kind::Job:
        if (scanner.cancelJob(route.jobId) != 200)
            return sendText(connection, MHD_HTTP_NOT_FOUND, "No such job.");
        std::fprintf(stderr, "rqscan-share: job %s deleted by its client\n", route.jobId.c_str());
        return send(connection, MHD_HTTP_OK, "", nullptr);
    }
    return sendText(connection, MHD_HTTP_NOT_FOUND, "Not found.");
}

// The library calls this several times per request: first with the headers only and no state, then
// once for each piece of the body, and finally with an upload size of 0, when the answer is due.
MHD_Result onRequest(void* context, MHD_Connection* connection, const char* url, const char* method,
                     const char* /*version*/, const char* uploadData, size_t* uploadSize, void** requestState) {
    auto& server = *static_cast<ShareServer*>(context);
    auto* request = static_cast<Request*>(*requestState);
    if (request == nullptr) {
        // Owned through *requestState from here on and deleted in onCompleted.
        request = new Request;
        *requestState = request;
        // A body announced too large is refused before a byte of it is read.
        const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
        // More than nine characters is refused by length alone, so the number converted is at most
        // 999999999 and cannot overflow. A body sent without this header is caught by the running
        // count below.
        if (length != nullptr &&
            (std::strlen(length) > 9 || std::strtoull(length, nullptr, 10) > kMaxScanSettingsBytes)) {
            request->answered = true;
            return sendText(connection, MHD_HTTP_CONTENT_TOO_LARGE, "The request body is too large.");
        }
        return MHD_YES;
    }
    // Setting *uploadSize to 0 below tells the library that the whole piece was consumed;
    // returning without queuing a reply asks for the next one.
    if (*uploadSize > 0) {
        // Past the limit the rest is read and dropped, so the client gets to read the refusal
        // (a connection closed on unread data is reset, answer and all).
        if (!request->answered && !request->tooLarge) {
            // Checked before appending, so the buffer stays within the limit. A body of exactly
            // kMaxScanSettingsBytes is still accepted.
            if (request->body.size() + *uploadSize > kMaxScanSettingsBytes) {
                request->tooLarge = true;
                request->body.clear();
                // Returns the memory at once instead of holding it while the rest of the upload is
                // drained.
                request->body.shrink_to_fit();
            } else {
                request->body.append(uploadData, *uploadSize);
            }
        }
        *uploadSize = 0;
        return MHD_YES;
    }
    // An early refusal has already been queued for this request.
    if (request->answered)
        return MHD_YES;
    request->answered = true;
    const EsclRoute route = routeFor(method != nullptr ? method : "", url != nullptr ? url : "");
    return answer(server, connection, route, *request);
}

// The counterpart of the new in onRequest, run when a request ends, whether or not it was
// answered. Deleting a null state is harmless.
void onCompleted(void*, MHD_Connection*, void** requestState, MHD_RequestTerminationCode) {
    delete static_cast<Request*>(*requestState);
    *requestState = nullptr;
}

// Returning MHD_NO drops the connection before any HTTP is read, so a client outside the ranges
// gets no error page.
MHD_Result onAccept(void* context, const sockaddr* address, socklen_t) {
    return static_cast<ShareServer*>(context)->allowed(address) ? MHD_YES : MHD_NO;
}

} // namespace

// A pure function of method and path, with no access to the scanner: it checks that a job id is
// well formed, not that the job exists.
EsclRoute routeFor(std::string_view method, std::string_view path) {
    EsclRoute route;
    using Kind = EsclRoute::Kind;
    // One trailing slash is ignored, so "/eSCL/ScannerStatus/" equals "/eSCL/ScannerStatus"; the
    // size test keeps "/" itself intact.
    if (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    // Called once the path is known, so a wrong method gives MethodNotAllowed rather than
    // NotFound. The comparison is exact: HEAD on a GET path is refused as well.
    auto only = [&](std::string_view wanted, Kind kind) {
        route.kind = method == wanted ? kind : Kind::MethodNotAllowed;
        return route;
    };
    if (path == "/" || path.empty())
        return only("GET", Kind::Root);
    if (path == "/eSCL/icon.svg")
        return only("GET", Kind::Icon);
    if (path == "/eSCL/ScannerCapabilities")
        return only("GET", Kind::Capabilities);
    if (path == "/eSCL/ScannerStatus")
        return only("GET", Kind::Status);
    if (path == "/eSCL/ScanJobs")
        return only("POST", Kind::ScanJobs);
    constexpr std::string_view jobs = "/eSCL/ScanJobs/";
    // From here on, returning the route untouched means that the path matched nothing.
    if (!path.starts_with(jobs))
        return route;
    std::string_view rest = path.substr(jobs.size());
    const size_t slash = rest.find('/');
    // Without a slash, find gives npos and substr takes the whole rest, so "ID" and
    // "ID/NextDocument" both yield ID.
    const std::string_view id = rest.substr(0, slash);
    if (!isJobId(std::string(id)))
        return route;
    route.jobId = std::string(id);
    // The bare job URL accepts only DELETE; pages and image details are read from the paths below
    // it.
    if (slash == std::string_view::npos)
        return only("DELETE", Kind::Job);
    const std::string_view what = rest.substr(slash + 1);
    if (what == "NextDocument")
        return only("GET", Kind::NextDocument);
    if (what == "ScanImageInfo")
        return only("GET", Kind::ImageInfo);
    // The id was stored before the last part was known; clearing it keeps an unmatched route from
    // carrying a job id.
    route.jobId.clear();
    return route;
}

// Only stores the settings; nothing listens until start(). The scanner must outlive this server,
// because connection threads call it until stop() has returned.
ShareServer::ShareServer(ShareScanner& scanner, std::vector<ListenAddress> listen, int port,
                         std::vector<AddressRange> allow, std::string name)
    : scanner_(scanner),
      listen_(std::move(listen)),
      port_(port),
      allow_(std::move(allow)),
      name_(std::move(name)) {}

ShareServer::~ShareServer() {
    stop();
}

// An empty list admits everyone; otherwise one matching range is enough and their order does not
// matter.
bool ShareServer::allowed(const sockaddr* client) const {
    if (allow_.empty())
        return true;
    for (const AddressRange& range : allow_)
        if (rangeContains(range, client))
            return true;
    return false;
}

// All or nothing: if one address cannot be opened, the daemons already started are stopped again
// and error says which address failed.
bool ShareServer::start(std::string& error) {
    for (ListenAddress& address : listen_) {
        // The port goes into the socket address itself, because with MHD_OPTION_SOCK_ADDR the
        // library binds to that address and not to its port argument.
        const bool v6 = address.address.ss_family == AF_INET6;
        if (v6)
            reinterpret_cast<sockaddr_in6*>(&address.address)->sin6_port = htons(uint16_t(port_));
        else
            reinterpret_cast<sockaddr_in*>(&address.address)->sin_port = htons(uint16_t(port_));
        // A thread per connection is what allows nextDocument to block inside a handler.
        unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL;
        if (v6)
            flags |= MHD_USE_IPv6;
        // The options are a variadic list of tags and values ended by MHD_OPTION_END. The compiler
        // cannot check the types, so each value must have the type its tag expects, hence 60u for
        // the timeout in seconds.
        MHD_Daemon* daemon = MHD_start_daemon(
            flags, uint16_t(port_), &onAccept, this, &onRequest, this, MHD_OPTION_SOCK_ADDR,
            reinterpret_cast<sockaddr*>(&address.address), MHD_OPTION_CONNECTION_LIMIT, kMaxConnections,
            MHD_OPTION_PER_IP_CONNECTION_LIMIT, kMaxConnectionsPerClient, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
            kConnectionMemoryLimit, MHD_OPTION_CONNECTION_TIMEOUT, 60u, MHD_OPTION_NOTIFY_COMPLETED, &onCompleted, this,
            MHD_OPTION_END);
        if (daemon == nullptr) {
            // The message is built before stop(), whose own calls could change errno.
            error = "cannot listen on " + printableText(address.text) + " port " + std::to_string(port_) + ": " +
                    std::strerror(errno);
            stop();
            return false;
        }
        daemons_.push_back(daemon);
        if (port_ == 0) {
            const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
            port_ = info != nullptr ? info->port : 0;
        }
    }
    return true;
}

// MHD_stop_daemon waits for its threads, so no handler is running afterwards, but a request
// blocked in nextDocument can delay it. Clearing the list makes a second call harmless, which
// matters because both a failed start() and the destructor come here.
void ShareServer::stop() {
    for (MHD_Daemon* daemon : daemons_)
        MHD_stop_daemon(daemon);
    daemons_.clear();
}

} // namespace rq::share
