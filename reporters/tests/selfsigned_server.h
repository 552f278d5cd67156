// Natively, the far end for the runs against a server whose certificate does
// not verify: the loopback server of the web-post component's tests
// (reporters/quillon/tests/webpost_server.py, run by python3), serving HTTPS
// with a self-signed certificate. The build names python3, openssl and the
// server script.
#pragma once
#ifndef _WIN32
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "zuvoze/testsupport.h"

namespace zuvoze::testing {

// The server records every connection and every byte it reads.
class SelfSignedServer {
 public:
  explicit SelfSignedServer(const TempDir& dir) : record_(dir.sub("tls-record")) {
    const std::string portFile = dir.sub("tls.port");
    pid_ = fork();
    if (pid_ == 0) {
      const char* args[] = {ZUVOZE_TEST_PYTHON3, ZUVOZE_TEST_WEBPOST_SERVER, "serve",
                            "--record", record_.c_str(), "--port-file", portFile.c_str(),
                            "--self-signed", ZUVOZE_TEST_OPENSSL, "--lifetime", "300", nullptr};
      execv(args[0], const_cast<char**>(args));
      _exit(127);
    }
    for (int i = 0; i < 200 && readFile(portFile).empty(); ++i) sleepMs(50);
    port_ = std::atoi(readFile(portFile).c_str());
    if (port_ == 0) ADD_FAILURE() << "the HTTPS server did not start";
  }
  ~SelfSignedServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  SelfSignedServer(const SelfSignedServer&) = delete;
  SelfSignedServer& operator=(const SelfSignedServer&) = delete;

  std::string baseUrl() const { return "https://127.0.0.1:" + std::to_string(port_) + "/agent"; }
  // Connections taken, once each is handled to its end.
  size_t connections() const { return settled("conn-", ".raw"); }
  size_t requests() const { return settled("req-", ".head"); }
  // Every byte read on any connection.
  std::string received() const {
    std::string all;
    for (const std::string& name : listDir(record_)) {
      if (ends(name, ".raw")) all += readFile(record_ + "/" + name);
    }
    return all;
  }
  // The control: a client that trusts the certificate gets its answer.
  bool answersAClientThatTrustsIt() const {
    RunResult r = runProgram(ZUVOZE_TEST_PYTHON3,
                             std::string(ZUVOZE_TEST_WEBPOST_SERVER) + " fetch --cafile " + record_ +
                                 "/cert.pem " + baseUrl() + "/control <a/>",
                             {}, 60000);
    return r.exitCode == 0;
  }

 private:
  static bool ends(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  }
  static void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  size_t settled(const std::string& prefix, const std::string& suffix) const {
    for (int i = 0; i < 100; ++i) {
      size_t open = 0;
      for (const std::string& name : listDir(record_)) {
        if (name.rfind("conn-", 0) == 0 && ends(name, ".raw") &&
            !exists(record_ + "/" + name.substr(0, name.size() - 4) + ".done")) {
          ++open;
        }
      }
      if (open == 0) break;
      sleepMs(50);
    }
    size_t n = 0;
    for (const std::string& name : listDir(record_)) {
      n += name.rfind(prefix, 0) == 0 && ends(name, suffix);
    }
    return n;
  }

  std::string record_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// What a server whose certificate does not verify must see after a run of
// the given number of attempts: a connection for each, no request, no byte.
// Then the control: it answers a client that trusts it, and records what
// that client sends.
inline void expectConnectionsWithoutData(const SelfSignedServer& tls, size_t attempts) {
  EXPECT_EQ(attempts, tls.connections());
  EXPECT_EQ(0u, tls.requests());
  EXPECT_EQ("", tls.received());
  EXPECT_TRUE(tls.answersAClientThatTrustsIt());
  EXPECT_NE("", tls.received());
}

}  // namespace zuvoze::testing
#endif
