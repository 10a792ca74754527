// A misbehaving HTTP peer on 127.0.0.1 for the tests of the services' network bounds. Each
// connection gets the same treatment:
//   Trickle: a reply status line, then one header byte every 50 ms, never ending
//   Endless: a 200 reply without a length whose body never ends (at full speed)
//   Silent:  reads the request and never answers
// RefusedPort() is a loopback port nothing listens on. Every thread ends in the destructor.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class BadServer {
  public:
    enum class Mode { Trickle, Endless, Silent };

    explicit BadServer(Mode mode) : mode_(mode) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 16);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        accept_ = std::thread([this] { AcceptLoop(); });
    }
    ~BadServer() {
        stop_ = true;
        accept_.join();
        std::lock_guard lock(m_);
        for (std::thread& t : conns_) t.join();
        ::close(fd_);
    }
    BadServer(const BadServer&) = delete;
    BadServer& operator=(const BadServer&) = delete;

    int port() const { return port_; }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    int connections() const { return accepted_.load(); }
    // Bytes of body sent so far (Endless).
    long long sent() const { return sent_.load(); }

    // A loopback port that refuses connections (bound, then closed at once).
    static int RefusedPort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(fd);
        return ntohs(a.sin_port);
    }

  private:
    void AcceptLoop() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            ++accepted_;
            std::lock_guard lock(m_);
            conns_.emplace_back([this, c] {
                Serve(c);
                ::close(c);
            });
        }
    }
    bool Send(int c, const std::string& s) {
        return ::send(c, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
    }
    void Serve(int c) {
        char buf[4096];
        pollfd p{c, POLLIN, 0};
        if (::poll(&p, 1, 1000) > 0) (void)::recv(c, buf, sizeof buf, 0);
        // Every treatment ends by itself within 30 s, so a test that forgot its bounds fails
        // slowly rather than hanging for ever.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        auto going = [&] { return !stop_ && std::chrono::steady_clock::now() < giveUp; };
        switch (mode_) {
            case Mode::Trickle:
                if (!Send(c, "HTTP/1.1 200 OK\r\nX-Slow: ")) return;
                while (going()) {
                    if (!Send(c, "x")) return;
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                return;
            case Mode::Endless: {
                if (!Send(c, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n")) return;
                const std::string chunk(64 * 1024, 'z');
                // At most 1 GiB: enough to show an unbounded reader, not enough to sink the machine.
                while (going() && sent_ < (1ll << 30)) {
                    if (!Send(c, chunk)) return;
                    sent_ += static_cast<long long>(chunk.size());
                }
                return;
            }
            case Mode::Silent:
                while (going()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                return;
        }
    }

    Mode mode_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::atomic<long long> sent_{0};
    std::mutex m_;
    std::vector<std::thread> conns_;
    std::thread accept_;
};

}  // namespace testsupport
