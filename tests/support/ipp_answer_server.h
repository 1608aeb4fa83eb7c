#pragma once

#include <cctype>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

// A CUPS server on loopback that answers every IPP request alike: a
// successful header with the request's id, then the attribute groups set
// here (the end tag is added). One connection at a time, closed after the
// answer, as the CUPS readers open one per call. It runs on a thread of its
// own, so that blocking CUPS calls can be made against it from any thread,
// and lives until the process ends.
class IppAnswerServer {
public:
    IppAnswerServer() {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_socket, 16) != 0 ||
            ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        m_port = ntohs(address.sin_port);
        std::thread([this] { serve(); }).detach();
    }
    IppAnswerServer(const IppAnswerServer&) = delete;
    IppAnswerServer& operator=(const IppAnswerServer&) = delete;

    // "127.0.0.1:<port>", for CUPS_SERVER.
    std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }

    void setAttributes(std::string attributes) {
        std::lock_guard lock(m_mutex);
        m_attributes = std::move(attributes);
    }

    // IPP encodings of one attribute, and of one more value of the attribute
    // before it.
    static std::string attribute(char tag, std::string_view name, std::string_view value) {
        return std::string(1, tag) + be16(name.size()) + std::string(name) + be16(value.size()) +
               std::string(value);
    }
    static std::string additionalValue(char tag, std::string_view value) {
        return attribute(tag, {}, value);
    }
    static std::string integer(int value) {
        const auto v = static_cast<unsigned>(value);
        return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    }
    // The operation group every answer starts with.
    static std::string operationGroup() {
        return "\x01" + attribute('\x47', "attributes-charset", "utf-8") +
               attribute('\x48', "attributes-natural-language", "en");
    }

private:
    static std::string be16(size_t n) { return {char((n >> 8) & 0xff), char(n & 0xff)}; }

    void serve() {
        for (;;) {
            const int client = ::accept(m_socket, nullptr, nullptr);
            if (client < 0) continue;
            const int on = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            answer(client);
            ::close(client);
        }
    }

    static bool readMore(int client, std::string& buffer) {
        // Acknowledged at once: the client writes its header and its body
        // apart, and a delayed acknowledgement would hold the body 40 ms.
        const int on = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
        char chunk[4096];
        const ssize_t count = ::recv(client, chunk, sizeof chunk, 0);
        if (count <= 0) return false;
        buffer.append(chunk, size_t(count));
        return true;
    }

    static void sendAll(int client, std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t count = ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (count <= 0) return;
            bytes.remove_prefix(size_t(count));
        }
    }

    void answer(int client) {
        std::string request;
        size_t headerEnd;
        while ((headerEnd = request.find("\r\n\r\n")) == std::string::npos) {
            if (request.size() > 65536 || !readMore(client, request)) return;
        }
        std::string head = request.substr(0, headerEnd);
        for (char& c : head) c = char(std::tolower(static_cast<unsigned char>(c)));
        size_t contentLength = 0;
        if (const size_t at = head.find("content-length:"); at != std::string::npos)
            contentLength = std::strtoul(head.c_str() + at + 15, nullptr, 10);
        if (head.find("expect: 100-continue") != std::string::npos)
            sendAll(client, "HTTP/1.1 100 Continue\r\n\r\n");
        request.erase(0, headerEnd + 4);
        while (request.size() < contentLength) {
            if (request.size() > (1 << 20) || !readMore(client, request)) return;
        }
        std::string body("\x02\x00\x00\x00", 4);
        body += request.size() >= 8 ? request.substr(4, 4) : std::string("\x00\x00\x00\x01", 4);
        {
            std::lock_guard lock(m_mutex);
            body += m_attributes;
        }
        body += '\x03';
        sendAll(client,
                "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nConnection: close\r\n"
                "Content-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body);
    }

    int m_socket = -1;
    int m_port = 0;
    std::mutex m_mutex;
    std::string m_attributes;
};
