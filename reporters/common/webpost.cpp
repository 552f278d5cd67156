// modComm, its web-post part: the registration of the web-post component and
// the web-post channel.
#include <cstdlib>
#include <memory>

#include "reporters/common/reporters.h"
#include "zuvoze/platform/errors.h"
#include "zuvoze/platform/process.h"
#include "zuvoze/platform/sleep.h"
#include "zuvoze/platform/webpost.h"

namespace zuvoze::reporters {

namespace {

// Ends the process where a run cannot go on; nothing reads the exit code.
[[noreturn]] void endProcess() { std::exit(1); }

}  // namespace

void subRegisterWebPost(const std::string& installationPath) {
  try {
    // Quoted, so that an installation path with blanks stays one argument.
    plat::startHidden("regsvr32 -s \"" + installationPath + "Quillon.dll\"");
  } catch (...) {
  }
}

namespace {

// One run of the channel: the status file, the component and the counters.
class PostRun {
 public:
  PostRun(const std::string& xml, const std::string& address) {
    args_.xml = xml;
    args_.flag = false;
    args_.address = address;
  }

  void run() {
    RunState& state = runState();
    const bool perAttempt = state.tool == Tool::GrantPost;
    const int16_t limit = perAttempt ? 5 : 3;

    step_ = 20;
    uint32_t rc = status_.open(AgentIdentity.InstallationPath + "WebPostStatus.txt",
                               plat::TextStream::Mode::CreateOverwrite);
    if (rc != plat::kOk) fatal({static_cast<int32_t>(rc), support::systemText(rc)});
    step_ = 30;
    int16_t counter = 1;
    if (!perAttempt) {
      step_ = 40;
      if (!create()) return giveUp();
    }
    for (;;) {
      step_ = 50;
      if (counter > limit) break;
      if (perAttempt) {
        step_ = 40;
        if (!create()) return giveUp();
      }
      step_ = 60;
      subWriteMsg("Trying to web post string");
      step_ = 70;
      if (!call()) return giveUp();
      step_ = 80;
      if (state.post.success) {
        step_ = 90;
        subWriteMsg("webpost successfully");
        step_ = 100;
        status_.writeLine("SUCCESS");
        step_ = 110;
        status_.close();
        step_ = 120;
        component_.reset();
        return;
      }
      step_ = 150;
      ++counter;
      step_ = 160;
      plat::sleepMs(kWebPostRetryWaitMs);
      if (perAttempt) component_.reset();
    }
    step_ = 190;
    component_.reset();
    finishFailed();
  }

 private:
  // The component cannot be created or its type library is missing: register
  // it again and repeat the step, a bounded number of times.
  bool canRegister(const plat::WebPostError& e) {
    if (e.number != plat::kWebPostCannotCreate && e.number != plat::kWebPostLibNotRegistered) {
      return false;
    }
    if (registrations_ >= kWebPostRegistrations) return false;
    ++registrations_;
    subRegisterWebPost(AgentIdentity.InstallationPath);
    plat::sleepMs(kWebPostRegisterWaitMs);
    return true;
  }

  bool isRegistrationError(const plat::WebPostError& e) const {
    return e.number == plat::kWebPostCannotCreate || e.number == plat::kWebPostLibNotRegistered;
  }

  bool create() {
    for (;;) {
      plat::WebPostError e = plat::createWebPost("Quillon.WebPost", &component_);
      if (!e) return true;
      if (canRegister(e)) continue;
      if (isRegistrationError(e)) return false;
      fatal(e);
    }
  }

  bool call() {
    PostOutcome& post = runState().post;
    for (;;) {
      bool result = false;
      plat::WebPostError e = component_->postXMLString(args_, &result);
      post.answer = args_.answer;
      post.second = args_.second;
      post.third = args_.third;
      post.fourth = args_.fourth;
      if (!e) {
        post.success = result;
        return true;
      }
      post.success = false;
      if (canRegister(e)) continue;
      if (isRegistrationError(e)) return false;
      fatal(e);
    }
  }

  // The component could not be created even after the registrations.
  void giveUp() {
    component_.reset();
    runState().post.success = false;
    subWriteErr("Unable to create the web-post component Quillon.WebPost after " +
                std::to_string(kWebPostRegistrations) + " registrations");
    finishFailed();
  }

  void finishFailed() {
    step_ = 200;
    status_.writeLine("FAILED");
    step_ = 210;
    status_.close();
    step_ = 220;
    runState().post.success = false;
  }

  // Any other error ends the process; the run log stays as it is.
  [[noreturn]] void fatal(const plat::WebPostError& e) { abandon(Failure{e.number, e.description}); }

 public:
  std::string errorLine(int32_t number, const std::string& description) const {
    const PostOutcome& post = runState().post;
    std::string line = "error in webpost : " + post.third + ": " + post.second;
    if (runState().tool == Tool::HostIdPost) {
      line += " Err.num " + std::to_string(number) + " ERR DESC " + description +
              " line no ." + std::to_string(step_);
    }
    return line;
  }

  [[noreturn]] void abandon(const Failure& e) {
    subWriteMsg(errorLine(e.number, e.description));
    if (status_.isOpen()) {
      status_.writeLine("FAILED");
      status_.close();
    }
    component_.reset();
    endProcess();
  }

 private:
  plat::PostXMLArgs args_;
  plat::TextStream status_;
  std::unique_ptr<plat::WebPostObject> component_;
  int registrations_ = 0;
  int step_ = 0;
};

}  // namespace

void subPostXML(const std::string& xml, const std::string& address) {
  runState().post.success = false;
  PostRun post(xml, address);
  try {
    post.run();
  } catch (...) {
    post.abandon(support::failureOf(std::current_exception()));
  }
}

}  // namespace zuvoze::reporters
