/*
 * Sends one request over a fresh IPv4 connection and splits what comes back into status, headers
 * and body. request() builds the head and passes it through rawRequest() to rawRequestVia(), which
 * does the socket work; tests that need an unusual head or source address can enter at the lower
 * levels. Failures are not thrown or reported separately: they show as status 0 in the returned
 * answer.
 */
#pragma once
// A tiny HTTP/1.1 client for the server's tests: one request per connection over a loopback
// socket (Connection: close), the answer read to its end.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace rq::sharetest {

struct HttpAnswer {
    int status = 0; // 0: no answer
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Compares names without regard to case, as HTTP requires, and returns the first match. A
    // missing header and an empty one both give an empty string.
    std::string header(const std::string& name) const {
        for (const auto& [key, value] : headers) {
            if (key.size() != name.size())
                continue;
            bool same = true;
            // The cast is needed because tolower is undefined for negative values, which a plain
            // char above 127 can be.
            for (size_t i = 0; i < key.size() && same; ++i)
                same = std::tolower(static_cast<unsigned char>(key[i])) ==
                       std::tolower(static_cast<unsigned char>(name[i]));
            if (same)
                return value;
        }
        return {};
    }
};

// Sends `head` (request line and headers, without the blank line) and `body` to host:port (IPv4),
// from `source` when one is given. No answer (status 0) when the connection is refused or closed.
inline HttpAnswer rawRequestVia(const std::string& host, const std::string& source, int port, const std::string& head,
                                const std::string& body, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    HttpAnswer answer;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return answer;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    sockaddr_in from{};
    from.sin_family = AF_INET;
    // The source port stays 0, so the system picks one. With an empty source the bind is skipped
    // and the system picks the address too.
    if (inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1 ||
        (!source.empty() && (inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
                             bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0))) {
        close(fd);
        return answer;
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return answer;
    }
    const std::string request = head + "\r\n\r\n" + body;
    size_t sent = 0;
    while (sent < request.size()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL makes a closed
        // connection an error here instead of a SIGPIPE that would end the test program.
        const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break; // the server may answer before it has read everything (a body too large)
        sent += size_t(n);
    }
    std::string raw;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[65536];
    for (;;) {
        // The time left is worked out anew for each round, so the limit covers the whole answer
        // and a server that trickles bytes cannot stretch it.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, int(left.count())) <= 0)
            break;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        // 0 is the server closing the connection, the normal end of an answer. After a timeout or
        // an error, whatever has arrived is still parsed below.
        if (n <= 0)
            break;
        raw.append(buffer, size_t(n));
    }
    close(fd);
    // Without the blank line the headers are incomplete, and the answer stays at status 0. Twelve
    // characters are the least that hold a status: in "HTTP/1.1 200" the code sits at offset 9.
    const size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos || raw.size() < 12)
        return answer;
    answer.status = std::atoi(raw.substr(9, 3).c_str());
    // Starts after the status line. The last header's line break is the one found at `end`, so
    // `line` then becomes end + 2 and the loop stops.
    size_t line = raw.find("\r\n") + 2;
    while (line < end) {
        const size_t next = raw.find("\r\n", line);
        const std::string text = raw.substr(line, next - line);
        const size_t colon = text.find(':');
        if (colon != std::string::npos) {
            std::string value = text.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.erase(value.begin());
            answer.headers.emplace_back(text.substr(0, colon), value);
        }
        line = next + 2;
    }
    // The body is taken as received: its length is not compared with Content-Length, and chunked
    // coding is not undone.
    answer.body = raw.substr(end + 4);
    return answer;
}

inline HttpAnswer rawRequest(int port, const std::string& head, const std::string& body,
                             std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return rawRequestVia("127.0.0.1", {}, port, head, body, limit);
}

inline HttpAnswer request(int port, const std::string& method, const std::string& path, const std::string& body = {},
                          std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    // Connection: close matters to the reading loop, which would otherwise wait out its limit on a
    // connection kept open.
    std::string head = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                       "\r\nConnection: close";
    // An empty POST still sends Content-Length: 0, so the server knows that no body follows.
    if (method == "POST")
        head += "\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size());
    return rawRequest(port, head, body, limit);
}

} // namespace rq::sharetest
